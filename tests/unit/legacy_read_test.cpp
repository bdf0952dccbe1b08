// Opening and reading the four legacy cgrid variants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using atmora_test::captured;
using atmora_test::legacy_bytes;
using atmora_test::legacy_sample;
using atmora_test::LegacyFile;

// The fixed-table pair (...80, ...81) shares one grid layout but starts the grid area at different
// offsets. The per-level pair (...82, ...83) differs by 8 extra bytes in each grid.
const std::uint32_t kWords[] = {0x80808080u, 0x80808081u, 0x80808082u, 0x80808083u};
// Compared against the whole captured text, so a second message or a missing newline also fails a
// test.
const std::string kShort = "Error:  Unexpected end of file, file may be corrupted.\n";

// Gives each test its own directory and record. A test builds a LegacyFile, turns it into bytes,
// and passes those to open(), which leaves the result in rec_ for the expectations.
class LegacyRead : public ::testing::Test {
protected:
    // FileHandle must be negative before the first open(), because open() and TearDown close any
    // handle that is 0 or more. An unset field could close an unrelated descriptor.
    LegacyRead() { qgdInitStruct(&rec_); }
    void TearDown() override {
        if (rec_.FileHandle >= 0) close(rec_.FileHandle);
    }
    // Opens the bytes into rec_; returns the printed text.
    std::string open(const std::vector<std::uint8_t> &bytes, bool expect_ok = true) {
        // Tests call open() in loops, so the previous descriptor is closed here, before
        // qgdInitStruct overwrites the only copy of it.
        if (rec_.FileHandle >= 0) close(rec_.FileHandle);
        const std::string path = dir_.path("legacy.cg");
        atmora_test::write_file(path, bytes);
        // A fresh record keeps values from the previous file from satisfying the next file's
        // expectations.
        qgdInitStruct(&rec_);
        bool ok = false;
        // The result goes out through ok because captured() hands back the printed text.
        const std::string out = captured([&] { ok = qgdOpenFile(path.c_str(), &rec_) != nullptr; });
        EXPECT_EQ(ok, expect_ok) << out;
        return out;
    }
    atmora_test::TempDir dir_;
    qgdstruct rec_;
};

