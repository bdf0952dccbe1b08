// Files written under a temporary name and renamed into place when whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "cli.h"

namespace atmora_cli {

namespace {

// The temporary files a signal must remove (a conversion may have a few at
// once); plain buffers, because the handler may only make async-signal-safe calls.
constexpr int kSlots = 4;
char g_pending[kSlots][4096];
volatile sig_atomic_t g_used[kSlots];

extern "C" void remove_pending(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i]) unlink(g_pending[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Called with the signals blocked; returns the slot, or -1 when none is free.
int watch(const std::string &path) {
    if (path.size() >= sizeof g_pending[0]) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (g_used[i]) continue;
        std::memcpy(g_pending[i], path.c_str(), path.size() + 1);
        g_used[i] = 1;
        for (int sig : kSignals) {
            struct sigaction sa {};
            sa.sa_handler = remove_pending;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
        return i;
    }
    return -1;
}

void unwatch(int slot) {
    if (slot < 0) return;
    g_used[slot] = 0;
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i]) return;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
}

std::string directory_of(const std::string &path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name of an open descriptor (/dev/stdout, /dev/fd/1, /proc/self/fd/1):
// renaming over it would replace the stream's link, and writing through it
// would reach whatever the descriptor holds, standard error included (the
// tool's descriptor 1 is standard error).
bool names_descriptor(const std::string &path) {
    char *dir = realpath(directory_of(path).c_str(), nullptr);
    if (!dir) return false;
    const std::string d = dir;
    std::free(dir);
    const std::string base = base_of(path);
    if (d == "/dev") return base == "stdin" || base == "stdout" || base == "stderr";
    if (d == "/dev/fd") return true;
    // /proc/<pid>/fd and /proc/<pid>/task/<tid>/fd, which /proc/self/fd resolves to
    if (d.compare(0, 6, "/proc/") != 0) return false;
    return d.size() > 3 && d.compare(d.size() - 3, 3, "/fd") == 0;
}

}  // namespace

bool output_target(const std::string &path, std::string &target, std::string &why) {
    std::string name = path;
    // As many links as the system itself follows before it gives up.
    for (int hop = 0; hop <= 40; ++hop) {
        if (names_descriptor(name)) {
            why = "the output must be a regular file, not the open descriptor " + name;
            return false;
        }
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = name;
            return true;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(name.c_str(), link.data(), link.size());
        if (n < 0) {
            why = format("cannot follow the link: %s", std::strerror(errno));
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        name = link.empty() || link[0] == '/' ? link : directory_of(name) + "/" + link;
    }
    why = format("cannot follow the link: %s", std::strerror(ELOOP));
    return false;
}

OutputFile::OutputFile(std::string final_path) : final_(std::move(final_path)) {}

OutputFile::~OutputFile() {
    if (!temp_.empty() && !committed_) {
        unlink(temp_.c_str());
        unwatch(slot_);
    }
}

bool OutputFile::prepare() {
    // Otherwise the whole file would be written before the rename fails.
    if (final_.empty()) {
        error_line("cannot create a file with an empty name");
        return false;
    }
    // A link stays a link: the new file replaces the file it leads to.
    std::string why;
    if (!output_target(final_, target_, why)) {
        error_line(final_ + ": " + why);
        return false;
    }
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error_line(final_ + ": cannot write: " + std::strerror(EISDIR));
        return false;
    }
    // Renaming over a device or a pipe would put a plain file in its place.
    if (exists && !S_ISREG(st.st_mode)) {
        error_line(final_ + ": cannot replace: not a regular file");
        return false;
    }
    // Past the file size limit a write must fail with EFBIG, so that the error
    // path below removes the temporary file, instead of the signal ending the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string dir = directory_of(target_);
    std::string name = dir + "/." + base_of(target_) + ".part-XXXXXX";
    // A signal between the file's creation and the handler's would leave it behind.
    sigset_t block, was;
    sigemptyset(&block);
    for (int sig : kSignals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &was);
    const int fd = mkstemp(name.data());
    const int err = errno;
    if (fd >= 0) slot_ = watch(name);
    sigprocmask(SIG_SETMASK, &was, nullptr);
    if (fd < 0 && exists && (err == EACCES || err == EPERM || err == EROFS)) {
        // The file itself may well be writable; the new one is made beside it.
        error_line(final_ + ": cannot replace: the directory " + dir +
                   " must be writable for a safe replace (" + std::strerror(err) + ")");
        return false;
    }
    if (fd < 0) {
        error_line(final_ + ": cannot create: " + std::strerror(err));
        return false;
    }
    // A replaced file keeps its permissions; a new one gets the usual ones.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    temp_ = name;
    return true;
}

void OutputFile::release_replaced() const {
    const int fd = open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    // Only clean pages go; the file's contents stay as they are.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

bool OutputFile::commit(bool synced) {
    std::string why;
    if (!synced && !sync_path(temp_, why)) {
        error_line(final_ + ": cannot write: " + why);
        return false;
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        error_line(final_ + ": cannot replace: " + std::strerror(errno));
        return false;
    }
    committed_ = true;
    unwatch(slot_);
    // The rename itself lasts only once the directory is on disk too.
    const int dir = open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool sync_path(const std::string &path, std::string &why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

// Small, so that the pages dropped are the ones the next writes get: with
// 64 MB, OUT's writing took a third longer where fresh memory costs dear.
constexpr std::int64_t kReleaseBytes = std::int64_t{8} << 20;

struct PageRelease::Worker {
    std::mutex m;
    std::condition_variable wake, idle;
    bool wanted = false, busy = false, stop = false;
    std::thread thread;

    explicit Worker(int fd) {
        thread = std::thread([this, fd] {
            std::unique_lock<std::mutex> lock(m);
            for (;;) {
                wake.wait(lock, [this] { return wanted || stop; });
                if (!wanted) return;
                wanted = false;
                busy = true;
                lock.unlock();
                posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                lock.lock();
                busy = false;
                idle.notify_all();
            }
        });
    }
    void settle() {
        std::unique_lock<std::mutex> lock(m);
        idle.wait(lock, [this] { return !wanted && !busy; });
    }
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }
};

PageRelease::PageRelease(int fd) : fd_(fd) {}

PageRelease::~PageRelease() = default;

void PageRelease::passed(std::int64_t bytes) {
    since_ += bytes;
    if (since_ < kReleaseBytes || fd_ < 0) return;
    since_ = 0;
    if (!worker_ && !alone_) {
        try {
            worker_ = std::make_unique<Worker>(fd_);
        } catch (const std::system_error &) {
            alone_ = true;  // no thread to be had: the drops are made here
        }
    }
    if (!worker_) {
        posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(worker_->m);
        worker_->wanted = true;
    }
    worker_->wake.notify_one();
}

// Pages still dirty or under writeback stay; the call starts their writeback.
void PageRelease::drop_all() {
    if (fd_ < 0) return;
    if (worker_) worker_->settle();
    posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace atmora_cli
