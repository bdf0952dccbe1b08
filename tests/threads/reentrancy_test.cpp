// Separate records on separate files may be used from separate threads at
// once: every thread sees exactly what a single-threaded run sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"
#include "fixtures.h"
#include "temp_dir.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int kThreads = 8;
constexpr int kPasses = 5;

// Every grid of the file, in file order, or empty when the open failed.
std::vector<std::vector<float>> read_file_grids(const std::string &path, bool own_record) {
    std::vector<std::vector<float>> grids;
    qgdstruct local;
    // With a null record qgdOpenFile supplies one itself, which must be released with
    // qgdFreeStruct below; the local one must not be.
    qgdstruct *v = qgdOpenFile(path.c_str(), own_record ? &local : nullptr);
    if (v == nullptr) return grids;
    for (int t = 0; t < v->NumTimes; ++t) {
        for (int var = 0; var < v->NumVars; ++var) {
            std::vector<float> g(static_cast<std::size_t>(v->Nr * v->Nc * v->Nl[var]));
            // A failed read leaves an empty entry, so later grids keep their positions and the
            // comparison with the reference fails.
            if (!qgdReadGrid(v, t, var, g.data())) g.clear();
            grids.push_back(g);
        }
    }
    // The close still needs the record, so freeing it has to come second.
    qgdCloseFile(v);
    if (!own_record) qgdFreeStruct(v);
    return grids;
}

// A different file per thread: every format, both kinds of grid width.
Bytes file_for(int k) {
    static const std::uint32_t words[] = {0x80808080u, 0x80808081u, 0x80808082u, 0x80808083u};
    // Even k gives tagged files, with modes 1, 2, 4, 1 for k 0, 2, 4, 6. Odd k gives legacy files,
    // and k 1, 3, 5, 7 picks each of the four words once.
    if (k % 2 == 0) {
        const int modes[] = {1, 2, 4};
        return atmora_test::tagged_file(
            atmora_test::small_record(3, 2, 24, 20 + k, 4, modes[k / 2 % 3]));
    }
    return atmora_test::legacy_bytes(
        atmora_test::legacy_sample(words[k / 2 % 4], 3, 2, 16, 12 + k, 3));
}

TEST(Reentrancy, ThreadsReadTheirOwnFilesConcurrently) {
    atmora_test::TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::vector<std::vector<float>>> expected;
    for (int k = 0; k < kThreads; ++k) {
        paths.push_back(dir.path("f" + std::to_string(k)));
        atmora_test::write_file(paths.back(), file_for(k));
        expected.push_back(read_file_grids(paths.back(), true));
        // An empty reference would equal the empty result of a failed open, and the threads would
        // then pass without reading anything.
        ASSERT_FALSE(expected.back().empty());
        for (const auto &g : expected.back()) ASSERT_FALSE(g.empty());
    }

    std::vector<int> mismatches(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            start.arrive_and_wait();
            // The record kind alternates by pass and by thread, so neighbours differ within a
            // pass, and both kinds are held to the reference read with a local record.
            for (int pass = 0; pass < kPasses; ++pass)
                if (read_file_grids(paths[k], (pass + k) % 2 == 0) != expected[k]) ++mismatches[k];
        });
    }
    for (std::thread &t : threads) t.join();
    for (int k = 0; k < kThreads; ++k) EXPECT_EQ(mismatches[k], 0) << "thread " << k;
}

TEST(Reentrancy, ThreadsWriteTheirOwnFilesConcurrently) {
    atmora_test::TempDir dir;
    // Returns true only if the create, every write and the close succeed. The close comes first in
    // the final expression, so it runs even after a failed write.
    auto write_one = [&](int k, const std::string &path) {
        qgdstruct r = atmora_test::small_record(2, 2, 30, 30, 3,
                                                k % 3 == 0   ? 1
                                                : k % 3 == 1 ? 2
                                                             : 4);
        if (!qgdCreateFile(path.c_str(), &r)) return false;
        std::vector<float> data(30 * 30 * 3);
        bool ok = true;
        for (int t = 0; t < r.NumTimes; ++t) {
            for (int var = 0; var < r.NumVars; ++var) {
                // Values are quarter steps from 0 to 25, which float holds exactly. With t and var
                // 0 and k 1, p 8 gives 105 % 101 = 4, stored as 1.0.
                for (std::size_t p = 0; p < data.size(); ++p)
                    data[p] =
                        static_cast<float>((p * 13 + static_cast<std::size_t>(t + var + k)) % 101) *
                        0.25f;
                ok &= qgdWriteGrid(&r, t, var, data.data()) == 1;
            }
        }
        return qgdCloseFile(&r) == 1 && ok;
    };
    // The same k produces the same input in both runs, so the threaded files must match these byte
    // for byte.
    std::vector<Bytes> expected;
    for (int k = 0; k < kThreads; ++k) {
        const std::string path = dir.path("single" + std::to_string(k));
        ASSERT_TRUE(write_one(k, path));
        expected.push_back(atmora_test::read_file(path));
    }
    // These are ints because vector<bool> packs its elements into shared words, and writes from
    // different threads would then race.
    std::vector<int> ok(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            start.arrive_and_wait();
            ok[k] = write_one(k, dir.path("threaded" + std::to_string(k)));
        });
    }
    for (std::thread &t : threads) t.join();
    for (int k = 0; k < kThreads; ++k) {
        EXPECT_TRUE(ok[k]) << "thread " << k;
        EXPECT_EQ(atmora_test::read_file(dir.path("threaded" + std::to_string(k))), expected[k])
            << "thread " << k;
    }
}

}  // namespace