TEST_F(LegacyRead, EveryVariantLocatesItsGrids) {
    struct Case {
        std::uint32_t word;
        // A fixed-table grid is one 8-byte a/b pair plus padded codes. A per-level grid has a pair
        // per level, 3 * 8 = 24, and ...83 adds 8 more for the two quarvo numbers. The per-level
        // grid area follows 36 bytes, 4 per level (12), 16 per variable (32) and 16 per time entry
        // (80).
        int grid_area, grid_bytes;
    } cases[] = {
        // 2 x 3 x 3 = 18 codes, padded to 20.
        {0x80808080u, 2528, 20 + 8},
        {0x80808081u, 3368, 20 + 8},
        {0x80808082u, 36 + 12 + 32 + 80, 24 + 20},
        {0x80808083u, 36 + 12 + 32 + 80, 24 + 20 + 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // The counts after the word are times, variables, rows, columns and levels.
        LegacyFile f = legacy_sample(c.word, 5, 2, 2, 3, 3);
        EXPECT_EQ(open(legacy_bytes(f)), "");
        EXPECT_EQ(static_cast<std::uint32_t>(rec_.FileFormat), c.word);
        EXPECT_EQ(rec_.GridAreaStart, c.grid_area);
        EXPECT_EQ(rec_.GridBytes[0], c.grid_bytes);
        EXPECT_EQ(rec_.GridBytes[1], c.grid_bytes);
        // One step holds one grid of each variable, so with two equal grids it is twice the grid
        // size.
        EXPECT_EQ(rec_.StepBytes, 2 * c.grid_bytes);
        EXPECT_EQ(rec_.NumTimes, 5);
        EXPECT_EQ(rec_.NumVars, 2);
        EXPECT_EQ(rec_.Nr, 2);
        EXPECT_EQ(rec_.Nc, 3);
        EXPECT_EQ(rec_.Nl[0], 3);
        EXPECT_EQ(rec_.Nl[1], 3);
        EXPECT_EQ(rec_.CompressMode, 1);
        EXPECT_EQ(rec_.Projection, 1);
        EXPECT_STREQ(rec_.FileVersion, "");
        EXPECT_STREQ(rec_.VarName[0], "T");
        EXPECT_STREQ(rec_.VarName[1], "P");
        EXPECT_STREQ(rec_.Units[0], "");
        EXPECT_EQ(rec_.DateStamp[0], 24001);
        EXPECT_EQ(rec_.DateStamp[4], 24005);
        // Times are packed as HHMMSS, so entry 3 of the hourly sample is 03:00:00.
        EXPECT_EQ(rec_.TimeStamp[3], 30000);
        EXPECT_EQ(rec_.ProjArgs[2], 0.5f);
        EXPECT_EQ(rec_.ProjArgs[3], 0.75f);
        EXPECT_EQ(rec_.VerticalSystem, 1);
        EXPECT_EQ(rec_.VertArgs[0], 0.0f);
        EXPECT_EQ(rec_.VertArgs[1], 1.0f);
    }
}

TEST_F(LegacyRead, FixedTablesHeaderFields) {
    // Zero time steps leave a header with no grids, which lets the test see the tables and the
    // untouched ranges alone.
    LegacyFile f = legacy_sample(0x80808081u, 0, 3, 2, 2, 5);
    f.north = 61.5f;
    f.west = -30.25f;
    f.top_height = 10.0f;
    f.level_inc = 2.0f;
    f.days.assign(400, 0);
    f.days[399] = 36525;  // 1 January 2000
    f.seconds.assign(400, 0);
    // 45296 s = 12 * 3600 + 34 * 60 + 56, which packs to 123456.
    f.seconds[399] = 45296;
    open(legacy_bytes(f));
    EXPECT_EQ(rec_.ProjArgs[0], 61.5f);
    EXPECT_EQ(rec_.ProjArgs[1], -30.25f);
    EXPECT_EQ(rec_.VertArgs[0], 2.0f);  // 10 - 2 * (5 - 1)
    EXPECT_EQ(rec_.VertArgs[1], 2.0f);
    EXPECT_EQ(rec_.DateStamp[399], 1);  // all 400 entries, whatever NumTimes says
    EXPECT_EQ(rec_.TimeStamp[399], 123456);
    EXPECT_EQ(rec_.LowLev[2], 0);
    // No grid to scan: the ranges keep their starting values.
    for (int i = 0; i < 3; ++i) {
        // The range starts inverted, minimum high and maximum low, so that the first grid scanned
        // can replace both.
        EXPECT_EQ(rec_.MinVal[i], 999999.9f);
        EXPECT_EQ(rec_.MaxVal[i], -999999.9f);
    }
}

// The header stores the top height, and the bottom is derived as top - increment * (levels - 1).
// The comparison is exact, so the width of the arithmetic matters.
TEST_F(LegacyRead, FixedTablesBottomHeightIsSinglePrecision) {
    struct Case {
        float top, increment;
        int levels;
        float bottom;
    } cases[] = {
        {10.0f, 2.0f, 5, 2.0f},
        // 1.1 - 0.7 * 3 in floats; in double it would round to -0.99999994.
        {1.1f, 0.7f, 4, -0.999999881f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bottom);
        LegacyFile f = legacy_sample(0x80808080u, 0, 1, 2, 2, c.levels);
        f.top_height = c.top;
        f.level_inc = c.increment;
        open(legacy_bytes(f));
        EXPECT_EQ(rec_.VertArgs[0], c.bottom);
        EXPECT_EQ(rec_.VertArgs[1], c.increment);
        EXPECT_EQ(rec_.VerticalSystem, 1);
    }
    // Guards the test itself: with the product taken in double the result is a different float, so
    // the second case really tells the two apart.
    EXPECT_NE(-0.999999881f, static_cast<float>(1.1f - 0.7f * 3.0));
}

TEST_F(LegacyRead, PerLevelHeaderFields) {
    LegacyFile f = legacy_sample(0x80808082u, 2, 2, 2, 2, 3);
    // The number of time entries is separate from the number of time steps, here 4 against 2, and
    // all four entries must be converted.
    f.g = 4;
    // Only the first north and west reach ProjArgs; the other values are there to show up if a
    // wrong entry is picked.
    f.norths = {55.0f, 1.0f, 2.0f, 3.0f};
    f.wests = {-5.0f, 1.0f, 2.0f, 3.0f};
    // Per-level headers carry the ranges themselves, so these values must arrive as written and
    // not be worked out from the grids.
    f.minval = {-4.0f, 0.5f};
    f.maxval = {4.0f, 8.5f};
    f.seconds = {0, 60, 3661, 7200};
    f.days = {18263, 18264, 36525, 36526};
    open(legacy_bytes(f));
    EXPECT_EQ(rec_.ProjArgs[0], 55.0f);
    EXPECT_EQ(rec_.ProjArgs[1], -5.0f);
    EXPECT_EQ(rec_.MinVal[1], 0.5f);
    EXPECT_EQ(rec_.MaxVal[1], 8.5f);
    // Seconds become HHMMSS: 3661 is 1 h 1 min 1 s, hence 10101.
    const int times[] = {0, 100, 10101, 20000};
    // Day counts become YYDDD with a two-digit year: 18263 is day 1 of 1950, giving 50001, and
    // 36525 is day 1 of 2000, giving just 1.
    const int dates[] = {50001, 50002, 1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rec_.TimeStamp[i], times[i]);
        EXPECT_EQ(rec_.DateStamp[i], dates[i]);
    }
    EXPECT_EQ(rec_.GridAreaStart, 36 + 12 + 32 + 64);
}

