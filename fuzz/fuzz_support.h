// Shared pieces of the fuzz targets: the input as a file, a silent standard
// output, and grid buffers whose end touches the allocator's red zone so that
// a write past the last point is caught.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qgd.h"

namespace atmora_fuzz {

// Stops a run with a message; the fuzzer records the input as a finding.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char *what, ...) {
    va_list ap;
    va_start(ap, what);
    std::fprintf(stderr, "atmora fuzz check failed: ");
    std::vfprintf(stderr, what, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
    std::abort();
}

// The library prints freely; the fuzzer reports on standard error only.
inline void silence_stdout() {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) fail("cannot open /dev/null");
    dup2(null, 1);
    close(null);
}

// The input bytes as an anonymous in-memory file, opened by path like any file.
class MemFile {
public:
    MemFile(const std::uint8_t *data, std::size_t size) {
        fd_ = memfd_create("atmora-fuzz", MFD_CLOEXEC);
        if (fd_ < 0) fail("memfd_create");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) fail("memfd write");
            done += static_cast<std::size_t>(n);
        }
        std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;
    ~MemFile() { close(fd_); }
    const char *path() const { return path_; }

private:
    int fd_ = -1;
    char path_[48];
};

// The lowest free descriptor: a descriptor the library leaked would take it.
inline int lowest_free_fd() {
    const int fd = dup(0);
    if (fd < 0) fail("dup");
    close(fd);
    return fd;
}

inline bool fd_is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

constexpr std::int64_t kMaxPoints = std::int64_t(MAXROWS) * MAXCOLUMNS * MAXLEVELS;

// One buffer for the largest grid the limits allow.
inline float *grid_buffer() {
    static float *buffer = static_cast<float *>(std::malloc(kMaxPoints * sizeof(float)));
    if (buffer == nullptr) fail("grid buffer");
    return buffer;
}

// Room for `points` floats ending at the end of the buffer.
inline float *grid_slot(std::int64_t points) {
    float *buffer = grid_buffer();
    if (points < 0 || points > kMaxPoints) return buffer;
    return buffer + (kMaxPoints - points);
}

// A record that opened must stay inside the limits its arrays are sized by,
// since every caller indexes them by these counts.
inline void check_record_limits(const qgdstruct *v) {
    if (v->NumVars > MAXVARS) fail("open accepted NumVars beyond MAXVARS");
    if (v->NumTimes > MAXTIMES) fail("open accepted NumTimes beyond MAXTIMES");
    for (int i = 0; i < v->NumVars; ++i)
        if (v->Nl[i] > MAXLEVELS) fail("open accepted Nl beyond MAXLEVELS");
    if (v->AccessMode != 'r' && v->AccessMode != 'w') fail("open left no access mode");
}

inline std::int64_t grid_points(const qgdstruct *v, int var) {
    return std::int64_t(v->Nr) * v->Nc * v->Nl[var];
}

// Reads every grid of an open record, within a budget of points so that a
// header claiming thousands of full-size grids stays quick to reject.
inline void read_every_grid(qgdstruct *v) {
    std::int64_t budget = 16 * kMaxPoints;
    for (int t = 0; t < v->NumTimes; ++t) {
        for (int var = 0; var < v->NumVars; ++var) {
            const std::int64_t points = grid_points(v, var);
            if (points > 0) budget -= points;
            if (budget < 0) return;
            qgdReadGrid(v, t, var, grid_slot(points));
        }
    }
}

}  // namespace atmora_fuzz
