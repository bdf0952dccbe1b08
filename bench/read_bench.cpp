// Reading every grid of a file (8 steps x 4 variables x 200x200x40) into
// floats with qgdReadGrid, in each code width, against read() of the same
// grids stored as raw floats, from the page cache. The table gives how many
// times faster than the raw read each width runs, next to its target.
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

// Times two ways of getting the same number of floats off disk and prints their ratio per code
// width. Before any timing, main writes one grid file per width and a single raw file, leaving
// their paths in globals that the benchmarks read. Both benchmarks go through the grids in order
// into one reused buffer. The reporter keeps the times by benchmark name, and main looks them up
// there for the closing table.
constexpr int kSteps = 8, kVars = 4, kRows = 200, kCols = 200, kLevels = 40;
constexpr std::size_t kPoints = std::size_t{kRows} * kCols * kLevels;
constexpr int kBytesPerPoint[] = {1, 2, 4};

// Indexed by bytes per point, so only slots 1, 2 and 4 are filled.
std::string qgd_path[5], raw_path;

void BM_QgdReadGridAll(benchmark::State &state) {
    qgdstruct r;
    if (qgdOpenFile(qgd_path[state.range(0)].c_str(), &r) == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> data(kPoints);
    for (auto _ : state) {
        // One iteration covers all 32 grids, each overwriting the last in data.
        for (int t = 0; t < kSteps; ++t)
            for (int v = 0; v < kVars; ++v)
                if (!qgdReadGrid(&r, t, v, data.data())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(data.data());
    }
    close(r.FileHandle);
    // Counts the floats produced, not the codes stored, so the rates of all widths compare
    // directly with the raw read.
    state.SetBytesProcessed(state.iterations() * kSteps * kVars * kPoints * 4);
}

void BM_RawFloatReadAll(benchmark::State &state) {
    const int fd = open(raw_path.c_str(), O_RDONLY);
    std::vector<float> data(kPoints);
    for (auto _ : state) {
        for (int g = 0; g < kSteps * kVars; ++g) {
            // Grid g starts at g times 6,400,000 bytes. Seeking to 0 for the first grid also
            // rewinds the descriptor, without which a second iteration would start at the end of
            // the file.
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

BENCHMARK(BM_RawFloatReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QgdReadGridAll)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    atmora_test::TempDir dir;
    raw_path = dir.path("grids.f32");
    for (int bytes_per_point : kBytesPerPoint) {
        qgd_path[bytes_per_point] = dir.path("grids" + std::to_string(bytes_per_point) + ".qgd");
        const qgdstruct src =
            atmora_test::small_record(kSteps, kVars, kRows, kCols, kLevels, bytes_per_point);
        const std::vector<atmora_test::TaggedGrid> grids = atmora_test::sample_grids(src);
        atmora_test::write_file(qgd_path[bytes_per_point], atmora_test::tagged_file(src, grids));
        // One raw file, made from the 1-byte grids, serves as baseline for every width, as the
        // float count is the same.
        if (bytes_per_point != 1) continue;
        std::vector<std::uint8_t> raw;
        raw.reserve(grids.size() * kPoints * 4);
        for (const atmora_test::TaggedGrid &g : grids) {
            const std::vector<float> f =
                atmora_test::expected_values(g, kRows, kCols, bytes_per_point);
            // Copies the floats in the machine's own byte order, so the raw read needs no
            // conversion.
            const auto *p = reinterpret_cast<const std::uint8_t *>(f.data());
            raw.insert(raw.end(), p, p + f.size() * 4);
        }
        atmora_test::write_file(raw_path, raw);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    atmora_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](int bytes_per_point) {
        // Arg(n) adds /n to the registered name, and the lookup needs that exact text. A benchmark
        // filtered out gives 0, and print_goals leaves out its row.
        return reporter.speed_ratio("BM_RawFloatReadAll",
                                    "BM_QgdReadGridAll/" + std::to_string(bytes_per_point));
    };
    atmora_bench::print_goals("200x200x40 grids, whole file: times as fast as read() of raw floats",
                              {{"read, 1-byte", ratio(1), 1.3, true},
                               {"read, 2-byte", ratio(2), 1.0, true},
                               {"read, 4-byte", ratio(4), 0.9, true}});
    benchmark::Shutdown();
    return 0;
}
