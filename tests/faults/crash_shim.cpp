// Preloaded into a program, ends it by SIGKILL at the Nth call that changes a
// file inside one folder: before the call, or (for the calls that write
// bytes) after half of them went out, as a crash in the middle of the call
// would leave it. Calls on other files (a pipe, the terminal) are not counted.
//
//   ATMORA_CRASH_DIR   the folder, an absolute path
//   ATMORA_CRASH_AT    N, counted from 1 in each process
//   ATMORA_CRASH_HALF  1: a write that is the Nth goes out by half first
//
// Without ATMORA_CRASH_AT every call passes through unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long crash_at = 0;
bool half = false;
char folder[4096];
std::size_t folder_len = 0;
long seen = 0;

__attribute__((constructor)) void read_plan() {
    const char *at = std::getenv("ATMORA_CRASH_AT");
    const char *dir = std::getenv("ATMORA_CRASH_DIR");
    if (at == nullptr || dir == nullptr || std::strlen(dir) + 2 > sizeof folder) return;
    crash_at = std::atol(at);
    const char *h = std::getenv("ATMORA_CRASH_HALF");
    half = h != nullptr && h[0] == '1';
    std::snprintf(folder, sizeof folder, "%s/", dir);
    folder_len = std::strlen(folder);
}

bool in_folder(const char *path) {
    if (path == nullptr) return false;
    char full[8192];
    if (path[0] == '/') {
        std::snprintf(full, sizeof full, "%s", path);
    } else {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        std::snprintf(full, sizeof full, "%s/%s", cwd, path);
    }
    return std::strncmp(full, folder, folder_len) == 0;
}

bool fd_in_folder(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return in_folder(path);
}

// Counts a call that changes a file in the folder; true when it is the Nth.
bool the_one(bool counted) {
    return crash_at > 0 && counted && ++seen == crash_at;
}

[[noreturn]] void crash() {
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

template <class F>
F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t n) {
    static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    if (crash_at > 0 && the_one(fd_in_folder(fd))) {
        if (half && n / 2 > 0) next(fd, buf, n / 2);
        crash();
    }
    return next(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
    static auto next = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    if (crash_at > 0 && the_one(fd_in_folder(fd))) {
        if (half && n / 2 > 0) next(fd, buf, n / 2, off);
        crash();
    }
    return next(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t off) {
    static auto next = real<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    if (crash_at > 0 && the_one(fd_in_folder(fd))) {
        if (half && n / 2 > 0) next(fd, buf, n / 2, off);
        crash();
    }
    return next(fd, buf, n, off);
}

int ftruncate(int fd, off_t length) {
    static auto next = real<int (*)(int, off_t)>("ftruncate");
    if (crash_at > 0 && the_one(fd_in_folder(fd))) crash();
    return next(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static auto next = real<int (*)(int, off64_t)>("ftruncate64");
    if (crash_at > 0 && the_one(fd_in_folder(fd))) crash();
    return next(fd, length);
}

int posix_fallocate(int fd, off_t off, off_t len) {
    static auto next = real<int (*)(int, off_t, off_t)>("posix_fallocate");
    if (crash_at > 0 && the_one(fd_in_folder(fd))) crash();
    return next(fd, off, len);
}

int posix_fallocate64(int fd, off64_t off, off64_t len) {
    static auto next = real<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
    if (crash_at > 0 && the_one(fd_in_folder(fd))) crash();
    return next(fd, off, len);
}

int rename(const char *from, const char *to) {
    static auto next = real<int (*)(const char *, const char *)>("rename");
    if (crash_at > 0 && the_one(in_folder(to))) crash();
    return next(from, to);
}

int renameat(int fromdir, const char *from, int todir, const char *to) {
    static auto next = real<int (*)(int, const char *, int, const char *)>("renameat");
    if (crash_at > 0 && the_one(todir == AT_FDCWD ? in_folder(to) : fd_in_folder(todir))) crash();
    return next(fromdir, from, todir, to);
}

int unlink(const char *path) {
    static auto next = real<int (*)(const char *)>("unlink");
    if (crash_at > 0 && the_one(in_folder(path))) crash();
    return next(path);
}

// An open that empties a file changes it as much as a write does.
static int opened(const char *name, const char *path, int flags, va_list ap) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    if (crash_at > 0 && (flags & O_TRUNC) && the_one(in_folder(path))) crash();
    static auto next_open = real<int (*)(const char *, int, ...)>("open");
    static auto next_open64 = real<int (*)(const char *, int, ...)>("open64");
    return std::strcmp(name, "open") == 0 ? next_open(path, flags, mode)
                                          : next_open64(path, flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = opened("open", path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = opened("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

}  // extern "C"
