// Grid compression: per-level scale and offset, codes, extremes, and the
// stops and guards around them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codec_reference.h"
#include "codec_run.h"

namespace {

using codec_ref::bits;
using codec_run::compress;

// Runs the library's compressor on small grids and checks the scales, offsets, codes and extremes
// it writes, mostly as bit patterns. Expected values come from arithmetic worked out in the test
// or from codec_ref::compress on a matching grid. Mode 1 has codes 0 to 254 with 255 for missing,
// mode 2 has 0 to 65534 with 65535 for missing, and mode 4 keeps the floats. Two tests also
// decompress the result, using the scales and offsets of the same call.
const float kMiss30 = static_cast<float>(1.0e30);
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The preprocessor would split a bare braced list at its commas; inside the parentheses of this
// call it stays one argument of EXPECT_EQ.
std::vector<std::uint32_t> codes_of(std::initializer_list<std::uint32_t> c) {
    return c;
}

// The second level spans 200 against 10 for the first, so both get the step 200 / 254. The value
// 15 becomes (15 - 10 + 0.0001) / 0.7874 = 6.35 and truncates to 6; 20 becomes 12.7 and truncates
// to 12.
TEST(CompressWorkedExample, TwoLevelsShareTheStepOfTheWiderLevel) {
    const auto c = compress(1, 3, 2, 1, {10, 15, 20, 100, 200, 300});
    const float step = static_cast<float>(200.0 / 254.0);
    EXPECT_EQ(bits(step), bits(0.78740156f));
    EXPECT_EQ(bits(c.ga), bits(std::vector<float>{step, step}));
    // An offset is a whole number of steps above the grid minimum: (100 - 10) / 0.7874 is 114.3,
    // cut to 114. It lands just below the level's own minimum, so 100 still gets code 0.
    const float gb1 = 10.0f + step * 114.0f;
    EXPECT_EQ(bits(c.gb), bits(std::vector<float>{10.0f, gb1}));
    EXPECT_NEAR(gb1, 99.76378f, 1e-5f);
    EXPECT_EQ(c.codes(), codes_of({0, 6, 12, 0, 127, 254}));
    EXPECT_EQ(bits(c.minval), bits(10.0f));
    EXPECT_EQ(bits(c.maxval), bits(300.0f));
}

// A spread of 254 makes the step exactly 1, so each code equals its value. The 1e35 must stay out
// of the maximum, or it would inflate the step.
TEST(CompressWorkedExample, MissingValueGetsTheMissingCode) {
    const auto c = compress(2, 2, 1, 1, {0, 10, 254, 1.0e35f});
    EXPECT_EQ(bits(c.ga[0]), bits(1.0f));
    EXPECT_EQ(bits(c.gb[0]), bits(0.0f));
    EXPECT_EQ(c.codes(), codes_of({0, 10, 254, 255}));
    EXPECT_EQ(bits(c.maxval), bits(254.0f));
}

// With the value in ga and 0 in gb, code 1 decodes to 1 * ga, for negative values too. Mode 4 is
// included because a constant grid overrides its usual scale of 1.
TEST(CompressConstantGrid, ValueTravelsInGaInEveryMode) {
    struct Case {
        float value;
        std::uint32_t code;  // in modes 1 and 2
    };
    for (const Case &k : {Case{5, 1}, Case{-5, 1}, Case{0, 0}}) {
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE("value " + std::to_string(k.value) + " mode " + std::to_string(mode));
            const std::vector<float> data(2 * 3 * 2, k.value);
            const auto c = compress(2, 3, 2, mode, data);
            EXPECT_EQ(bits(c.ga), bits(std::vector<float>(2, k.value)));
            EXPECT_EQ(bits(c.gb), bits(std::vector<float>(2, 0.0f)));
            EXPECT_EQ(bits(c.minval), bits(k.value));
            EXPECT_EQ(bits(c.maxval), bits(k.value));
            const std::uint32_t want = mode == 4 ? bits(k.value) : k.code;
            EXPECT_EQ(c.codes(), std::vector<std::uint32_t>(data.size(), want));
        }
    }
}

