// Writing a whole file from floats (create, every grid with qgdWriteGrid,
// close) in each code width, against writing the same grids as raw floats.
// Both report the rate of float input consumed; the table gives how many
// times faster than the raw write each width runs, next to its target.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "qgd.h"
#include "ratio_reporter.h"
#include "temp_dir.h"

namespace {

constexpr int kSteps = 8, kVars = 4, kNr = 200, kNc = 200, kNl = 40;
constexpr std::size_t kPoints = std::size_t{kNr} * kNc * kNl;
constexpr std::int64_t kFloatBytes = std::int64_t{kSteps} * kVars * kPoints * sizeof(float);

// Smooth fields falling off with height, a little noise, a few missing points.
const std::vector<float> &grid(int var) {
    static const std::vector<std::vector<float>> grids = [] {
        std::vector<std::vector<float>> g(kVars, std::vector<float>(kPoints));
        unsigned seed = 12345;
        for (int v = 0; v < kVars; ++v)
            for (std::size_t p = 0; p < kPoints; ++p) {
                const int l = static_cast<int>(p / (kNr * kNc));
                const int row = static_cast<int>(p / kNc % kNr), col = static_cast<int>(p % kNc);
                seed = seed * 1103515245u + 12345u;
                const float noise = static_cast<float>((seed >> 16) % 1000) * 0.001f;
                g[v][p] = 250.0f + 30.0f * std::sin(0.05f * row + v) * std::cos(0.03f * col) -
                          6.5f * static_cast<float>(l) + noise;
                if ((seed >> 8) % 5000 == 0) g[v][p] = 1.0e35f;
            }
        return g;
    }();
    return grids[static_cast<std::size_t>(var)];
}

void BM_QgdFileFromFloats(benchmark::State &state) {
    atmora_test::TempDir dir;
    const std::string path = dir.path("bench.qgd");
    for (int v = 0; v < kVars; ++v) grid(v);
    for (auto _ : state) {
        qgdstruct r = atmora_test::small_record(kSteps, kVars, kNr, kNc, kNl, int(state.range(0)));
        if (!qgdCreateFile(path.c_str(), &r)) std::abort();
        for (int t = 0; t < kSteps; ++t)
            for (int v = 0; v < kVars; ++v)
                if (!qgdWriteGrid(&r, t, v, grid(v).data())) std::abort();
        if (!qgdCloseFile(&r)) std::abort();
    }
    state.SetBytesProcessed(state.iterations() * kFloatBytes);
}

void BM_RawFloatFile(benchmark::State &state) {
    atmora_test::TempDir dir;
    const std::string path = dir.path("bench.raw");
    for (int v = 0; v < kVars; ++v) grid(v);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) std::abort();
        for (int t = 0; t < kSteps; ++t)
            for (int v = 0; v < kVars; ++v) {
                const std::size_t bytes = kPoints * sizeof(float);
                if (write(fd, grid(v).data(), bytes) != static_cast<ssize_t>(bytes)) std::abort();
            }
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kFloatBytes);
}

// A file that grows by a step at a time, each made safe with qgdSyncFile
// before the next (a model run writing its output): the rewrite of the
// header waits for the disk between its steps.
void BM_StepsAppendedWithSync(benchmark::State &state) {
    constexpr int steps = 24, nr = 50, nc = 50, nl = 10;
    atmora_test::TempDir dir;
    const std::string path = dir.path("bench.qgd");
    const std::vector<float> values(std::size_t{nr} * nc * nl, 280.5f);
    for (auto _ : state) {
        qgdstruct r = atmora_test::small_record(steps, kVars, nr, nc, nl, 2);
        r.NumTimes = 1;
        if (!qgdCreateFile(path.c_str(), &r)) std::abort();
        for (int t = 0; t < steps; ++t) {
            r.NumTimes = t + 1;
            for (int v = 0; v < kVars; ++v)
                if (!qgdWriteGrid(&r, t, v, values.data())) std::abort();
            if (!qgdSyncFile(&r)) std::abort();
        }
        if (!qgdCloseFile(&r)) std::abort();
    }
}

BENCHMARK(BM_RawFloatFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepsAppendedWithSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QgdFileFromFloats)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    atmora_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](int bytes_per_point) {
        return reporter.speed_ratio(
            "BM_RawFloatFile/real_time",
            "BM_QgdFileFromFloats/" + std::to_string(bytes_per_point) + "/real_time");
    };
    atmora_bench::print_goals(
        "200x200x40 grids, whole file: times as fast as write() of raw floats",
        {{"write from floats, 1-byte", ratio(1), 1.5, true},
         {"write from floats, 2-byte", ratio(2), 1.0, true},
         {"write from floats, 4-byte", ratio(4), 0.9, true}});
    benchmark::Shutdown();
    return 0;
}