// Trimming works back from the end and stops at byte 0, so an all-blank name keeps one blank. A
// zero byte ends the name earlier, and leading or inner blanks stay.
TEST_F(LegacyRead, NamesLoseTrailingBlanksButNeverTheirFirstByte) {
    struct Case {
        std::string raw, name;
    } four[] = {{"T   ", "T"},
                {"    ", " "},
                {"AB C", "AB C"},
                {std::string("A\0B ", 4), "A"},
                {std::string("\0\0\0\0", 4), ""},
                {"WXYZ", "WXYZ"}};
    LegacyFile f = legacy_sample(0x80808080u, 0, 6, 2, 2, 1);
    f.names.clear();
    for (const Case &c : four) f.names.push_back(c.raw);
    open(legacy_bytes(f));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(std::string(rec_.VarName[i]), four[i].name) << i;
        // Checks the bytes behind the name too, so that trimmed blanks or text after an embedded
        // zero do not linger in the field.
        for (int k = static_cast<int>(four[i].name.size()); k < 5; ++k)
            EXPECT_EQ(rec_.VarName[i][k], '\0');
    }

    // Per-level names are 8 bytes wide, not 4. X1234567 fills the whole width and must still end
    // up terminated.
    LegacyFile g = legacy_sample(0x80808082u, 0, 3, 2, 2, 1);
    g.names = {"TEMP    ", "X1234567", "  Q     "};
    open(legacy_bytes(g));
    EXPECT_STREQ(rec_.VarName[0], "TEMP");
    EXPECT_STREQ(rec_.VarName[1], "X1234567");
    EXPECT_STREQ(rec_.VarName[2], "  Q");
}

// Exactly equal gaps give system 1, with the bottom and the increment as arguments; unequal gaps
// give system 2, with the heights themselves. There is no tolerance, and two levels have a single
// gap, so {5, 7} is system 1 with arguments 5 and 2.
TEST_F(LegacyRead, PerLevelHeightsChooseTheVerticalSystem) {
    struct Case {
        std::vector<float> heights;
        int system;
        float arg0, arg1;
    } cases[] = {
        {{0, 1, 2, 3}, 1, 0, 1},
        {{0, 1, 3}, 2, 0, 1},
        {{0.1f, 0.2f, 0.3f}, 2, 0.1f, 0.2f},  // float differences differ
        {{5, 7}, 1, 5, 2},
        {{4}, 1, 4, 1},  // no spacing: a unit step
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heights.size());
        LegacyFile f = legacy_sample(0x80808083u, 1, 1, 2, 2, static_cast<int>(c.heights.size()));
        f.heights = c.heights;
        open(legacy_bytes(f));
        EXPECT_EQ(rec_.VerticalSystem, c.system);
        EXPECT_EQ(rec_.VertArgs[0], c.arg0);
        EXPECT_EQ(rec_.VertArgs[1], c.arg1);
        // From index 2 on the heights are kept in both systems; in system 1 only entry 1 is
        // replaced by the increment.
        for (std::size_t k = 2; k < c.heights.size(); ++k)
            EXPECT_EQ(rec_.VertArgs[k], c.heights[k]);
    }
}