TEST(CompressConstantGrid, LevelsConstantButDifferentKeepTheirOwnValue) {
    const auto c = compress(2, 2, 2, 1, {3, 3, 3, 3, 7, 7, 7, 7});
    EXPECT_EQ(bits(c.ga), bits(std::vector<float>{3, 7}));
    EXPECT_EQ(bits(c.gb), bits(std::vector<float>{0, 0}));
    EXPECT_EQ(c.codes(), std::vector<std::uint32_t>(8, 1));
    EXPECT_EQ(c.minval, 3.0f);
    EXPECT_EQ(c.maxval, 7.0f);
}

// Nothing in the second level counts as a value. The grid's minimum and maximum are both 4, so
// that level gets ga 4 rather than the 1e30 of an untouched minimum.
TEST(CompressConstantGrid, EmptyLevelTakesTheGridConstant) {
    for (int mode : {1, 2}) {
        const auto c = compress(2, 2, 2, mode, {4, 4, 4, 4, 1e31f, 2e30f, 1e30f, kNan});
        const std::uint32_t miss = mode == 1 ? 255 : 65535;
        EXPECT_EQ(bits(c.ga), bits(std::vector<float>{4, 4}));
        EXPECT_EQ(bits(c.gb), bits(std::vector<float>{0, 0}));
        EXPECT_EQ(c.codes(), codes_of({1, 1, 1, 1, miss, miss, miss, miss}));
    }
}

// The extremes keep their start values, so the minimum ends above the maximum, 1e30 against -1e30.
// Each ga takes that 1e30, in mode 4 as well.
TEST(CompressConstantGrid, GridWithoutAnyValue) {
    const std::vector<float> data = {1e30f, 1e35f, kInf, 3e38f, 1e30f, 1e30f};
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        const auto c = compress(1, 3, 2, mode, data);
        EXPECT_EQ(bits(c.ga), bits(std::vector<float>(2, kMiss30)));
        EXPECT_EQ(bits(c.gb), bits(std::vector<float>(2, 0.0f)));
        EXPECT_EQ(bits(c.minval), bits(kMiss30));
        EXPECT_EQ(bits(c.maxval), bits(-kMiss30));
        if (mode == 4)
            EXPECT_EQ(c.codes(), bits(data));
        else
            EXPECT_EQ(c.codes(), std::vector<std::uint32_t>(6, mode == 1 ? 255 : 65535));
    }
}

TEST(CompressSignedZero, ExtremeZeroKeepsTheSignOfTheFirstZero) {
    // Zeros far apart land in different lanes of the tuned scan; the extreme
    // must still be the zero a plain scan meets first.
    for (float first : {0.0f, -0.0f}) {
        for (float sign : {1.0f, -1.0f}) {
            std::vector<float> data(67, 0.0f);
            // Positive neighbours make the zeros the minimum, negative ones make them the maximum.
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = sign * (1.0f + float(i % 5));
            data[37] = first;
            data[3] = 1e35f;
            // 0 and -0 compare equal, so a scan that merges partial results has to settle the tie
            // by position to keep the zero at 37.
            data[53] = -first;
            data[60] = -first;
            for (float z : {first, -first}) data.push_back(z);  // constant grid below
            const auto c = compress(1, 67, 1, 1, {data.begin(), data.begin() + 67});
            const float extreme = sign > 0 ? c.minval : c.maxval;
            EXPECT_EQ(bits(extreme), bits(first));
            const auto k = compress(1, 2, 1, 1, {data.end() - 2, data.end()});
            EXPECT_EQ(bits(k.ga[0]), bits(first));
        }
    }
}

TEST(CompressMode4, CopiesTheFloatsAndFixesScaleAndOffset) {
    const std::vector<float> data = {1.5f, -2.0f, 2.0e30f, kNan, -0.0f, 1e35f};
    const auto c = compress(1, 3, 2, 4, data);
    EXPECT_EQ(c.codes(), bits(data));
    EXPECT_EQ(bits(c.ga), bits(std::vector<float>{1, 1}));
    EXPECT_EQ(bits(c.gb), bits(std::vector<float>{0, 0}));
    EXPECT_EQ(c.minval, -2.0f);
    EXPECT_EQ(c.maxval, 1.5f);
}

