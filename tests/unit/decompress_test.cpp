// Grid decompression: codes back to values, the missing codes, the 1-byte
// zero rule and the copy of 4-byte grids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codec_reference.h"
#include "codec_run.h"

namespace {

using codec_ref::bits;
using codec_run::compress;
using codec_run::decompress;
using codec_run::pack;

// Feeds hand-made codes, scales and offsets to the grid decompressor and compares what comes back
// with values worked out in the tests or by the reference codec. Comparison goes through bits(),
// since a plain == would fail on NaN, take -0.0 for 0.0 and say nothing of the rounding. Codes are
// packed to bytes first, then decoded through the decompress wrapper, with decode1 as the short
// form for a single 1-byte level. Two tests call qgdDecompressGrid directly, because they pass
// null scales or shapes without points.
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// Missing codes decode to this exact float, so the double is rounded once here and compared by its
// bits.
const float kMissingValue = static_cast<float>(1.0e35);

// One level of 1-byte codes under the given scale and offset.
std::vector<float> decode1(float ga, float gb, const std::vector<std::uint32_t> &codes) {
    // The codes lie along the first dimension of a one-level grid, so a single scale and offset
    // serve them.
    return decompress(1, static_cast<int>(codes.size()), 1, 1, pack(1, codes), {ga}, {gb});
}

// The smallest magnitude the zero rule lets through: the product is formed in double and rounded
// to float once, so a step of 0.03937008 gives 3.937008e-8. Multiplying in float could differ in
// the last bit and fail the bit comparisons.
float zero_rule_value(float ga) {
    return static_cast<float>(static_cast<double>(ga) * 1.0e-6);
}

// The table of worked examples, through both halves of the codec.
TEST(DecompressWorkedExamples, ZeroRuleTable) {
    struct Row {
        std::vector<float> values;  // empty: a level of a larger grid, decoded only
        float ga, gb;
        bool rule;
        std::vector<std::uint32_t> codes;
        std::vector<float> back;
    };
    // The second row spans -5 to 5, so the step is 10/254 = 0.03937008 and zero falls on code 127,
    // which reads back as 3.937008e-8. In the third row the step is 4/254 and zero falls at 63.5,
    // between two codes: the rule is off and 0 comes back as 63 * 0.015748031 - 1 = -0.007874. The
    // last row is a constant level: the scale holds the value, the offset is 0 and the code is 1.
    const std::vector<Row> rows = {
        {{0, 10, 254, 1.0e35f}, 1.0f, 0, true, {0, 10, 254, 255}, {1.0e-6f, 10, 254, 1.0e35f}},
        {{-5, -2.5f, 0, 2.5f, 5},
         0.03937008f,
         -5,
         true,
         {0, 63, 127, 190, 254},
         {-5, -2.519685f, 3.937008e-8f, 2.480315f, 5}},
        {{-1, 0, 1, 2, 3},
         0.015748031f,
         -1,
         false,
         {0, 63, 127, 190, 254},
         {-1, -0.007874012f, 1, 1.992126f, 3}},
        {{}, 0.78740156f, 10, false, {0, 6, 12}, {10, 14.72441f, 19.44882f}},
        {{-5, -5}, -5, 0, false, {1, 1}, {-5, -5}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("ga " + std::to_string(row.ga));
        const int n = static_cast<int>(row.codes.size());
        if (!row.values.empty()) {
            // The scale and offset are compared by their bits too, as a last-bit difference would
            // shift the decoded values below.
            const auto c = compress(1, n, 1, 1, row.values);
            EXPECT_EQ(bits(c.ga[0]), bits(row.ga));
            EXPECT_EQ(bits(c.gb[0]), bits(row.gb));
            EXPECT_EQ(c.codes(), row.codes);
        }
        float t;
        EXPECT_EQ(codec_ref::zero_rule_applies(row.ga, row.gb, &t), row.rule);

        const auto back = decompress(1, n, 1, 1, pack(1, row.codes), {row.ga}, {row.gb});
        for (int i = 0; i < n; ++i) {
            // Bit for bit: the product and the sum each rounded to float ...
            float want = row.codes[i] == 255 ? kMissingValue
                                             : static_cast<float>(row.codes[i]) * row.ga + row.gb;
            // Code 255 is kept out, as it stands for a missing point and not for a product. Other
            // codes change only when their plain result is smaller than the threshold, as code 127
            // of the second row does.
            if (row.rule && row.codes[i] != 255 && std::fabs(want) < zero_rule_value(row.ga))
                want = zero_rule_value(row.ga);
            EXPECT_EQ(bits(back[i]), bits(want)) << "point " << i;
            // ... and the printed figures of the table.
            EXPECT_NEAR(back[i], row.back[i], std::fabs(row.back[i]) * 2e-6f) << "point " << i;
        }
    }
}

// With step 1 and offset 0, code 0 would give exactly 0 and reads back as 1.0e-6 instead. Codes 1
// and 2 lie far above that threshold and stay exact.
TEST(DecompressZeroRule, CodeForZeroReadsBackAsAMillionthOfTheStep) {
    const auto v = decode1(1.0f, 0.0f, {0, 1, 2});
    EXPECT_EQ(bits(v[0]), bits(9.9999997e-7f));
    EXPECT_EQ(bits(v[0]), bits(zero_rule_value(1.0f)));
    EXPECT_EQ(bits(v[1]), bits(1.0f));
    EXPECT_EQ(bits(v[2]), bits(2.0f));
}

TEST(DecompressZeroRule, AppliesOnlyInsideItsBounds) {
    // The next float below 1.0e-10f, which is the closest step that has to fail the floor.
    const float below_floor = std::nextafter(1.0e-10f, 0.0f);
    struct Case {
        const char *what;
        float ga, gb;
        std::uint32_t zero_code;  // code whose plain value is 0 (or nearly)
        bool rule;
    };
    // k and q are the offset divided by the step. The rule needs a code from 0 to 254 that lands
    // on zero, so the quotient must lie between -254 and 0 and be whole within a small tolerance.
    // At -255 the code would have to be 255, which already means missing.
    const std::vector<Case> cases = {
        {"k = 0", 0.5f, 0.0f, 0, true},
        {"k = -254", 1.0f, -254.0f, 254, true},
        {"k = -255 is out", 1.0f, -255.0f, 254, false},
        {"k = 1 is out", 1.0f, 1.0f, 0, false},
        {"q = -300 is out", 2.0f, -600.0f, 0, false},
        {"fraction above the threshold is out", 1.0f, -3.0f + 4.0e-6f, 3, false},
        {"fraction under the threshold is in", 1.0f, -3.0f + 5.0e-7f, 3, true},
        {"step 1.0e-10 as a float is above the floor", 1.0e-10f, 0.0f, 0, true},
        {"step just under the floor", below_floor, 0.0f, 0, false},
        {"zero step", 0.0f, 0.0f, 0, false},
        {"negative step", -1.0f, 0.0f, 0, false},
        {"NaN offset", 1.0f, kNan, 0, false},
        {"infinite offset", 1.0f, -kInf, 0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        float t;
        EXPECT_EQ(codec_ref::zero_rule_applies(k.ga, k.gb, &t), k.rule);
        // Code 255 is decoded beside the tested code, so that the missing value is checked under
        // zero, negative, NaN and infinite settings as well.
        const auto v = decode1(k.ga, k.gb, {k.zero_code, 255});
        float plain = static_cast<float>(k.zero_code) * k.ga + k.gb;
        // The threshold t is read only where the rule holds. For k = -254 the plain value is 254 -
        // 254 = 0, so t = 1.0e-6 is expected.
        if (k.rule && std::fabs(plain) < t) plain = t;
        EXPECT_EQ(bits(v[0]), bits(plain));
        EXPECT_EQ(bits(v[1]), bits(kMissingValue));
    }
    // q = -300 lies below -254: every code reads back as it is.
    const auto v = decode1(2.0f, -600.0f, {254, 0});
    // 254 * 2 - 600 = -92 is as close to zero as this level gets.
    EXPECT_EQ(bits(v[0]), bits(-92.0f));
    EXPECT_EQ(bits(v[1]), bits(-600.0f));
}

TEST(DecompressZeroRule, TinyResultsOfEitherSignAreReplaced) {
    // b = -3 + a hair: the code 3 lands a hair above zero, and the rule holds.
    const float ga = 1.0f, gb = -3.0f + 1.0e-7f;
    float t;
    ASSERT_TRUE(codec_ref::zero_rule_applies(ga, gb, &t));
    const auto v = decode1(ga, gb, {3, 2, 4});
    // Code 3 falls below the threshold and becomes t, while codes 2 and 4 lie a whole step away,
    // near -1 and 1, and keep their plain sums.
    EXPECT_EQ(bits(v[0]), bits(t));
    EXPECT_EQ(bits(v[1]), bits(2.0f * ga + gb));
    EXPECT_EQ(bits(v[2]), bits(4.0f * ga + gb));
}

TEST(DecompressMissing, MissingCodesWhateverTheScale) {
    const float miss30 = static_cast<float>(1.0e30);
    // The offset is NaN throughout, so a missing code that went through the arithmetic would come
    // out as NaN. The code has to be recognised before the scale is applied.
    for (float ga : {miss30, 1.0f, 0.0f, kNan, kInf, -3.0f}) {
        SCOPED_TRACE(ga);
        for (int mode : {1, 2}) {
            const std::uint32_t miss = mode == 1 ? 255 : 65535;
            const auto v =
                decompress(2, 2, 1, mode, pack(mode, {miss, miss, miss, miss}), {ga}, {kNan});
            EXPECT_EQ(bits(v), bits(std::vector<float>(4, kMissingValue)));
        }
    }
}

TEST(DecompressTwoBytes, NoZeroRuleAndTheFullCodeRange) {
    // Code 0 gives a true 0.0 here, where the 1-byte form would give 1.0e-6. 65534 is the highest
    // code that still holds a value.
    const auto v = decompress(1, 4, 1, 2, pack(2, {0, 1, 65534, 65535}), {1.0f}, {0.0f});
    EXPECT_EQ(bits(v), bits(std::vector<float>{0.0f, 1.0f, 65534.0f, kMissingValue}));
    const float ga = 0.001f, gb = -12.5f;
    // 40000 does not fit a signed 16-bit number, so the codes must be read as unsigned: 40000 *
    // 0.001 - 12.5 is about 27.5. Code 255 is an ordinary value in this mode.
    const auto w = decompress(1, 3, 1, 2, pack(2, {12500, 40000, 255}), {ga}, {gb});
    EXPECT_EQ(bits(w),
              bits(std::vector<float>{12500.0f * ga + gb, 40000.0f * ga + gb, 255.0f * ga + gb}));
}

TEST(DecompressLevels, EachLevelUsesItsOwnScaleAndOffset) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const std::vector<float> ga = {0.5f, 2.0f, 0.25f}, gb = {1.0f, -4.0f, 100.0f};
        // Four points make a level, so the codes from index 4 belong to the second level and those
        // from index 8 to the third.
        const std::vector<std::uint32_t> codes = {0, 1, 7, 3, 2, 8, 9, 10, 4, 5, 200, 11};
        const auto v = decompress(2, 2, 3, mode, pack(mode, codes), ga, gb);
        const auto want = codec_ref::decompress(2, 2, 3, mode, codes, ga, gb);
        EXPECT_EQ(bits(v), bits(want));
        // Two points are worked out apart from the reference: index 5 is code 8 of the second
        // level, 8 * 2 - 4 = 12, and index 11 is code 11 of the third, 11 * 0.25 + 100 = 102.75.
        EXPECT_EQ(bits(v[5]), bits(8.0f * 2.0f - 4.0f));
        EXPECT_EQ(bits(v[11]), bits(11.0f * 0.25f + 100.0f));
    }
}

TEST(DecompressFourBytes, StoredFloatsComeBackUnchanged) {
    // These values would suffer from anything but a copy: the huge ones must not turn into the
    // missing value, and NaN and the sign of -0.0 must survive.
    const std::vector<float> stored = {1.0e30f, 2.0e30f, kNan, -0.0f, kInf, 1.0e35f, -7.25f, 3.0f};
    const auto v = decompress(2, 2, 2, 4, pack(4, bits(stored)), {kNan, kNan}, {kNan, kNan});
    EXPECT_EQ(bits(v), bits(stored));
    // The scale and offset are not read at all.
    std::vector<float> out(4);
    qgdDecompressGrid(2, 2, 1, 4, stored.data(), nullptr, nullptr, out.data());
    EXPECT_EQ(bits(out), bits(std::vector<float>(stored.begin(), stored.begin() + 4)));
}

TEST(DecompressConstantGrid, ReadsBackAsTheConstantInEveryMode) {
    for (float value : {5.0f, -5.0f, 0.0f, 1.0e-12f}) {
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE("value " + std::to_string(value) + " mode " + std::to_string(mode));
            std::vector<float> data(12, value);
            // Point 5 is the last of the six in the first level, so that level is constant but for
            // one missing point and the second is constant throughout. Modes 1 and 2 turn 1.0e31
            // into the missing value, while mode 4 keeps it.
            data[5] = 1.0e31f;
            const auto c = compress(2, 3, 2, mode, data);
            const auto v = decompress(2, 3, 2, mode, c.raw, c.ga, c.gb);
            for (std::size_t p = 0; p < data.size(); ++p) {
                if (p == 5)
                    EXPECT_EQ(bits(v[p]), bits(mode == 4 ? 1.0e31f : kMissingValue));
                else
                    EXPECT_EQ(bits(v[p]), bits(value)) << "point " << p;
            }
        }
    }
}

TEST(DecompressOtherModes, EveryPointReadsBackAsMissing) {
    // The 64 bytes cover the eight points even at eight bytes each, the largest mode tried.
    const std::vector<std::uint8_t> raw(64, 0);
    for (int mode : {0, 3, 8, -2}) {
        const auto v = decompress(2, 2, 2, mode, raw, {1, 1}, {0, 0});
        EXPECT_EQ(bits(v), bits(std::vector<float>(8, kMissingValue))) << "mode " << mode;
    }
}

TEST(DecompressShape, EmptyShapesWriteNothing) {
    // A marker value: had a first point been written, code 3 at step 1 would have left 3 here in
    // mode 1.
    float out = -7.0f;
    const std::uint8_t code = 3;
    const float ga = 1, gb = 0;
    for (int mode : {1, 2, 4}) {
        qgdDecompressGrid(0, 3, 1, mode, &code, &ga, &gb, &out);
        qgdDecompressGrid(3, -1, 1, mode, &code, &ga, &gb, &out);
        qgdDecompressGrid(3, 3, 0, mode, &code, &ga, &gb, &out);
    }
    EXPECT_EQ(out, -7.0f);
}

}  // namespace
