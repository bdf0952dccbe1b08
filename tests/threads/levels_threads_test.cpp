// Eight threads read levels through one record opened for reading, at once:
// each gets exactly the values of qgdReadGrid, and the record is unchanged.
// Every other pass reads through the thread's own scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

constexpr int kThreads = 8;
constexpr int kPasses = 3;

// The single-threaded qgdReadGrid results are gathered first as the reference, so the threads only
// compare and count. A failed ASSERT returns from this helper alone, not from the test that called
// it.
void read_concurrently(const std::vector<std::uint8_t> &bytes) {
    atmora_test::TempDir dir;
    const std::string path = dir.path("f");
    atmora_test::write_file(path, bytes);
    qgdstruct v;
    ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
    const std::size_t plane = static_cast<std::size_t>(v.Nr * v.Nc);
    std::vector<std::vector<float>> whole;
    // Time is the outer loop, so grid (t, var) sits at index t * NumVars + var. The threads undo
    // this: with NumVars 3, index 7 is t 2, var 1.
    for (int t = 0; t < v.NumTimes; ++t) {
        for (int var = 0; var < v.NumVars; ++var) {
            whole.emplace_back(plane * static_cast<std::size_t>(v.Nl[var]));
            ASSERT_EQ(qgdReadGrid(&v, t, var, whole.back().data()), 1);
        }
    }
    std::size_t codes = 0;  // the most any grid's codes take
    for (int var = 0; var < v.NumVars; ++var)
        codes = std::max(codes, static_cast<std::size_t>(qgdSizeofGrid(&v, 0, var)));
    // A byte copy, padding included, taken after the single-threaded reads, so the memcmp below
    // shows any change made while the threads ran.
    qgdstruct before;
    std::memcpy(&before, &v, sizeof v);

    // Each thread writes only its own element, so the counts need no lock; they are read after the
    // joins.
    std::vector<int> mismatches(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            std::vector<float> run(plane * MAXLEVELS);
            std::vector<unsigned char> scratch(codes);
            start.arrive_and_wait();
            for (int pass = 0; pass < kPasses; ++pass) {
                for (int g = 0; g < v.NumTimes * v.NumVars; ++g) {
                    // Each thread walks the grids from its own starting point.
                    const int grid = (g + k) % (v.NumTimes * v.NumVars);
                    const int t = grid / v.NumVars;
                    const int var = grid % v.NumVars;
                    const int nl = v.Nl[var];
                    // Even threads read one level; odd threads read from first through the last.
                    // With nl 6 and pass 1, k 3 gives first 4, count 2, and k 2 gives first 3,
                    // count 1. In every case first + count stays within nl.
                    const int first = (k + pass) % nl;
                    const int count = 1 + (nl - first - 1) * (k % 2);
                    int file = 0, number = 0;
                    // The tests run left to right, so a failed call counts as a mismatch before
                    // memcmp looks at a buffer that was not filled.
                    if (qgdSizeofGrid(&v, t, var) <= 0 ||
                        qgdGetQuarvogrid(&v, t, var, &file, &number) != 1 ||
                        (pass % 2 == 0
                             ? qgdReadLevels(&v, t, var, first, count, run.data())
                             : qgdReadLevelsScratch(&v, t, var, first, count, nullptr, run.data(),
                                                    scratch.data(),
                                                    static_cast<long long>(scratch.size()))) != 1 ||
                        std::memcmp(run.data(), whole[grid].data() + plane * first,
                                    plane * count * sizeof(float)) != 0)
                        ++mismatches[k];
                }
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int k = 0; k < kThreads; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
    EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0) << "the shared record changed";
    qgdCloseFile(&v);
}

TEST(LevelThreads, EightThreadsReadLevelsThroughOneTaggedRecord) {
    qgdstruct r = atmora_test::small_record(4, 3, 20, 24, 6, 2);
    // A variable with a single level forces first to 0 and count to 1 in every thread.
    r.Nl[1] = 1;
    read_concurrently(atmora_test::tagged_file(r));
}

TEST(LevelThreads, EightThreadsReadLevelsThroughOneLegacyRecord) {
    read_concurrently(
        atmora_test::legacy_bytes(atmora_test::legacy_sample(0x80808083u, 4, 3, 16, 20, 5)));
}

}  // namespace