// Fixed-table headers have no ranges, so opening derives them from each grid's a and b, taking
// codes from -125 to 125 and value = (code - b) / a. The codes themselves are not consulted.
TEST_F(LegacyRead, RangeScanWidensOverEveryGrid) {
    LegacyFile f = legacy_sample(0x80808080u, 2, 2, 2, 2, 1);
    // Grids in time-major order: (0,0) (0,1) (1,0) (1,1).
    const float a[] = {2.0f, 1.0f, 4.0f, 0.5f};
    const float b[] = {10.0f, 0.0f, -20.0f, 3.0f};
    for (int k = 0; k < 4; ++k) {
        f.grids[static_cast<std::size_t>(k)].a = {a[k]};
        f.grids[static_cast<std::size_t>(k)].b = {b[k]};
    }
    open(legacy_bytes(f));
    auto low = [](float aa, float bb) { return static_cast<float>(-(125.0 + bb) / aa); };
    auto high = [](float aa, float bb) { return static_cast<float>((125.0 - bb) / aa); };
    EXPECT_EQ(low(2, 10), -67.5f);
    EXPECT_EQ(high(2, 10), 57.5f);
    // Variable 0 takes both extremes from its first step: -67.5 and 57.5 against -26.25 and 36.25.
    // Variable 1 below takes them from its last, -256 and 244, so a scan that stops early or keeps
    // only the last grid fails.
    EXPECT_EQ(rec_.MinVal[0], std::min(low(2, 10), low(4, -20)));
    EXPECT_EQ(rec_.MaxVal[0], std::max(high(2, 10), high(4, -20)));
    EXPECT_EQ(rec_.MinVal[1], std::min(low(1, 0), low(0.5f, 3)));
    EXPECT_EQ(rec_.MaxVal[1], std::max(high(1, 0), high(0.5f, 3)));
}

TEST_F(LegacyRead, RangeScanComputesInDoubleAndKeepsStrictExtremes) {
    LegacyFile f = legacy_sample(0x80808081u, 3, 1, 2, 2, 1);
    // a = 2.9, b = 0.3: float arithmetic would give other low and high values.
    const float a[] = {2.9f, std::nanf(""), 2.9f};
    const float b[] = {0.3f, 0.0f, 0.3f};
    for (int k = 0; k < 3; ++k) {
        f.grids[static_cast<std::size_t>(k)].a = {a[k]};
        f.grids[static_cast<std::size_t>(k)].b = {b[k]};
    }
    open(legacy_bytes(f));
    const float low = static_cast<float>(-(125.0 + static_cast<double>(0.3f)) / 2.9f);
    const float high = static_cast<float>((125.0 - static_cast<double>(0.3f)) / 2.9f);
    // volatile forces the sums to be stored as floats, so wider intermediate precision cannot hide
    // the difference asserted next.
    volatile float sum = 125.0f + 0.3f, difference = 125.0f - 0.3f;
    ASSERT_NE(low, -sum / 2.9f);
    ASSERT_NE(high, difference / 2.9f);
    EXPECT_EQ(rec_.MinVal[0], low);  // the NaN grid between replaces nothing
    EXPECT_EQ(rec_.MaxVal[0], high);
}

