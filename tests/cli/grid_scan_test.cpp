// convert's comparison of two grids, vector path and tail alike, against the
// rule it reports: the largest |a - b| over points present in both, and the
// points missing in one grid only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "grid_scan.h"
#include "qgd.h"

namespace {

using atmora_cli::Difference;

Difference reference(const std::vector<float> &a, const std::vector<float> &b) {
    Difference d;
    d.time = 0;
    for (std::size_t p = 0; p < a.size(); ++p) {
        const bool ma = !(a[p] < MISSING), mb = !(b[p] < MISSING);
        d.missing_changed += ma != mb;
        if (ma || mb) continue;
        const double diff = std::fabs(static_cast<double>(a[p]) - static_cast<double>(b[p]));
        if (diff > d.largest) d.largest = diff;  // NaN never wins
    }
    return d;
}

TEST(GridScan, CompareCountsAndMeasuresAsTheRuleSays) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        std::vector<float> a, b;
    };
    const std::vector<Case> cases = {
        {"equal", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"largest in the tail", {0, 0, 0, 0, 0, 0, 0}, {0.5f, 0, 0, 0, 0, 0, -3}},
        {"largest in a vector lane", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3.25f, 4, 5, 6, 7, 8}},
        {"missing on one side", {1.0e30f, 2, 1.0e35f, 4}, {1, 2, 3, 1.0e31f}},
        {"missing on both sides", {1.0e30f, 2, 3, 4}, {2.0e30f, 2, 3, 4.5f}},
        {"NaN is missing", {nan, 2, 3, 4, nan}, {1, nan, 3, 4, nan}},
        {"two minus infinities differ by nothing", {-inf, 1, 1, 1}, {-inf, 1, 1, 1}},
        {"minus infinity against a value", {-inf, 1, 1, 1, 1}, {0, 1, 1, 1, 1}},
        {"below the missing value", {9.99e29f, 0, 0, 0}, {-9.99e29f, 0, 0, 0}},
        {"exact in double, not in float", {16777216.0f, 0, 0, 0}, {1.0f, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        Difference got;
        atmora_cli::compare(0, 0, 1, static_cast<std::int64_t>(c.a.size()), c.a.data(), c.b.data(), got);
        const Difference want = reference(c.a, c.b);
        EXPECT_EQ(got.largest, want.largest) << c.what;
        EXPECT_EQ(got.missing_changed, want.missing_changed) << c.what;
    }
    // Each case again at every offset of a longer level of equal points, so
    // that its points meet every lane of the widest loop, the narrower one
    // and the tail.
    for (const Case &c : cases) {
        for (std::size_t at = 0; at + c.a.size() <= 41; ++at) {
            std::vector<float> a(41, 7.0f), b(41, 7.0f);
            std::copy(c.a.begin(), c.a.end(), a.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy(c.b.begin(), c.b.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
            Difference got;
            atmora_cli::compare(0, 0, 1, 41, a.data(), b.data(), got);
            const Difference want = reference(a, b);
            EXPECT_EQ(got.largest, want.largest) << c.what << " at " << at;
            EXPECT_EQ(got.missing_changed, want.missing_changed) << c.what << " at " << at;
        }
    }
}

TEST(GridScan, CompareNamesTheLevelOfTheLargestDifference) {
    // Two levels of six points: the second differs more, at a lane's last point.
    const std::vector<float> a(12, 1.0f);
    std::vector<float> b(12, 1.0f);
    b[1] = 1.5f;
    b[6 + 3] = 4.0f;
    Difference d;
    atmora_cli::compare(2, 3, 2, 6, a.data(), b.data(), d);
    EXPECT_EQ(d.largest, 3.0);
    EXPECT_EQ(d.level, 1);
    EXPECT_EQ(d.time, 2);
    EXPECT_EQ(d.var, 3);
}

TEST(GridScan, HashTellsEveryChangedByteAndNothingElse) {
    // Long enough for the widest loop's steps and a tail after them.
    std::vector<unsigned char> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    const std::uint64_t seed = 0xcbf29ce484222325ull;
    const std::uint64_t whole = atmora_cli::hash_bytes(bytes.data(), bytes.size(), seed);
    EXPECT_EQ(atmora_cli::hash_bytes(std::vector<unsigned char>(bytes).data(), bytes.size(), seed),
              whole);
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (unsigned char flip : {0x01, 0x80}) {
            std::vector<unsigned char> changed = bytes;
            changed[at] ^= flip;
            EXPECT_NE(atmora_cli::hash_bytes(changed.data(), changed.size(), seed), whole)
                << "byte " << at << " flipped by " << int{flip};
        }
    EXPECT_NE(atmora_cli::hash_bytes(bytes.data(), bytes.size() - 1, seed), whole);
}

}  // namespace
