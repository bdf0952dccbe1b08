// Opening a file with the largest header (30 variables, 400 steps) against
// opening the file and reading the same number of bytes with one read().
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
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    atmora_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Time of the open over time of the read: the open's cost in reads.
    const double slower = reporter.speed_ratio("BM_OpenLargestHeader", "BM_OneReadOfSameBytes");
    const std::string what = "header of " + std::to_string(header_bytes) +
                             " bytes: times as long as one read() of its bytes";
    atmora_bench::print_goals(what.c_str(),
                              {{"open of the largest header vs one read()", slower, 2.0, false}});
    benchmark::Shutdown();
    return 0;
}
