// Small valid files of every format, and what reading them gives.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "fixtures.h"
#include "qgd.h"

namespace faults_test {

using atmora_test::captured;
using atmora_test::quietly;
using atmora_test::QuietStdout;

using Bytes = std::vector<std::uint8_t>;

struct Sample {
    std::string name;
    Bytes bytes;
    bool tagged;
};

// A tagged file whose reserved area is small, so that every byte of it is worth cutting.
inline Bytes compact_tagged(const qgdstruct &r, std::int32_t reserved = 32) {
    Bytes out = atmora_test::tagged_header(r, reserved);
    out.resize(out.size() + static_cast<std::size_t>(reserved), 0);
    for (const atmora_test::TaggedGrid &g : atmora_test::sample_grids(r)) {
        const Bytes b = atmora_test::tagged_grid_bytes(g, r.CompressMode);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

inline Sample tagged_sample(int mode) {
    return {"tagged_mode" + std::to_string(mode),
            compact_tagged(atmora_test::small_record(2, 2, 2, 3, 2, mode)), true};
}

inline Sample legacy_sample(std::uint32_t word) {
    char name[32];
    std::snprintf(name, sizeof name, "legacy_%08x", word);
    return {name, atmora_test::legacy_bytes(atmora_test::legacy_sample(word, 2, 2, 2, 3, 2)),
            false};
}

inline std::vector<Sample> all_samples() {
    return {tagged_sample(1),          tagged_sample(2),          tagged_sample(4),
            legacy_sample(0x80808080), legacy_sample(0x80808081), legacy_sample(0x80808082),
            legacy_sample(0x80808083)};
}

// Test names and messages show the sample by name.
inline void PrintTo(const Sample &s, std::ostream *os) {
    *os << s.name;
}

// Every grid of an open record, in file order; empty for a grid that failed.
struct GridRead {
    int ok = 0;
    std::vector<float> values;
};

inline std::int64_t grid_points(const qgdstruct *v, int var) {
    return std::int64_t(v->Nr) * v->Nc * v->Nl[var];
}

inline std::vector<GridRead> read_all(qgdstruct *v) {
    std::vector<GridRead> out;
    for (int t = 0; t < v->NumTimes; ++t) {
        for (int var = 0; var < v->NumVars; ++var) {
            GridRead g;
            g.values.assign(static_cast<std::size_t>(grid_points(v, var)), 0.0f);
            g.ok = qgdReadGrid(v, t, var, g.values.data());
            if (!g.ok) g.values.clear();
            out.push_back(g);
        }
    }
    return out;
}

// A file in memory that the library opens by path; rewriting it costs no disk I/O.
class MemoryFile {
public:
    MemoryFile() {
        fd_ = memfd_create("atmora-faults", MFD_CLOEXEC);
        std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    ~MemoryFile() { close(fd_); }
    bool ok() const { return fd_ >= 0; }
    const char *path() const { return path_; }
    void assign(const Bytes &bytes) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_ = -1;
    char path_[48];
};

// Descriptors this process holds.
inline int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

}  // namespace faults_test