// Codes are signed bytes with 0x7F as missing. With a = 2 and b = 10, 0x0C is 12 and gives (12 -
// 10) / 2 = 1, while 0xF6 is -10 and gives -10.
TEST_F(LegacyRead, FixedTableCodesDecodeToTheirValues) {
    LegacyFile f = legacy_sample(0x80808080u, 1, 2, 2, 2, 1);
    f.grids[0].a = {2.0f};
    f.grids[0].b = {10.0f};
    f.grids[0].codes = {0x0C, 0xF6, 0x7F, 0x0A};
    // With a zero scale nothing can be divided, so each code reads as 0 except 0x7F, which stays
    // missing.
    f.grids[1].a = {0.0f};
    f.grids[1].b = {5.0f};
    f.grids[1].codes = {0x00, 0x7F, 0x80, 0x33};
    open(legacy_bytes(f));

    float ga[1], gb[1];
    unsigned char codes[4];
    ASSERT_EQ(qgdReadCompressedGrid(&rec_, 0, 0, ga, gb, codes), 1);
    EXPECT_EQ(ga[0], static_cast<float>(1.0 / 2.0));
    // The reader returns a form for value = code * ga + gb with unsigned codes. Here ga = 0.5 and
    // gb = -69, so the shifted code 0x8C = 140 gives 70 - 69 = 1.
    EXPECT_EQ(gb[0], static_cast<float>((10.0 + 128.0) / -2.0));
    // Adding 128 flips the top bit of each byte, which turns the missing code 0x7F into 0xFF.
    const unsigned char shifted[] = {0x8C, 0x76, 0xFF, 0x8A};
    EXPECT_EQ(0, std::memcmp(codes, shifted, 4));

    float data[4];
    ASSERT_EQ(qgdReadGrid(&rec_, 0, 0, data), 1);
    EXPECT_EQ(data[0], 1.0f);
    EXPECT_EQ(data[1], -10.0f);
    EXPECT_EQ(data[2], 1.0e35f);
    EXPECT_GE(data[2], MISSING);
    // (10 - 10) / 2 is zero, which 1-byte grids read back as a * 1e-6.
    EXPECT_EQ(data[3], static_cast<float>(0.5 * 1.0e-6));

    ASSERT_EQ(qgdReadGrid(&rec_, 0, 1, data), 1);
    EXPECT_EQ(data[0], 0.0f);
    EXPECT_EQ(data[1], 1.0e35f);
    EXPECT_EQ(data[2], 0.0f);
    EXPECT_EQ(data[3], 0.0f);
}

TEST_F(LegacyRead, ScalesAreConvertedInDouble) {
    LegacyFile f = legacy_sample(0x80808082u, 1, 1, 1, 1, 2);
    f.grids[0].a = {0.7f, -2.9f};
    f.grids[0].b = {0.1f, -3.3f};
    open(legacy_bytes(f));
    float ga[2], gb[2];
    unsigned char codes[2];
    ASSERT_EQ(qgdReadCompressedGrid(&rec_, 0, 0, ga, gb, codes), 1);
    for (int l = 0; l < 2; ++l) {
        const float a = f.grids[0].a[static_cast<std::size_t>(l)];
        const float b = f.grids[0].b[static_cast<std::size_t>(l)];
        const float want =
            static_cast<float>((static_cast<double>(b) + 128.0) / -static_cast<double>(a));
        // The inputs are picked so that a float sum gives another result. Without this check, new
        // inputs could make the test pass for either width.
        volatile float shifted = b + 128.0f;
        ASSERT_NE(want, shifted / -a) << "float arithmetic must differ here";
        EXPECT_EQ(gb[l], want);
        EXPECT_EQ(ga[l], static_cast<float>(1.0 / static_cast<double>(a)));
    }
}

TEST_F(LegacyRead, RecordWithCountsPastAnIntFailsSilently) {
    open(legacy_bytes(legacy_sample(0x80808080u, 1, 1, 2, 2, 1)));
    // The copy shares the open descriptor but takes the false sizes, so rec_ remains intact for
    // TearDown, which closes it once.
    qgdstruct r = rec_;
    // 2^20 * 2^20 = 2^40 codes do not fit an int. The read has to fail before it fills the
    // buffers, which hold only four codes.
    r.Nr = 1 << 20;
    r.Nc = 1 << 20;
    float ga[1], gb[1];
    unsigned char codes[4];
    const std::string out =
        captured([&] { EXPECT_EQ(qgdReadCompressedGrid(&r, 0, 0, ga, gb, codes), 0); });
    EXPECT_EQ(out, "");
}

