// Helpers shared by the tests of the writing side: big-endian peeks into
// file images, a temporary file-size limit, descriptor counting.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace atmora_test {

inline std::uint32_t be32_at(const std::vector<std::uint8_t> &b, std::size_t off) {
    return static_cast<std::uint32_t>(b.at(off)) << 24 |
           static_cast<std::uint32_t>(b.at(off + 1)) << 16 |
           static_cast<std::uint32_t>(b.at(off + 2)) << 8 |
           static_cast<std::uint32_t>(b.at(off + 3));
}

// Lowers the soft file-size limit and ignores SIGXFSZ, so a write past the
// limit falls short (or fails with EFBIG) instead of killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// Open descriptors of this process, to show that a failed call released its own.
inline int open_descriptor_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

inline bool descriptor_is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Replaces the descriptor's file by /dev/full, where every write fails with ENOSPC.
inline void redirect_to_dev_full(int fd) {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, fd);
    close(full);
}

}  // namespace atmora_test
