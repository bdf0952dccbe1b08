// One level of a 100-level grid (200x200, 1-byte codes): qgdReadLevels of
// that level against qgdReadGrid of the whole grid, from the page cache.
// The level reader reads and decodes a hundredth of the bytes.
#include <benchmark/benchmark.h>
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

constexpr int kRows = 200, kCols = 200, kLevels = 100;
constexpr std::size_t kPlane = std::size_t{kRows} * kCols;

std::string path;

void BM_QgdReadLevelsOne(benchmark::State &state) {
    qgdstruct r;
    if (qgdOpenFile(path.c_str(), &r) == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> data(kPlane);
    int level = 0;
    for (auto _ : state) {
        if (!qgdReadLevels(&r, 0, 1, level, 1, data.data())) state.SkipWithError("read failed");
        level = (level + 37) % kLevels;
        benchmark::DoNotOptimize(data.data());
    }
    close(r.FileHandle);
}

void BM_QgdReadGridWhole(benchmark::State &state) {
    qgdstruct r;
    if (qgdOpenFile(path.c_str(), &r) == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> data(kPlane * kLevels);
    for (auto _ : state) {
        if (!qgdReadGrid(&r, 0, 1, data.data())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(data.data());
    }
    close(r.FileHandle);
}

BENCHMARK(BM_QgdReadLevelsOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QgdReadGridWhole)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    atmora_test::TempDir dir;
    path = dir.path("levels.qgd");
    const qgdstruct src = atmora_test::small_record(1, 2, kRows, kCols, kLevels, 1);
    atmora_test::write_file(path, atmora_test::tagged_file(src));

    benchmark::Initialize(&argc, argv);
    atmora_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double one = reporter.time_of("BM_QgdReadLevelsOne");
    const double whole = reporter.time_of("BM_QgdReadGridWhole");
    if (one > 0 && whole > 0)
        std::printf("one level of 100: qgdReadGrid / qgdReadLevels = %.1fx\n", whole / one);
    benchmark::Shutdown();
    return 0;
}