// Codes are truncated, so without the 0.0001 taken off the offset, rounding in the step and its
// reciprocal could leave 1000 one code short of the top.
TEST(CompressTopCode, LevelSpanningTheSpreadFromItsOffsetReachesTheTop) {
    for (int mode : {1, 2}) {
        const auto c = compress(1, 4, 1, mode, {0, 250, 500, 1000});
        const std::uint32_t top = mode == 1 ? 254 : 65534;
        EXPECT_EQ(c.code(0), 0u);
        EXPECT_EQ(c.code(3), top);
    }
}

TEST(CompressTopCode, ValuesNearMissingAreOrdinary) {
    const auto c = compress(1, 3, 1, 1, {0, 1e29f, 9.9e29f});
    EXPECT_EQ(bits(c.maxval), bits(9.9e29f));
    EXPECT_EQ(bits(c.ga[0]), bits(static_cast<float>(static_cast<double>(9.9e29f) / 254.0)));
    // The rounded reciprocal of so large a step can leave it just under 254.
    const auto ref = codec_ref::compress(1, 3, 1, 1, {0, 1e29f, 9.9e29f});
    // Beside 9.9e29 the bias of 0.0001 is lost to rounding, so nothing lifts the product over 254.
    EXPECT_EQ(c.code(2), ref.codes8[2]);
    EXPECT_GE(c.code(2), 253u);
}

// Grids where the plain formula computes a code at or past the missing code:
// such codes are held at the top valid code.
TEST(CompressTopCode, CodesPastTheTopAreHeldThere) {
    const float step = static_cast<float>(100.0 / 254.0);
    struct Case {
        const char *what;
        int mode;
        int nl;
        std::vector<float> data;
    };
    // In the second case the step is 0.01 / 254 = 0.0000394, so the bias of 0.0001 is worth about
    // 2.5 steps and 0.01 lands near 256.5, beyond the missing code. In the first, the upper level
    // starts just under one step up, so its offset is cut to 0 steps and its largest value lies
    // almost 255 steps above it.
    const std::vector<Case> cases = {
        {"level offset just under one step", 1, 2, {0, 100, step - 0.00005f, step + 99.99995f}},
        {"step below the bias, 1 byte", 1, 1, {0, 0.005f, 0.01f, 0.0099f}},
        {"step below the bias, 2 bytes", 2, 1, {0, 2.5f, 5.0f, 4.9999f}},
        {"tiny spread far from zero", 1, 1, {1000.0f, 1000.001f, 1000.002f, 1000.0f}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int nc = static_cast<int>(k.data.size()) / k.nl;
        const auto c = compress(1, nc, k.nl, k.mode, k.data);
        const float top = k.mode == 1 ? 254.0f : 65534.0f;
        int past = 0;
        for (int l = 0; l < k.nl; ++l) {
            const float b = static_cast<float>(static_cast<double>(c.gb[l]) - 0.0001);
            const float r = static_cast<float>(1.0 / static_cast<double>(c.ga[l]));
            for (int i = 0; i < nc; ++i) {
                const std::size_t p = std::size_t(l) * nc + i;
                const float raw = (k.data[p] - b) * r;
                if (raw >= top + 1.0f) {
                    ++past;
                    EXPECT_EQ(c.code(p), static_cast<std::uint32_t>(top)) << "point " << p;
                } else {
                    EXPECT_EQ(c.code(p), static_cast<std::uint32_t>(raw)) << "point " << p;
                }
            }
        }
        // Fails when a changed case no longer exercises the hold, which the checks above would not
        // show.
        EXPECT_GT(past, 0) << "case does not reach past the top";
    }
}

TEST(CompressNan, StoredAsMissingAndLeftOutOfTheExtremes) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const std::uint32_t miss = mode == 1 ? 255 : 65535;
        const auto c = compress(1, 4, 1, mode, {kNan, 2, -kNan, 4});
        EXPECT_EQ(c.minval, 2.0f);
        EXPECT_EQ(c.maxval, 4.0f);
        EXPECT_EQ(c.code(0), miss);
        EXPECT_EQ(c.code(2), miss);
        // The reference gets 1e35 where the library got NaN. Both are left out, so the offset and
        // the codes of 2 and 4 must agree.
        const auto ref = codec_ref::compress(1, 4, 1, mode, {1e35f, 2, 1e35f, 4});
        EXPECT_EQ(bits(c.gb), bits(ref.gb));
        EXPECT_EQ(c.code(1), mode == 1 ? ref.codes8[1] : ref.codes16[1]);
        EXPECT_EQ(c.code(3), mode == 1 ? ref.codes8[3] : ref.codes16[3]);
        const auto k = compress(1, 3, 1, mode, {3, kNan, 3});
        EXPECT_EQ(k.codes(), codes_of({1, miss, 1}));
    }
}

