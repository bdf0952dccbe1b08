// Files written under a temporary name and renamed into place when whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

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

}  // namespace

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
    struct stat st;
    const bool exists = stat(final_.c_str(), &st) == 0;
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
    std::string name = directory_of(final_) + "/." + base_of(final_) + ".part-XXXXXX";
    // A signal between the file's creation and the handler's would leave it behind.
    sigset_t block, was;
    sigemptyset(&block);
    for (int sig : kSignals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &was);
    const int fd = mkstemp(name.data());
    const int err = errno;
    if (fd >= 0) slot_ = watch(name);
    sigprocmask(SIG_SETMASK, &was, nullptr);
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

bool OutputFile::commit(bool synced) {
    std::string why;
    if (!synced && !sync_path(temp_, why)) {
        error_line(final_ + ": cannot write: " + why);
        return false;
    }
    if (rename(temp_.c_str(), final_.c_str()) != 0) {
        error_line(final_ + ": cannot replace: " + std::strerror(errno));
        return false;
    }
    committed_ = true;
    unwatch(slot_);
    // The rename itself lasts only once the directory is on disk too.
    const int dir = open(directory_of(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

}  // namespace atmora_cli
