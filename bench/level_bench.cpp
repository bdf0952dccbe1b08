// One level of a 100-level grid (200x200, 1-byte codes): qgdReadLevels of
// that level against qgdReadGrid of the whole grid, from the page cache.
// The level reader reads and decodes a hundredth of the bytes.
// Then all 100 levels (16 MB of floats) in each code width with missing
// points as NaN (qgdReadLevelsFill) against the values as stored
// (qgdReadLevels): what masking costs beside the read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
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

std::string width_path[5];

// All levels of the grid of one code width, as stored or with NaN for missing.
void read_all_levels(benchmark::State &state, bool fill) {
    qgdstruct r;
    if (qgdOpenFile(width_path[state.range(0)].c_str(), &r) == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> data(kPlane * kLevels);
    const float nan = std::nanf("");
    for (auto _ : state) {
        const int ok = fill ? qgdReadLevelsFill(&r, 0, 1, 0, kLevels, nan, data.data())
                            : qgdReadLevels(&r, 0, 1, 0, kLevels, data.data());
        if (!ok) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(data.data());
    }
    close(r.FileHandle);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kPlane * kLevels * 4));
}

void BM_AllLevelsRaw(benchmark::State &state) {
    read_all_levels(state, false);
}

void BM_AllLevelsNaN(benchmark::State &state) {
    read_all_levels(state, true);
}

BENCHMARK(BM_QgdReadLevelsOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QgdReadGridWhole)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllLevelsRaw)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllLevelsNaN)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    atmora_test::TempDir dir;
    path = dir.path("levels.qgd");
    const qgdstruct src = atmora_test::small_record(1, 2, kRows, kCols, kLevels, 1);
    atmora_test::write_file(path, atmora_test::tagged_file(src));
    // Grids with missing points in every width (the 1-byte ones at every 256th code).
    for (int mode : {1, 2, 4}) {
        width_path[mode] = dir.path("width" + std::to_string(mode) + ".qgd");
        const qgdstruct w = atmora_test::small_record(1, 2, kRows, kCols, kLevels, mode);
        atmora_test::write_file(width_path[mode], atmora_test::tagged_file(w));
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    atmora_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double one = reporter.time_of("BM_QgdReadLevelsOne");
    const double whole = reporter.time_of("BM_QgdReadGridWhole");
    if (one > 0 && whole > 0)
        std::printf("one level of 100: qgdReadGrid / qgdReadLevels = %.1fx\n", whole / one);
    const auto slower = [&](int mode) {
        const std::string arg = "/" + std::to_string(mode);
        return reporter.speed_ratio("BM_AllLevelsNaN" + arg, "BM_AllLevelsRaw" + arg);
    };
    atmora_bench::print_goals(
        "200x200x100 grid, all levels: time with NaN for missing over time as stored",
        {{"NaN for missing vs raw, 1-byte", slower(1), 1.2, false},
         {"NaN for missing vs raw, 2-byte", slower(2), 1.2, false},
         {"NaN for missing vs raw, 4-byte", slower(4), 1.2, false}});
    benchmark::Shutdown();
    return 0;
}
