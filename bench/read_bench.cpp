// Reading every grid of a 1-byte file (8 steps x 4 variables x 200x200x40)
// into floats with qgdReadGrid, against read() of the same grids stored as
// raw floats (four times the bytes) from the page cache. Target: >= 1.0x.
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

constexpr int kSteps = 8, kVars = 4, kRows = 200, kCols = 200, kLevels = 40;
constexpr std::size_t kPoints = std::size_t{kRows} * kCols * kLevels;

std::string qgd_path, raw_path;

void BM_QgdReadGridAll(benchmark::State &state) {
    qgdstruct r;
    if (qgdOpenFile(qgd_path.c_str(), &r) == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> data(kPoints);
    for (auto _ : state) {
        for (int t = 0; t < kSteps; ++t)
            for (int v = 0; v < kVars; ++v)
                if (!qgdReadGrid(&r, t, v, data.data())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(data.data());
    }
    close(r.FileHandle);
    state.SetBytesProcessed(state.iterations() * kSteps * kVars * kPoints * 4);
}

void BM_RawFloatReadAll(benchmark::State &state) {
    const int fd = open(raw_path.c_str(), O_RDONLY);
    std::vector<float> data(kPoints);
    for (auto _ : state) {
        for (int g = 0; g < kSteps * kVars; ++g) {
            const off_t at = static_cast<off_t>(g) * static_cast<off_t>(kPoints * 4);
            if (lseek(fd, at, SEEK_SET) != at ||
                read(fd, data.data(), kPoints * 4) != static_cast<ssize_t>(kPoints * 4))
                state.SkipWithError("short read");
        }
        benchmark::DoNotOptimize(data.data());
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * kSteps * kVars * kPoints * 4);
}

BENCHMARK(BM_QgdReadGridAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFloatReadAll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    atmora_test::TempDir dir;
    qgd_path = dir.path("grids.qgd");
    raw_path = dir.path("grids.f32");
    const qgdstruct src = atmora_test::small_record(kSteps, kVars, kRows, kCols, kLevels, 1);
    std::vector<atmora_test::TaggedGrid> grids = atmora_test::sample_grids(src);
    atmora_test::write_file(qgd_path, atmora_test::tagged_file(src, grids));
    {
        std::vector<std::uint8_t> raw;
        raw.reserve(grids.size() * kPoints * 4);
        for (const atmora_test::TaggedGrid &g : grids) {
            const std::vector<float> f = atmora_test::expected_values(g, kRows, kCols, 1);
            const auto *p = reinterpret_cast<const std::uint8_t *>(f.data());
            raw.insert(raw.end(), p, p + f.size() * 4);
        }
        atmora_test::write_file(raw_path, raw);
    }
    grids.clear();

    benchmark::Initialize(&argc, argv);
    atmora_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double qgd_ns = reporter.time_of("BM_QgdReadGridAll");
    const double raw_ns = reporter.time_of("BM_RawFloatReadAll");
    if (qgd_ns > 0 && raw_ns > 0)
        std::printf("all grids: raw float read / qgdReadGrid = %.2fx (target >= 1.0x)\n",
                    raw_ns / qgd_ns);
    benchmark::Shutdown();
    return 0;
}