// Codes are stored level by level, and each level uses its own a and b. Using level 0's pair for
// level 1 would give (0 - 10) / 2 = -5 instead of 2.
TEST_F(LegacyRead, PerLevelCodesUseTheirLevelsPair) {
    LegacyFile f = legacy_sample(0x80808082u, 1, 1, 1, 2, 2);
    f.grids[0].a = {2.0f, 4.0f};
    f.grids[0].b = {10.0f, -8.0f};
    f.grids[0].codes = {0x0C, 0x7F, 0x00, 0xF8};  // level 0: 12, missing; level 1: 0, -8
    open(legacy_bytes(f));
    float ga[2], gb[2];
    unsigned char codes[4];
    ASSERT_EQ(qgdReadCompressedGrid(&rec_, 0, 0, ga, gb, codes), 1);
    EXPECT_EQ(ga[1], 0.25f);
    EXPECT_EQ(gb[1], static_cast<float>((-8.0 + 128.0) / -4.0));
    float data[4];
    ASSERT_EQ(qgdReadGrid(&rec_, 0, 0, data), 1);
    EXPECT_EQ(data[0], 1.0f);
    EXPECT_EQ(data[1], 1.0e35f);
    EXPECT_EQ(data[2], 2.0f);                               // (0 + 8) / 4
    EXPECT_EQ(data[3], static_cast<float>(0.25 * 1.0e-6));  // (-8 + 8) / 4 reads as a hair above 0
}

TEST_F(LegacyRead, QuarvoNumbersArriveWithTheirGrid) {
    LegacyFile f = legacy_sample(0x80808083u, 2, 2, 2, 2, 1);
    // Grids are in time-major order, so with two variables index 3 is time 1, variable 1.
    f.grids[3].quarvo_file = 70000;
    f.grids[3].quarvo_grid = 12;
    open(legacy_bytes(f));
    // Starting at -1 shows that the zeros below were really written by the call.
    int file = -1, grid = -1;
    ASSERT_EQ(qgdGetQuarvogrid(&rec_, 1, 1, &file, &grid), 1);
    EXPECT_EQ(file, 0);
    EXPECT_EQ(grid, 0);
    float data[4];
    // Reading the grid is what stores its numbers in the record; before that the query succeeds
    // but gives zeros.
    ASSERT_EQ(qgdReadGrid(&rec_, 1, 1, data), 1);
    ASSERT_EQ(qgdGetQuarvogrid(&rec_, 1, 1, &file, &grid), 1);
    // Only the low 16 bits are kept: 70000 - 65536 = 4464.
    EXPECT_EQ(file, 4464);
    EXPECT_EQ(grid, 12);
    ASSERT_EQ(qgdGetQuarvogrid(&rec_, 0, 1, &file, &grid), 1);
    EXPECT_EQ(file, 0);  // not read yet
}

TEST_F(LegacyRead, LastGridWithoutFillerOpensAndReads) {
    for (std::uint32_t word : kWords) {
        SCOPED_TRACE(word);
        LegacyFile f = legacy_sample(word, 2, 2, 1, 1, 3);  // 3 codes, 1 filler byte
        // The file ends one byte before the padded grid size says it should. Only the codes are
        // needed, so neither opening nor reading may insist on that byte.
        f.last_filler = false;
        EXPECT_EQ(open(legacy_bytes(f)), "");
        float data[3];
        for (int t = 0; t < 2; ++t)
            for (int v = 0; v < 2; ++v) EXPECT_EQ(qgdReadGrid(&rec_, t, v, data), 1);
    }
}

TEST_F(LegacyRead, GridCutInsideItsCodesFailsSilently) {
    for (std::uint32_t word : kWords) {
        SCOPED_TRACE(word);
        LegacyFile f = legacy_sample(word, 1, 2, 2, 2, 2);
        std::vector<std::uint8_t> bytes = legacy_bytes(f);
        // Eight codes need no filler, so the cut falls entirely within codes. The a/b pairs
        // survive, which is why the range scan of the fixed-table variants still lets the file
        // open.
        bytes.resize(bytes.size() - 5);  // 8 codes: 3 of the last grid stay
        open(bytes);
        float data[8];
        std::string out = captured([&] {
            EXPECT_EQ(qgdReadGrid(&rec_, 0, 1, data), 0);
            // Reading the whole grid after the failed one shows that the failure leaves the record
            // and its descriptor usable.
            EXPECT_EQ(qgdReadGrid(&rec_, 0, 0, data), 1);
        });
        EXPECT_EQ(out, "");
    }
}

