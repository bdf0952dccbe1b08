// Opening a file with the largest header (30 variables, 400 steps) against
// reading the same number of bytes with one read(). Target: at most 3x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "ratio_reporter.h"
#include "temp_dir.h"

namespace {

atmora_test::TempDir *dir;
std::string path;
std::size_t header_bytes;

void BM_OpenLargestHeader(benchmark::State &state) {
    qgdstruct r;
    for (auto _ : state) {
        if (qgdOpenFile(path.c_str(), &r) == nullptr) state.SkipWithError("open failed");
        close(r.FileHandle);
        benchmark::DoNotOptimize(r.GridAreaStart);
    }
}

// The same descriptor work as the open: open, one read of the header's bytes, close.
void BM_OneReadOfSameBytes(benchmark::State &state) {
    std::vector<char> buf(header_bytes);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (read(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size()))
            state.SkipWithError("short read");
        close(fd);
        benchmark::DoNotOptimize(buf.data());
    }
}

BENCHMARK(BM_OpenLargestHeader);
BENCHMARK(BM_OneReadOfSameBytes);

}  // namespace

int main(int argc, char **argv) {
    atmora_test::TempDir d;
    dir = &d;
    path = d.path("largest.qgd");
    const qgdstruct src = atmora_test::small_record(MAXTIMES, MAXVARS, 200, 200, 100, 1);
    const std::vector<std::uint8_t> bytes = atmora_test::tagged_header(src);
    header_bytes = bytes.size();
    atmora_test::write_file(path, bytes);

    benchmark::Initialize(&argc, argv);
    atmora_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double open_ns = reporter.time_of("BM_OpenLargestHeader");
    const double read_ns = reporter.time_of("BM_OneReadOfSameBytes");
    if (open_ns > 0 && read_ns > 0)
        std::printf("header %zu bytes: open / one read = %.2fx (target <= 3x)\n", header_bytes,
                    open_ns / read_ns);
    benchmark::Shutdown();
    return 0;
}
