// Record defaults, allocation, grid sizes and the Quarvo numbers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "capture_stdout.h"
#include "qgd.h"

namespace {

using atmora_test::captured;

// Checks the record functions: defaults and allocation, the byte size of a grid, and the storing
// and fetching of Quarvo numbers. Records are first filled with a garbage pattern where a field
// left unset by qgdInitStruct must show, and are then compared byte for byte. The Quarvo fixture
// starts each test from an initialised record with three steps and two variables, and its tests
// alter those counts to find which bound applies. Indices here count from 0.
qgdstruct garbage_record() {
    qgdstruct v;
    std::memset(&v, 0xA5, sizeof v);
    return v;
}

TEST(InitStruct, SetsTheDefaultsAndZeroesEverythingElse) {
    qgdstruct v = garbage_record();
    qgdInitStruct(&v);

    EXPECT_EQ(v.Projection, -1);
    EXPECT_EQ(v.VerticalSystem, -1);
    EXPECT_EQ(v.CompressMode, 1);
    EXPECT_EQ(v.FileHandle, -1);
    EXPECT_STREQ(v.FileVersion, "4.3");
    for (int i = 0; i < MAXVARS; ++i) {
        EXPECT_EQ(v.MinVal[i], 1.0e35f) << i;
        EXPECT_EQ(v.MaxVal[i], -1.0e35f) << i;
        // A minimum above the maximum marks an empty range.
        EXPECT_GT(v.MinVal[i], v.MaxVal[i]) << "no value known in slot " << i;
        EXPECT_EQ(v.LowLev[i], 0) << i;
    }

    // Clearing the documented non-zero fields must leave an all-zero image,
    // padding included.
    v.Projection = 0;
    v.VerticalSystem = 0;
    v.CompressMode = 0;
    v.FileHandle = 0;
    std::memset(v.FileVersion, 0, sizeof v.FileVersion);
    for (int i = 0; i < MAXVARS; ++i) v.MinVal[i] = v.MaxVal[i] = 0.0f;
    qgdstruct zero;
    std::memset(&zero, 0, sizeof zero);
    // Comparing raw bytes works only because the padding is cleared as well; the garbage start
    // would otherwise show through.
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
}

TEST(NewStruct, ReturnsAnInitialisedHeapRecord) {
    // Starting from garbage means that a matching heap record owes its bytes to the
    // initialisation, not to memory that happened to be zero.
    qgdstruct expected = garbage_record();
    qgdInitStruct(&expected);
    qgdstruct *a = qgdNewStruct();
    qgdstruct *b = qgdNewStruct();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::memcmp(a, &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(b, &expected, sizeof expected), 0);
    qgdFreeStruct(a);
    qgdFreeStruct(b);
}

TEST(SizeofGrid, ProductOfTheDimensionsAndTheCodeWidth) {
    struct Case {
        int nr, nc, nl, mode, expected;
    };
    // The second case is 10 * 20 * 3 = 600 points of 2 bytes, so 1200; the third is 7 * 3 * 5 =
    // 105 points of 4 bytes, so 420.
    const Case cases[] = {
        {2, 2, 1, 1, 4},
        {10, 20, 3, 2, 1200},
        {7, 3, 5, 4, 420},
        {MAXROWS, MAXCOLUMNS, MAXLEVELS, 4, 16000000},
    };
    qgdstruct v;
    for (const Case &c : cases) {
        qgdInitStruct(&v);
        v.Nr = c.nr;
        v.Nc = c.nc;
        // Only the last variable gets levels. The others keep the default 0, which is why variable
        // 0 has size 0 below.
        v.Nl[MAXVARS - 1] = c.nl;
        v.CompressMode = c.mode;
        // The time argument has no influence on the size, even when it lies outside the record.
        for (int time : {0, 1, -1, MAXTIMES, INT_MAX, INT_MIN}) {
            EXPECT_EQ(qgdSizeofGrid(&v, time, MAXVARS - 1), c.expected)
                << c.nr << "x" << c.nc << "x" << c.nl << "x" << c.mode << " time " << time;
        }
        // Each variable has its own level count.
        EXPECT_EQ(qgdSizeofGrid(&v, 0, 0), 0);
    }
}

TEST(SizeofGrid, VariableOutsideTheArraysGivesZero) {
    qgdstruct v;
    qgdInitStruct(&v);
    v.Nr = v.Nc = 10;
    // A valid variable would give 10 * 10 * 5 * 1 = 500, so a zero can come only from refusing the
    // index.
    for (int i = 0; i < MAXVARS; ++i) v.Nl[i] = 5;
    for (int var : {-1, MAXVARS, MAXVARS + 1, INT_MAX, INT_MIN}) {
        EXPECT_EQ(qgdSizeofGrid(&v, 0, var), 0) << var;
    }
}

TEST(SizeofGrid, HugeCountsDoNotTrap) {
    // A bad file can hold any dimensions; the size must still be computed
    // without undefined overflow (the sanitizer build checks this).
    qgdstruct v;
    qgdInitStruct(&v);
    v.Nr = INT_MAX;
    v.Nc = INT_MAX;
    v.Nl[0] = INT_MIN;
    v.CompressMode = 4;
    (void)qgdSizeofGrid(&v, 0, 0);
}

class Quarvo : public ::testing::Test {
protected:
    // Valid indices are thus 0 to 2 for time and 0 to 1 for the variable.
    void SetUp() override {
        qgdInitStruct(&v);
        v.NumTimes = 3;
        v.NumVars = 2;
    }
    qgdstruct v;
};

TEST_F(Quarvo, StoresTheLow16BitsAsSignedShorts) {
    struct Case {
        int in, stored;
    };
    // 70000 - 65536 = 4464 fits a signed short. 40000 does not, so its low 16 bits read as 40000 -
    // 65536 = -25536.
    const Case cases[] = {{7, 7},   {70000, 4464}, {40000, -25536},
                          {-1, -1}, {65536, 0},    {-32768, -32768}};
    for (const Case &c : cases) {
        int result = -1;
        // The grid number is one higher than the file number, so exchanging the two would show.
        std::string out = captured([&] { result = qgdSetQuarvogrid(&v, 2, 1, c.in, c.in + 1); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(v.QuarvoFile[2][1], c.stored) << c.in;
        int file = 0, grid = 0;
        EXPECT_EQ(qgdGetQuarvogrid(&v, 2, 1, &file, &grid), 1);
        EXPECT_EQ(file, c.stored) << c.in;
        EXPECT_EQ(grid, static_cast<short>(c.in + 1)) << c.in;
    }
    // Indexed by time first: other slots are untouched.
    EXPECT_EQ(v.QuarvoFile[1][2], 0);
    EXPECT_EQ(v.QuarvoFile[2][0], 0);
}

// One refused index pair together with the record counts that apply to it.
struct BadIndex {
    int num_times, num_vars, time, var;
    const char *what;  // "time" or "var"
};

// Counts beyond the arrays (a record from a bad file) bound the index too.
const BadIndex kBadIndices[] = {
    {3, 2, -1, 0, "time"},
    {3, 2, 3, 0, "time"},
    {0, 2, 0, 0, "time"},
    {3, 2, 0, -1, "var"},
    {3, 2, 0, 2, "var"},
    {3, 0, 0, 0, "var"},
    {3, 2, 5, 7, "time"},  // both bad: only the time message
    {100000, 2, MAXTIMES, 0, "time"},
    {3, 1000, 0, MAXVARS, "var"},
    {INT_MAX, INT_MAX, INT_MAX, 0, "time"},
    {INT_MAX, INT_MAX, 0, INT_MAX, "var"},
};

TEST_F(Quarvo, BadIndicesAreRejectedWithOneMessageAndNothingStored) {
    for (const BadIndex &c : kBadIndices) {
        v.NumTimes = c.num_times;
        v.NumVars = c.num_vars;
        // The message shows the offending index. With time 5 and variable 7 both bad, it shows 5,
        // as time is checked first.
        const int shown = std::string(c.what) == "time" ? c.time : c.var;
        const qgdstruct before = v;

        int result = -1;
        std::string out = captured([&] { result = qgdSetQuarvogrid(&v, c.time, c.var, 9, 9); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "Bad " + std::string(c.what) +
                           " argument to qgdSetQuarvogrid: " + std::to_string(shown) + "\n");
        // Compares the whole record, so a stray write in any field is found, not just one in the
        // Quarvo arrays.
        EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);

        // Recognisable values show that a refused call leaves the caller's variables alone.
        int file = 1234, grid = 5678;
        out = captured([&] { result = qgdGetQuarvogrid(&v, c.time, c.var, &file, &grid); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "Bad " + std::string(c.what) +
                           " argument to qgdGetQuarvogrid: " + std::to_string(shown) + "\n");
        EXPECT_EQ(file, 1234);
        EXPECT_EQ(grid, 5678);
    }
}

TEST_F(Quarvo, LastSlotsInsideTheArraysAreAccepted) {
    // Counts larger than the arrays do not widen the valid range; the last array slot is still the
    // last one accepted.
    v.NumTimes = 100000;
    v.NumVars = 1000;
    EXPECT_EQ(qgdSetQuarvogrid(&v, MAXTIMES - 1, MAXVARS - 1, 11, 12), 1);
    int file = 0, grid = 0;
    EXPECT_EQ(qgdGetQuarvogrid(&v, MAXTIMES - 1, MAXVARS - 1, &file, &grid), 1);
    EXPECT_EQ(file, 11);
    EXPECT_EQ(grid, 12);

    // With counts inside the arrays, the counts themselves set the limit.
    v.NumTimes = 3;
    v.NumVars = 2;
    EXPECT_EQ(qgdSetQuarvogrid(&v, 2, 1, 1, 2), 1);  // NumTimes-1, NumVars-1
}

}  // namespace