TEST_F(LegacyRead, HeadersThatEndEarlyAreRefused) {
    for (std::uint32_t word : kWords) {
        SCOPED_TRACE(word);
        // With no time steps the file is header only, so every shorter length cuts the header
        // itself. Three time entries give the per-level variants a time table to cut as well.
        LegacyFile f = legacy_sample(word, 0, 2, 2, 2, 2);
        f.g = 3;
        const std::vector<std::uint8_t> full = legacy_bytes(f);
        for (std::size_t n = 8; n < full.size(); ++n) {
            const std::string out =
                open({full.begin(), full.begin() + static_cast<long>(n)}, false);
            ASSERT_EQ(out, kShort) << n;
            // A refused file must leave no handle behind, or the next open() or TearDown would
            // close it again.
            EXPECT_EQ(rec_.FileHandle, -1);
        }
        // The uncut bytes must open, which shows that the header's exact length is the shortest
        // one accepted.
        EXPECT_EQ(open(full), "");
    }
}

TEST_F(LegacyRead, RangeScanStopsAtTheEndOfTheFile) {
    // Only the fixed-table variants are listed, since their range scan needs the a and b of every
    // grid while opening.
    for (std::uint32_t word : {0x80808080u, 0x80808081u}) {
        SCOPED_TRACE(word);
        LegacyFile f = legacy_sample(word, 3, 2, 2, 2, 1);
        // Three steps of two variables call for six grids, so the scan runs out at the sixth.
        f.grids.resize(5);  // the last grid is missing altogether
        EXPECT_EQ(open(legacy_bytes(f), false), kShort);

        f = legacy_sample(word, 3, 2, 2, 2, 1);
        std::vector<std::uint8_t> bytes = legacy_bytes(f);
        // Removes the 4 codes and 2 of the 4 bytes of b. Missing codes alone would not stop the
        // scan, but a partial b does.
        bytes.resize(bytes.size() - 4 - 2);  // no codes, half of b
        EXPECT_EQ(open(bytes, false), kShort);
    }
}

TEST_F(LegacyRead, CountsBeyondTheLimitsAreRefused) {
    const std::string e = "Error: bad cgrid header, ";
    struct Case {
        std::uint32_t word;
        // Each change spoils one count of a sample that is otherwise valid, so the message can
        // only come from that count. Time steps and time entries are checked separately, though
        // both stop at 400.
        void (*change)(LegacyFile &);
        std::string out;
    } cases[] = {
        {0x80808080u, [](LegacyFile &f) { f.numvars = 31; },
         e + "too many variables: 31 (30 is maximum)\n"},
        {0x80808081u, [](LegacyFile &f) { f.numtimes = 401; },
         e + "too many time steps: 401 (400 is maximum)\n"},
        {0x80808080u, [](LegacyFile &f) { f.nl = 101; },
         e + "too many levels: 101 (100 is maximum)\n"},
        {0x80808081u, [](LegacyFile &f) { f.nr = -1; }, e + "negative number of rows: -1\n"},
        {0x80808082u, [](LegacyFile &f) { f.g = 401; },
         e + "too many time entries: 401 (400 is maximum)\n"},
        {0x80808082u, [](LegacyFile &f) { f.g = -1; }, e + "negative number of time entries: -1\n"},
        {0x80808083u, [](LegacyFile &f) { f.nl = 101; },
         e + "too many levels: 101 (100 is maximum)\n"},
        {0x80808082u, [](LegacyFile &f) { f.numvars = -4; },
         e + "negative number of variables: -4\n"},
        {0x80808083u, [](LegacyFile &f) { f.numtimes = 1000; },
         e + "too many time steps: 1000 (400 is maximum)\n"},
        {0x80808082u, [](LegacyFile &f) { f.nc = 201; },
         e + "too many columns: 201 (200 is maximum)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        LegacyFile f = legacy_sample(c.word, 1, 1, 2, 2, 1);
        c.change(f);
        // The exact match also shows that the first bad count ends the open, with no end-of-file
        // message after it.
        EXPECT_EQ(open(legacy_bytes(f), false), c.out);
    }
}

}  // namespace