TEST(CompressEmptyLevel, InsideAGridWithASpreadItIsAllMissing) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const std::uint32_t miss = mode == 1 ? 255 : 65535;
        const auto c = compress(1, 3, 3, mode, {1, 2, 3, 1e30f, kNan, 5e36f, -4, 0, 8});
        // Any finite offset will do here, as no code of this level uses it, but the scale is still
        // the shared step.
        EXPECT_TRUE(std::isfinite(c.gb[1]));
        EXPECT_EQ(bits(c.ga[1]), bits(c.ga[0]));
        EXPECT_EQ(c.code(3), miss);
        EXPECT_EQ(c.code(4), miss);
        EXPECT_EQ(c.code(5), miss);
        EXPECT_EQ(c.minval, -4.0f);
        EXPECT_EQ(c.maxval, 8.0f);
    }
}

// Level l starts at l / 2 and spans 3, so the step is 3 / 65534 throughout while the offsets climb
// well past MAXLEVELS levels.
TEST(CompressShape, MoreLevelsThanTheLimitNeedNoWorkArrays) {
    const int nl = 3 * MAXLEVELS;
    std::vector<float> data;
    for (int l = 0; l < nl; ++l)
        for (int i = 0; i < 4; ++i) data.push_back(float(l) * 0.5f + float(i));
    const auto c = compress(2, 2, nl, 2, data);
    const auto ref = codec_ref::compress(2, 2, nl, 2, data);
    EXPECT_EQ(bits(c.ga), bits(ref.ga));
    EXPECT_EQ(bits(c.gb), bits(ref.gb));
    EXPECT_EQ(c.codes(), std::vector<std::uint32_t>(ref.codes16.begin(), ref.codes16.end()));
}

// With no rows, the code byte keeps its 0xA5. The one level counts as having no values, so its ga
// becomes 1e30.
TEST(CompressShape, EmptyShapesWriteOnlyTheExtremes) {
    float ga = -7, gb = -7, mn = -7, mx = -7;
    std::uint8_t code = 0xA5;
    const float v = 1.0f;
    qgdCompressGrid(0, 5, 1, 1, &v, &code, &ga, &gb, &mn, &mx);
    EXPECT_EQ(code, 0xA5);
    EXPECT_EQ(bits(mn), bits(kMiss30));
    EXPECT_EQ(bits(mx), bits(-kMiss30));
    EXPECT_EQ(bits(ga), bits(kMiss30));
}

