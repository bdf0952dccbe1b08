// Reads back the file that the Fortran program wrote and checks everything it
// put there: blank-padded texts converted, low levels, units with their
// trailing blanks, stamps, pressures kept as heights and every grid value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qgd.h"

namespace {

std::string g_path;

// What the Fortran program stores at point p (from 0) of grid (t, v), both
// numbered from 1; every value is exact in single precision.
float point_value(int t, int v, int p) {
    return static_cast<float>(1000 * t + 100 * v) + 0.25f * static_cast<float>(p);
}
bool is_missing_point(int t, int v, int p) {
    return t == 2 && v == 1 && p == 5;
}

class FortranFile : public ::testing::Test {
protected:
    void SetUp() override {
        rec = qgdOpenFile(g_path.c_str(), nullptr);
        ASSERT_NE(rec, nullptr) << "cannot open " << g_path;
    }
    void TearDown() override {
        if (rec == nullptr) return;
        qgdCloseFile(rec);
        qgdFreeStruct(rec);
    }
    qgdstruct *rec = nullptr;
};

TEST_F(FortranFile, DescriptionMatchesTheProgram) {
    const qgdstruct &r = *rec;
    EXPECT_STREQ(r.FileVersion, "4.3");
    EXPECT_EQ(r.NumTimes, 2);
    EXPECT_EQ(r.NumVars, 3);
    EXPECT_EQ(r.Nr, 4);
    EXPECT_EQ(r.Nc, 3);
    const int nl[3] = {2, 3, 1}, lowlev[3] = {1, 0, 2};
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(r.Nl[v], nl[v]) << v;
        EXPECT_EQ(r.LowLev[v], lowlev[v]) << v;
    }
    EXPECT_STREQ(r.VarName[0], "TEMP");
    EXPECT_STREQ(r.VarName[1], "U WIND");
    EXPECT_STREQ(r.VarName[2], "HUMIDITYX");
    // A CHARACTER*20 unit keeps 19 characters, its padding blanks included.
    EXPECT_EQ(std::string(r.Units[0], 20), std::string("K") + std::string(18, ' ') + '\0');
    EXPECT_EQ(std::string(r.Units[1], 20), std::string("m/s") + std::string(16, ' ') + '\0');
    EXPECT_EQ(std::string(r.Units[2], 20), std::string("percent") + std::string(12, ' ') + '\0');
    EXPECT_EQ(r.TimeStamp[0], 0);
    EXPECT_EQ(r.TimeStamp[1], 63000);
    EXPECT_EQ(r.DateStamp[0], 24100);
    EXPECT_EQ(r.DateStamp[1], 24101);
    EXPECT_EQ(r.CompressMode, 4);
    EXPECT_EQ(r.Projection, 1);
    const float proj[4] = {50.0f, 120.0f, 0.5f, 0.25f};
    for (int i = 0; i < MAXPROJARGS; ++i) EXPECT_EQ(r.ProjArgs[i], i < 4 ? proj[i] : 0.0f) << i;
    EXPECT_EQ(r.VerticalSystem, 3);
    const float mb[3] = {1000.0f, 850.0f, 700.0f};
    for (int k = 0; k < MAXVERTARGS; ++k)
        EXPECT_EQ(r.VertArgs[k], k < 3 ? pressure_to_height(mb[k]) : 0.0f) << k;
    EXPECT_NEAR(height_to_pressure(r.VertArgs[1]), 850.0f, 1e-3f);
}

TEST_F(FortranFile, GridsAndValueRanges) {
    for (int v = 1; v <= 3; ++v) {
        float lo = 1.0e35f, hi = -1.0e35f;
        for (int t = 1; t <= 2; ++t) {
            const int points = rec->Nr * rec->Nc * rec->Nl[v - 1];
            std::vector<float> got(static_cast<std::size_t>(points), -1.0f);
            ASSERT_EQ(qgdReadGrid(rec, t - 1, v - 1, got.data()), 1) << t << "," << v;
            for (int p = 0; p < points; ++p) {
                const float want = is_missing_point(t, v, p) ? MISSING : point_value(t, v, p);
                EXPECT_EQ(got[static_cast<std::size_t>(p)], want) << t << "," << v << "," << p;
                if (is_missing_point(t, v, p)) continue;
                lo = std::min(lo, want);
                hi = std::max(hi, want);
            }
        }
        EXPECT_EQ(rec->MinVal[v - 1], lo) << v;
        EXPECT_EQ(rec->MaxVal[v - 1], hi) << v;
    }
}

// The Quarvo numbers have no place in the tagged header.
TEST_F(FortranFile, QuarvoNumbersStayInMemory) {
    int file = -1, grid = -1;
    ASSERT_EQ(qgdGetQuarvogrid(rec, 0, 0, &file, &grid), 1);
    EXPECT_EQ(file, 0);
    EXPECT_EQ(grid, 0);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    g_path = argv[1];
    return RUN_ALL_TESTS();
}
