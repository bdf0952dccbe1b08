// Throughput of the grid codec on the largest grid (200 x 200 x 100 floats),
// next to memcpy of the same 16 MB buffer in the same run.
//
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-release --target codec_bench && build-release/bench/codec_bench
//   (add --benchmark_repetitions=5 for medians on a busy machine)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qgd.h"
#include "ratio_reporter.h"

namespace {

constexpr int kNr = MAXROWS, kNc = MAXCOLUMNS, kNl = MAXLEVELS;
constexpr std::size_t kPoints = std::size_t(kNr) * kNc * kNl;
constexpr std::size_t kBytes = kPoints * sizeof(float);

// A smooth field that changes from level to level, with a sprinkle of
// missing values, like a temperature or wind grid.
const std::vector<float> &grid() {
    static const std::vector<float> g = [] {
        std::vector<float> v(kPoints);
        std::uint32_t seed = 12345;
        for (int l = 0; l < kNl; ++l) {
            for (int r = 0; r < kNr; ++r) {
                for (int c = 0; c < kNc; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    const float noise = float(seed >> 8) / float(1 << 24);
                    float x = 280.0f - 0.6f * float(l) +
                              8.0f * std::sin(0.05f * float(r)) * std::cos(0.07f * float(c)) +
                              noise;
                    if ((seed >> 4) % 97 == 0) x = 1.0e35f;
                    v[(std::size_t(l) * kNr + r) * kNc + c] = x;
                }
            }
        }
        return v;
    }();
    return g;
}

struct Compressed {
    std::vector<unsigned char> codes;
    std::vector<float> ga = std::vector<float>(kNl), gb = std::vector<float>(kNl);
};

const Compressed &compressed(int bytes_per_point) {
    static std::map<int, Compressed> cache;
    Compressed &c = cache[bytes_per_point];
    if (c.codes.empty()) {
        c.codes.resize(kPoints * bytes_per_point);
        float mn, mx;
        qgdCompressGrid(kNr, kNc, kNl, bytes_per_point, grid().data(), c.codes.data(), c.ga.data(),
                        c.gb.data(), &mn, &mx);
    }
    return c;
}

void BM_Memcpy(benchmark::State &state) {
    const auto &src = grid();
    std::vector<float> dst(kPoints, 0.0f);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

void BM_Compress(benchmark::State &state) {
    const int bytes_per_point = int(state.range(0));
    const auto &src = grid();
    std::vector<unsigned char> codes(kPoints * bytes_per_point, 0);
    std::vector<float> ga(kNl), gb(kNl);
    float mn, mx;
    for (auto _ : state) {
        qgdCompressGrid(kNr, kNc, kNl, bytes_per_point, src.data(), codes.data(), ga.data(),
                        gb.data(), &mn, &mx);
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

void BM_Decompress(benchmark::State &state) {
    const int bytes_per_point = int(state.range(0));
    const Compressed &c = compressed(bytes_per_point);
    std::vector<float> out(kPoints, 0.0f);
    for (auto _ : state) {
        qgdDecompressGrid(kNr, kNc, kNl, bytes_per_point, c.codes.data(), c.ga.data(), c.gb.data(),
                          out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

// The 1-byte codes again, with every level's offset on a whole number of
// steps below zero, so that the zero rule applies to each level.
void BM_DecompressZeroRule(benchmark::State &state) {
    const Compressed &c = compressed(1);
    const std::vector<float> ga(kNl, 0.125f), gb(kNl, -0.125f * 100.0f);
    std::vector<float> out(kPoints, 0.0f);
    for (auto _ : state) {
        qgdDecompressGrid(kNr, kNc, kNl, 1, c.codes.data(), ga.data(), gb.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressZeroRule)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    grid();
    for (int bytes_per_point : {1, 2, 4}) compressed(bytes_per_point);
    atmora_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Every run moves the same floats as memcpy: the ratio of times is that of rates.
    std::printf("\n%-30s %12s %12s\n", "grid 200x200x100", "MB/s", "x memcpy");
    for (const auto &entry : reporter.ns) {
        const std::string &name = entry.first;
        const double ratio = reporter.speed_ratio("BM_Memcpy", name);
        // Aggregates of repeated runs come in through time_of.
        if (ratio > 0 && name.find('_', 3) == std::string::npos)
            std::printf("%-30s %12.0f %12.2f\n", name.c_str(),
                        double(kBytes) / reporter.time_of(name) * 1.0e-3, ratio);
    }
    benchmark::Shutdown();
    return 0;
}