// A level far above the grid minimum: more than 2^31 steps, or so far that
// the offset formula leaves the float range. Its values must still come back.
TEST(CompressFarLevel, OffsetStaysNextToTheLevel) {
    struct Case {
        const char *what;
        std::vector<float> data;  // two levels of two points
        float tolerance;          // float rounding at the far level's values
    };
    // Floats near 1e10 are 1024 apart, so 2048 allows two such gaps. In the second case the
    // reciprocal of the tiny step overflows, 0 times infinity gives NaN and the code falls to 0;
    // decoding then returns the offset itself, so no tolerance is needed.
    const std::vector<Case> cases = {
        {"1e10 above a level spanning 1", {0, 1, 1e10f, 1e10f}, 2048.0f},
        {"offset formula overflows", {0, 1e-38f, 1e29f, 1e29f}, 0.0f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const auto c = compress(1, 2, 2, 1, k.data);
        const auto ref = codec_ref::compress(1, 2, 2, 1, k.data);
        EXPECT_EQ(bits(c.ga), bits(ref.ga));
        EXPECT_EQ(bits(c.gb), bits(ref.gb));
        EXPECT_EQ(c.codes(), std::vector<std::uint32_t>(ref.codes8.begin(), ref.codes8.end()));
        EXPECT_TRUE(std::isfinite(c.gb[1]));
        const auto back = codec_run::decompress(1, 2, 2, 1, c.raw, c.ga, c.gb);
        for (int p = 2; p < 4; ++p) EXPECT_NEAR(back[p], k.data[p], k.tolerance) << "point " << p;
    }
    // The first case by hand: k = 2.54e12 steps, truncated in float.
    const float step = static_cast<float>(1.0 / 254.0);
    const auto c = compress(1, 2, 2, 1, cases[0].data);
    EXPECT_EQ(bits(c.gb[1]), bits(0.0f + step * std::trunc(1e10f / step)));
    // The second: a step below the normal range puts the level beyond the
    // float range of steps, and its own minimum becomes its offset.
    EXPECT_EQ(bits(compress(1, 2, 2, 1, cases[1].data).gb[1]), bits(1e29f));
}

// Values far outside any sensible range still compress without trouble (the
// sanitizer build checks for undefined behaviour) and never become missing.
TEST(CompressHostileValues, FiniteValuesNeverBecomeMissing) {
    const float den = std::numeric_limits<float>::denorm_min();
    // An infinite minimum gives an infinite step with a reciprocal of 0. In the grid of denormals
    // the spread is not 0, yet den / 254 rounds to a step of 0, so the ordinary path runs with a
    // scale of 0.
    const std::vector<std::vector<float>> grids = {
        {-kInf, 0, 1, 2},
        {-kInf, -kInf, -kInf, -kInf},
        {-FLT_MAX, 9.9e29f, 0, 1},
        {-FLT_MAX, -FLT_MAX, FLT_MAX, 0},
        {0, den, 2 * den, 3 * den},
        {den, den, 0, 1e30f},
        {-1e20f, -1e20f, 1e-20f, kNan},
        {1e30f, kNan, -kInf, FLT_MAX},
    };
    for (const auto &g : grids) {
        for (int mode : {1, 2}) {
            const auto c = compress(1, 2, 2, mode, g);
            const auto ref = codec_ref::compress(1, 2, 2, mode, g);
            EXPECT_EQ(bits(c.ga), bits(ref.ga)) << "mode " << mode;
            for (int l = 0; l < 2; ++l) {
                if (ref.gb_free[l]) continue;
                EXPECT_EQ(bits(c.gb[l]), bits(ref.gb[l])) << "level " << l;
            }
            const std::uint32_t miss = mode == 1 ? 255 : 65535;
            std::vector<std::uint32_t> want;
            if (mode == 1) want.assign(ref.codes8.begin(), ref.codes8.end());
            if (mode == 2) want.assign(ref.codes16.begin(), ref.codes16.end());
            EXPECT_EQ(c.codes(), want) << "mode " << mode;
            for (std::size_t p = 0; p < g.size(); ++p) {
                // No float lies between 1e30 and kMiss30, so this matches is_missing, and it is
                // false for NaN as well. -infinity counts as present.
                const bool present = g[p] < kMiss30;
                EXPECT_EQ(c.code(p) != miss, present) << "mode " << mode << " point " << p;
            }
            // Code 0 times an infinite step is NaN, so the decoded values are not compared; the
            // call runs the decompressor on such scales.
            const auto back = codec_run::decompress(1, 2, 2, mode, c.raw, c.ga, c.gb);
            EXPECT_EQ(back.size(), g.size());
        }
    }
}

TEST(CompressModeDeathTest, OtherModesStopTheProcessInEveryBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<float> spread = {1, 2, 3, 4};
    const std::vector<float> flat = {1, 1, 1, 1};
    for (int mode : {0, 3, 5, -1}) {
        // A constant grid is tried as well, because a shortcut for it could finish without ever
        // looking at the mode.
        for (const auto *data : {&spread, &flat}) {
            std::vector<std::uint8_t> out(16 * 4);
            float ga[1], gb[1], mn, mx;
            EXPECT_DEATH(qgdCompressGrid(2, 2, 1, mode, data->data(), out.data(), ga, gb, &mn, &mx),
                         "Assertion `compressmode==4' failed")
                << "mode " << mode;
        }
    }
}

}  // namespace
