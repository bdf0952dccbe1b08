// atmora dump: values, selection, clean data output and failures.
#include "cli_harness.h"

namespace cli_test {
namespace {

// Every value of every readable kind of file, compared point by point with
// what the library reads (and, for byte-built files, with the bytes' meaning).
TEST(CliDump, CsvHoldsEveryStoredValueInRowMajorOrder) {
    for (const GoodFile &g : Files::get().good()) {
        SCOPED_TRACE(g.name);
        const std::string p = Files::get().path(g.name);
        const Opened o = open_and_read(p);
        ASSERT_TRUE(o.ok);
        const ToolRun r = atmora({"dump", p, "--format", "csv"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(lines(r.out).at(0), "step,date,time,variable,name,level,row,column,value");
        const std::vector<CsvPoint> pts = parse_csv(r.out);
        std::size_t want_points = 0;
        for (int v = 0; v < kVars; ++v)
            want_points += static_cast<std::size_t>(kTimes * kRows * kCols * o.rec.Nl[v]);
        ASSERT_EQ(pts.size(), want_points);
        const bool built = g.name.rfind("built", 0) == 0;
        for (const CsvPoint &pt : pts) {
            const std::vector<float> &grid = o.grids.at(static_cast<std::size_t>(pt.t - 1))
                                                 .at(static_cast<std::size_t>(pt.v - 1));
            const std::size_t index = static_cast<std::size_t>(
                ((pt.level - 1) * kRows + (pt.row - 1)) * kCols + (pt.col - 1));
            ASSERT_TRUE(same_value(pt.value, grid.at(index)))
                << "step " << pt.t << " var " << pt.v << " level " << pt.level << " row " << pt.row
                << " col " << pt.col;
            if (built) {
                const std::vector<float> want =
                    expected_values(sample_grid(o.rec, pt.t - 1, pt.v - 1), kRows, kCols, g.mode);
                ASSERT_TRUE(same_value(pt.value, want.at(index)));
            }
        }
    }
}

TEST(CliDump, MissingPointsPrintAsMissing) {
    // The writer's files hold one missing point per grid (point 3).
    const std::string p = Files::get().path("writer2.qgd");
    const ToolRun r = atmora({"dump", p, "--format", "csv", "--time", "1", "--var", "1"});
    ASSERT_EQ(r.status, 0);
    int missing = 0;
    for (const CsvPoint &pt : parse_csv(r.out))
        if (pt.value == "MISSING") {
            ++missing;
            EXPECT_EQ(pt.level, 1);
            EXPECT_EQ(pt.row, 1);
            EXPECT_EQ(pt.col, 4);
        }
    EXPECT_EQ(missing, 1);
}

TEST(CliDump, TextShowsOneChosenLevelAsRowsOfValues) {
    const std::string p = Files::get().path("writer4.qgd");
    const Opened o = open_and_read(p);
    ASSERT_TRUE(o.ok);
    // Variable 2 by name and by number; step 2; level 3 of 3.
    for (const char *var : {"V2", "2"}) {
        SCOPED_TRACE(var);
        const ToolRun r = atmora({"dump", p, "--time", "2", "--var", var, "--level", "3"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(1 + kRows));
        EXPECT_EQ(out[0], "# step 2 (24001 1:30:00), variable 2 V2 [U2], level 3 of 3");
        const std::vector<float> &grid = o.grids[1][1];
        for (int row = 0; row < kRows; ++row) {
            std::istringstream in(out[static_cast<std::size_t>(1 + row)]);
            std::string cell;
            int col = 0;
            while (in >> cell) {
                ASSERT_LT(col, kCols);
                EXPECT_TRUE(same_value(
                    cell, grid[static_cast<std::size_t>((2 * kRows + row) * kCols + col)]));
                ++col;
            }
            EXPECT_EQ(col, kCols);
        }
    }
}

TEST(CliDump, LevelsPastAVariablesTopAreSkipped) {
    // Level 3 exists only for variable 2 in the writer's files.
    const ToolRun r = atmora({"dump", Files::get().path("writer1.qgd"), "--level", "3"});
    ASSERT_EQ(r.status, 0);
    int headers = 0;
    for (const std::string &line : lines(r.out))
        if (line.rfind("# ", 0) == 0) {
            ++headers;
            EXPECT_NE(line.find("variable 2 V2 [U2], level 3 of 3"), std::string::npos) << line;
        }
    EXPECT_EQ(headers, kTimes);
}

// Files whose opening makes the library print: the messages go to standard
// error, the data output holds nothing but data.
TEST(CliDump, LibraryMessagesStayOutOfTheData) {
    struct Case {
        const char *name, *message;
    } cases[] = {
        {"noisy.qgd", "Unknown tag: 4000  length=12"},
        {"invalid.qgd", "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = Files::get().path(c.name);
        const ToolRun r = atmora({"dump", p, "--format", "csv", "--time", "3", "--var", "2"});
        ASSERT_EQ(r.status, 0);
        const std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(1 + kRows * kCols * kLevels));
        for (std::size_t i = 1; i < out.size(); ++i)
            ASSERT_EQ(out[i].rfind("3,24001,23000,2,V2,", 0), 0u) << out[i];
        EXPECT_EQ(r.err, p + ": " + c.message + "\n");
    }
}

TEST(CliDump, RefusesSelectionsTheFileDoesNotHave) {
    const std::string p = Files::get().path("writer1.qgd");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--time", "4"}, ": no time step 4 (the file has 3)"},
        {{"--var", "T"}, ": no variable 'T' (the file has 2)"},
        {{"--var", "3"}, ": no variable '3' (the file has 2)"},
        {{"--var", "1", "--level", "3"}, ": no level 3 (at most 2)"},
        {{"--level", "4"}, ": no level 4 (at most 3)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"dump", p};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.err);
        const ToolRun r = atmora(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "atmora: " + p + c.err + "\n");
    }
}

TEST(CliDump, FailsOnUnreadableFilesAndGrids) {
    const Files &f = Files::get();
    const std::string absent = f.path("absent.qgd"), corrupt = f.path("corrupt.qgd"),
                      truncated = f.path("truncated.qgd");
    ToolRun r = atmora({"dump", absent});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "atmora: " + absent + ": cannot open: No such file or directory\n");

    r = atmora({"dump", corrupt});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "atmora: " + corrupt +
                         ": unreadable header: Error while reading header, premature EOF\n");

    // The last grid is cut short; what comes before it is still printed.
    r = atmora({"dump", truncated, "--format", "csv", "--time", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out).size(), static_cast<std::size_t>(1 + kRows * kCols * kLevels));
    EXPECT_EQ(r.err, "atmora: " + truncated +
                         ": cannot read step 3 variable 2 V2: Error in qgdReadCompressedGrid: "
                         "read failed, bad file?\n");
}

}  // namespace
}  // namespace cli_test
