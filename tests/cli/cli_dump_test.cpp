// atmora dump: values, selection, clean data output and failures.
#include <algorithm>
#include <set>
#include <tuple>

#include "cli_harness.h"
#ifdef ATMORA_WITH_CF
#include "qgd_cf.h"
#endif

namespace cli_test {
namespace {

// One level of the text form, split into its header lines, the column
// coordinates, and each row's coordinate and cells.
struct TextLevel {
    // Both lines are kept whole, as printed; only the column line and the rows after it are split
    // into words.
    std::string header, axes;
    std::vector<std::string> columns, rows;
    // cells[i] belongs to rows[i]. text_level adds to both for each row line, so a size check on
    // one of them covers the other.
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> table;  // the column line and the rows, as printed
};

// Parses the one level that starts at line `first`: two header lines, the column line, then a line
// per row. With fewer than three lines left it returns an empty TextLevel, which the tests notice
// through their ASSERT on the number of rows, cells or columns before they index into it.
TextLevel text_level(const std::vector<std::string> &out, std::size_t first = 0) {
    TextLevel t;
    if (out.size() < first + 3) return t;
    t.header = out[first];
    t.axes = out[first + 1];
    std::istringstream head(out[first + 2]);
    std::string cell;
    head >> cell;  // the '#' over the row coordinates
    while (head >> cell) t.columns.push_back(cell);
    t.table.push_back(out[first + 2]);
    // An empty line ends the level, so from output that holds several levels only the one at
    // `first` is taken.
    for (std::size_t i = first + 3; i < out.size() && !out[i].empty(); ++i) {
        t.table.push_back(out[i]);
        std::istringstream in(out[i]);
        in >> cell;
        t.rows.push_back(cell);
        // The list is added before any value is read, so a row with a coordinate but no values
        // still gets its own, empty, entry.
        t.cells.emplace_back();
        while (in >> cell) t.cells.back().push_back(cell);
    }
    return t;
}

// Every value of every readable kind of file, compared point by point with
// what the library reads (and, for byte-built files, with the bytes' meaning).
TEST(CliDump, CsvHoldsEveryStoredValueInRowMajorOrder) {
    for (const GoodFile &g : Files::get().good()) {
        SCOPED_TRACE(g.name);
        const std::string p = Files::get().path(g.name);
        // The expected values come from reading the file directly through the library: o.rec is
        // its header, and o.grids[step][variable] holds the decoded values, both indices from 0.
        const Opened o = open_and_read(p);
        ASSERT_TRUE(o.ok);
        const ToolRun r = atmora({"dump", p, "--format", "csv"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Every fixture is on a latitude/longitude grid with levels equally spaced in km.
        ASSERT_EQ(lines(r.out).at(0),
                  "step,time,variable,level,height_km,row,column,latitude,longitude,value");
        const std::vector<CsvPoint> pts = parse_csv(r.out, o.rec);
        // Variables may differ in their number of levels, so the count is summed per variable.
        // With two levels for V1 and three for V2 it is kTimes * kRows * kCols * 5.
        std::size_t want_points = 0;
        for (int v = 0; v < kVars; ++v)
            want_points += static_cast<std::size_t>(kTimes * kRows * kCols * o.rec.Nl[v]);
        ASSERT_EQ(pts.size(), want_points);
        const bool built = g.name.rfind("built", 0) == 0;
        for (const CsvPoint &pt : pts) {
            // The CSV counts steps, variables, levels, rows and columns from 1 and the library's
            // arrays count from 0, hence each -1 here and below. at() turns a number out of range
            // into an exception instead of a stray read.
            const std::vector<float> &grid = o.grids.at(static_cast<std::size_t>(pt.t - 1))
                                                 .at(static_cast<std::size_t>(pt.v - 1));
            // Within a grid the column runs fastest, then the row, then the level. Level 1, row 1,
            // column 4 is index 3; level 2, row 1, column 1 is index kRows * kCols.
            const std::size_t index = static_cast<std::size_t>(
                ((pt.level - 1) * kRows + (pt.row - 1)) * kCols + (pt.col - 1));
            const qgdstruct &d = o.rec;
            // LowLev moves a variable's first level up the file's vertical grid, so it is added
            // before scaling by the level spacing. For example, a bottom of 0 km, a spacing of 0.5
            // km and LowLev 0 put level 3 at 0 + 0.5 * 2 = 1 km.
            const double height = d.VertArgs[0] + d.VertArgs[1] * (d.LowLev[pt.v - 1] + pt.level - 1);
            ASSERT_NEAR(std::stod(pt.cells.at("height_km")), height, 1e-6);
            // Row 1 lies at ProjArgs[0] and latitude falls from there by ProjArgs[2] a row, while
            // longitude below grows by ProjArgs[3] a column.
            ASSERT_NEAR(std::stod(pt.cells.at("latitude")), d.ProjArgs[0] - d.ProjArgs[2] * (pt.row - 1),
                        1e-6);
            ASSERT_NEAR(std::stod(pt.cells.at("longitude")),
                        d.ProjArgs[1] + d.ProjArgs[3] * (pt.col - 1), 1e-6);
            ASSERT_EQ(pt.cells.at("time"), iso_instant_of(d.DateStamp[pt.t - 1], d.TimeStamp[pt.t - 1]));
            // A missing point is an empty cell in CSV, hence the empty third argument.
            ASSERT_TRUE(same_value(pt.value, grid.at(index), ""))
                << "step " << pt.t << " var " << pt.v << " level " << pt.level << " row " << pt.row
                << " col " << pt.col;
            if (built) {
                // The check above would also pass if the library itself decoded a file wrongly,
                // since the tool reads through it too. For files built byte by byte the values are
                // therefore worked out a second time, from the sample grid and the file's storage
                // mode.
                const std::vector<float> want =
                    expected_values(sample_grid(o.rec, pt.t - 1, pt.v - 1), kRows, kCols, g.mode);
                ASSERT_TRUE(same_value(pt.value, want.at(index), ""));
            }
        }
    }
}

TEST(CliDump, MissingPointsAreEmptyInCsvAndMissingInTextUnlessChosen) {
    // The writer's files hold one missing point per grid (point 3).
    const std::string p = Files::get().path("writer2.qgd");
    const Opened o = open_and_read(p);
    struct Case {
        std::vector<std::string> options;
        std::string missing;
    } cases[] = {
        {{"--format", "csv"}, ""},
        {{"--format", "csv", "--missing", "NA"}, "NA"},
    };
    // The default and a chosen marker take the same path; c.missing is the exact cell text to look
    // for in each run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        std::vector<std::string> args{"dump", p, "--time", "1", "--var", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun r = atmora(args);
        ASSERT_EQ(r.status, 0);
        // The count is needed beside the position checks: with no match at all the checks inside
        // the loop would not run, and the test would pass on output that had lost the marker.
        int missing = 0;
        for (const CsvPoint &pt : parse_csv(r.out, o.rec))
            if (pt.value == c.missing) {
                ++missing;
                EXPECT_EQ(pt.level, 1);
                EXPECT_EQ(pt.row, 1);
                EXPECT_EQ(pt.col, 4);
            }
        EXPECT_EQ(missing, 1);
    }
    // MISSING is what the text form prints when no --missing is given, so that round adds no
    // option. The other round passes -999, which also shows that an option value may begin with a
    // minus sign.
    for (const char *text : {"MISSING", "-999"}) {
        std::vector<std::string> args{"dump", p, "--time", "1", "--var", "1", "--level", "1"};
        if (std::string(text) != "MISSING") args.insert(args.end(), {"--missing", text});
        const ToolRun r = atmora(args);
        ASSERT_EQ(r.status, 0);
        const TextLevel level = text_level(lines(r.out));
        ASSERT_EQ(level.cells.size(), static_cast<std::size_t>(kRows));
        // Column 4 of row 1, counted from 0; the same point as in the CSV runs above.
        EXPECT_EQ(level.cells[0].at(3), text);
    }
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
        // Two header lines, the column line and the rows, and nothing else: one step, one variable
        // and one level make a single block.
        ASSERT_EQ(out.size(), static_cast<std::size_t>(3 + kRows));
        const TextLevel level = text_level(out);
        EXPECT_EQ(level.header,
                  "# step 2 (2024-01-01 01:30, 24001 1:30:00), variable 2 V2 [U2], level 3 of 3 "
                  "(height 1 km)");
        // Step 2 of variable 2, both counted from 0 here. The grid holds all three levels, so
        // level 3 begins after 2 * kRows rows, which is the offset used in the comparison below.
        const std::vector<float> &grid = o.grids[1][1];
        ASSERT_EQ(level.cells.size(), static_cast<std::size_t>(kRows));
        for (int row = 0; row < kRows; ++row) {
            const std::vector<std::string> &cells = level.cells[static_cast<std::size_t>(row)];
            ASSERT_EQ(cells.size(), static_cast<std::size_t>(kCols));
            for (int col = 0; col < kCols; ++col)
                EXPECT_TRUE(
                    same_value(cells[static_cast<std::size_t>(col)],
                               grid[static_cast<std::size_t>((2 * kRows + row) * kCols + col)]));
        }
    }
}

// Text columns line up, and --precision rounds to that many significant digits.
TEST(CliDump, TextColumnsAlignAndPrecisionRounds) {
    const std::string p = Files::get().path("writer4.qgd");
    const Opened o = open_and_read(p);
    // 0 stands for a run without --precision, where the printed cell must still match the stored
    // float; 3 is passed on as the number of digits.
    for (int digits : {0, 3}) {
        SCOPED_TRACE(digits);
        std::vector<std::string> args{"dump", p, "--time", "1", "--var", "2", "--level", "1"};
        if (digits) args.insert(args.end(), {"--precision", std::to_string(digits)});
        const ToolRun r = atmora(args);
        ASSERT_EQ(r.status, 0);
        // Alignment is checked through line lengths: each line of the table, the column line
        // included, must be as long as the first one.
        const TextLevel level = text_level(lines(r.out));
        ASSERT_EQ(level.cells.size(), static_cast<std::size_t>(kRows));
        // The column coordinates line up with the values under them.
        for (const std::string &line : level.table)
            EXPECT_EQ(line.size(), level.table[0].size()) << line;
        for (int row = 0; row < kRows; ++row) {
            const std::vector<std::string> &cells = level.cells[static_cast<std::size_t>(row)];
            ASSERT_EQ(cells.size(), static_cast<std::size_t>(kCols));
            for (int col = 0; col < kCols; ++col) {
                const std::string &cell = cells[static_cast<std::size_t>(col)];
                // Level 1 is the start of the grid, so no level offset is needed.
                const float want = o.grids[0][1][static_cast<std::size_t>(row * kCols + col)];
                if (digits == 0) {
                    EXPECT_TRUE(same_value(cell, want));
                } else if (want < MISSING) {
                    // Missing points are left out because their cells hold a word and not a
                    // rounded number. For the rest, %.3g is the reference: 12.345 becomes 12.3,
                    // and 1234.5 becomes 1.23e+03.
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%.3g", static_cast<double>(want));
                    EXPECT_EQ(cell, buf);
                }
            }
        }
    }
}

#ifdef ATMORA_WITH_CF
// Each row and column is labelled with its grid axis value, and the axes are
// named with their units; on projected grids, whose latitude and longitude
// vary per point, the header sends the reader to CSV for them.
TEST(CliDump, TextLabelsRowsAndColumnsWithTheGridAxes) {
    struct Case {
        const char *name;
        int projection;
        // Copied into the leading entries of ProjArgs; how many there are, and what each one
        // means, depends on the projection.
        std::vector<float> args;
        std::string axes;
    } cases[] = {
        {"latitude/longitude",
         1,
         {61.0625f, -10.4375f, 0.5f, 0.0625f},
         "# rows: latitude (degrees_north), columns: longitude (degrees_east)"},
        {"lambert conformal",
         2,
         {30, 60, 2.5f, 3.5f, -100, 13.1234f},
         "# rows: projection_y_coordinate (m), columns: projection_x_coordinate (m); "
         "--format csv gives each point's latitude and longitude"},
        {"rotated pole",
         4,
         {5.375f, -5.125f, 0.125f, 0.0625f, 50, 10, 0},
         "# rows: grid_latitude (degrees), columns: grid_longitude (degrees); "
         "--format csv gives each point's latitude and longitude"},
        {"no earth location",
         0,
         {1234.5f, 20.25f, 10.125f, 5.5f},
         "# rows: grid y coordinate, columns: grid x coordinate"},
    };
    // Axis values of up to 8 significant digits: labels must not round them.
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One step, one variable and two levels, so that --level 2 below leaves a single level to
        // parse.
        qgdstruct rec = small_record(1, 1, kRows, kCols, 2);
        rec.Projection = c.projection;
        for (std::size_t i = 0; i < c.args.size(); ++i) rec.ProjArgs[i] = c.args[i];
        const std::string p = dir.path("grid.qgd");
        write_file(p, tagged_file(rec));
        std::vector<double> y(kRows), x(kCols);
        char message[256] = "";
        // The expected labels come from the library's own axis computation on the same record. It
        // returns 1 on success and otherwise leaves the reason in `message`.
        ASSERT_EQ(qgdComputeGridAxes(&rec, y.data(), x.data(), message, sizeof message), 1)
            << message;
        // --precision applies to the values and must not reach the axis labels: at four digits
        // 61.0625 would shrink to 61.06 and fail the comparison below.
        const ToolRun r = atmora({"dump", p, "--level", "2", "--precision", "4"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const TextLevel level = text_level(lines(r.out));
        EXPECT_EQ(level.axes, c.axes);
        ASSERT_EQ(level.columns.size(), x.size());
        ASSERT_EQ(level.rows.size(), y.size());
        // The tolerance is relative, with a floor of 1e-7 for values below 1. For 61.0625 it is
        // about 6.1e-6, far under the 0.0025 that rounding to four digits would cost.
        const auto near = [](const std::string &label, double want) {
            return std::fabs(std::stod(label) - want) <= 1e-7 * std::max(1.0, std::fabs(want));
        };
        for (std::size_t col = 0; col < x.size(); ++col)
            EXPECT_TRUE(near(level.columns[col], x[col])) << level.columns[col] << " vs " << x[col];
        for (std::size_t row = 0; row < y.size(); ++row) {
            EXPECT_TRUE(near(level.rows[row], y[row])) << level.rows[row] << " vs " << y[row];
            EXPECT_EQ(level.cells[row].size(), x.size());
        }
        for (const std::string &line : level.table)
            EXPECT_EQ(line.size(), level.table[0].size()) << line;
    }
}
#endif

// pandas reads the CSV as it is: missing points become NaN, coordinates numbers.
TEST(CliDump, PandasReadsTheCsv) {
    const std::string p = Files::get().path("writer2.qgd");
    const Opened o = open_and_read(p);
    TempDir dir;
    const std::string csv = dir.path("dump.csv");
    const ToolRun r = atmora({"dump", p, "--format", "csv"});
    ASSERT_EQ(r.status, 0);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(csv) << r.out;
    // Prints the number of rows, the number of NaN values, the types of two columns and the count
    // of present values per variable. A cell that pandas could not take as a number would keep the
    // value column from being float64.
    const char *script =
        "import sys\n"
        "try:\n"
        "    import pandas\n"
        "except ImportError:\n"
        "    print('no pandas'); sys.exit(0)\n"
        "d = pandas.read_csv(sys.argv[1])\n"
        "print(len(d), int(d['value'].isna().sum()), d['latitude'].dtype, d['value'].dtype,\n"
        "      d.groupby('variable')['value'].count().to_dict())\n";
    // With -c, sys.argv[0] is "-c" itself, so the CSV path arrives as sys.argv[1].
    const ToolRun py = run_program("/usr/bin/python3", {"-c", script, csv});
    if (py.status != 0 || py.out == "no pandas\n") GTEST_SKIP() << "no pandas: " << py.err;
    long long points = 0, missing = 0;
    std::map<std::string, long long> present;
    for (int t = 0; t < kTimes; ++t)
        for (int v = 0; v < kVars; ++v)
            for (float x : o.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)]) {
                ++points;
                // The library marks a missing point with a value of MISSING or more, so this is a
                // comparison and not a test for equality.
                if (x >= MISSING)
                    ++missing;
                else
                    ++present[printed("V%d", v + 1)];
            }
    // count() leaves out NaN, so its numbers are those of `present`, and groupby sorts its keys,
    // which puts V1 before V2.
    EXPECT_EQ(py.out, printed("%lld %lld float64 float64 {'V1': %lld, 'V2': %lld}\n", points,
                              missing, present["V1"], present["V2"]));
}

TEST(CliDump, LevelsPastAVariablesTopAreSkipped) {
    // Level 3 exists only for variable 2 in the writer's files.
    const std::string p = Files::get().path("writer1.qgd");
    // A level that only some of the variables have is not an error: the run succeeds, and the
    // variable without it is named in a note.
    const ToolRun r = atmora({"dump", p, "--level", "3"});
    ASSERT_EQ(r.status, 0);
    int headers = 0;
    for (const std::string &line : lines(r.out))
        if (line.rfind("# step ", 0) == 0) {
            ++headers;
            EXPECT_NE(line.find("variable 2 V2 [U2], level 3 of 3"), std::string::npos) << line;
        }
    // One block per step, all of variable 2. The note below is expected once, although V1 is
    // skipped in each of the steps.
    EXPECT_EQ(headers, kTimes);
    EXPECT_EQ(r.err, "atmora: note: " + p +
                         ": --level: skipping V1 (2 levels), which has fewer levels\n");
}

TEST(CliDump, ListsAndRangesChooseStepsVariablesAndLevels) {
    const std::string p = Files::get().path("writer1.qgd");
    const Opened o = open_and_read(p);
    struct Case {
        std::string time, var, level;
        std::set<std::tuple<int, int, int>> want;  // (step, variable, level)
    } cases[] = {
        {"1,3", "V2", "2-3", {{1, 2, 2}, {1, 2, 3}, {3, 2, 2}, {3, 2, 3}}},
        {"2-3", "2,V1", "1", {{2, 1, 1}, {2, 2, 1}, {3, 1, 1}, {3, 2, 1}}},
        {"3,1-1", "1", "2,1", {{1, 1, 1}, {1, 1, 2}, {3, 1, 1}, {3, 1, 2}}},
    };
    // The cases mix names with numbers, lists with ranges, a range of one step (1-1) and lists out
    // of order.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time + " " + c.var + " " + c.level);
        const ToolRun r = atmora({"dump", p, "--format", "csv", "--time", c.time, "--var", c.var,
                                  "--level", c.level});
        ASSERT_EQ(r.status, 0) << r.err;
        // The set folds the kRows * kCols points of a level into one triple. It shows which levels
        // were printed, whatever their order.
        std::set<std::tuple<int, int, int>> got;
        for (const CsvPoint &pt : parse_csv(r.out, o.rec)) got.insert({pt.t, pt.v, pt.level});
        EXPECT_EQ(got, c.want);
    }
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
        // A single grid is chosen, so that each data line must begin with the same step, time and
        // variable.
        const ToolRun r = atmora({"dump", p, "--format", "csv", "--time", "3", "--var", "2"});
        ASSERT_EQ(r.status, 0);
        const std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(1 + kRows * kCols * kLevels));
        // Starts at 1 to pass over the line of column names.
        for (std::size_t i = 1; i < out.size(); ++i)
            ASSERT_EQ(out[i].rfind("3,2024-01-01T02:30:00,V2,", 0), 0u) << out[i];
        // The whole of standard error is compared, so the message must appear exactly once, led by
        // the file's path.
        EXPECT_EQ(r.err, p + ": " + c.message + "\n");
    }
}

TEST(CliDump, RefusesSelectionsTheFileDoesNotHave) {
    const std::string p = Files::get().path("writer1.qgd");
    // One bad item refuses the whole selection, as with 1,3 where variable 1 does exist. Names are
    // matched by case, so v2 only earns a hint. The levels allowed follow the variables chosen: 1
    // to 2 for V1 alone, 1 to 3 when both are in play.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--time", "4"}, ": --time 4: the file has steps 1 to 3"},
        {{"--time", "0"}, ": --time 0: the file has steps 1 to 3"},
        {{"--time", "2-x"}, ": --time 2-x: '2-x' is not a number or range N-M; the file has "
                            "steps 1 to 3"},
        {{"--time", "1,3-2"}, ": --time 1,3-2: '3-2' runs backwards (write 2-3); the file "
                              "has steps 1 to 3"},
        {{"--var", "T"}, ": --var T: no variable 'T'; the file has V1, V2 (1 to 2)"},
        {{"--var", "v2"}, ": --var v2: no variable 'v2'; the file has V1, V2 (1 to 2) (did you "
                          "mean V2?)"},
        {{"--var", "1,3"}, ": --var 1,3: no variable '3'; the file has V1, V2 (1 to 2)"},
        {{"--var", "1", "--level", "3"},
         ": --level 3: the variables chosen have levels 1 to 2"},
        {{"--level", "4"}, ": --level 4: the variables chosen have levels 1 to 3"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"dump", p};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.err);
        const ToolRun r = atmora(args);
        // A selection that the file cannot meet ends with status 2, a file that cannot be read
        // with status 1. Empty output shows that the selection is checked before any data is
        // printed.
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
    // The file opens but its header stops early, so the message is a different one from that for
    // an absent file.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "atmora: " + corrupt +
                         ": unreadable header: Error while reading header, premature EOF\n");

    // The last grid is cut short; what comes before it is still printed.
    r = atmora({"dump", truncated, "--format", "csv", "--time", "3"});
    EXPECT_EQ(r.status, 1);
    // The line of names and one grid of kLevels levels, which is variable 1 of step 3. The grid
    // that fails adds no partial rows.
    EXPECT_EQ(lines(r.out).size(), static_cast<std::size_t>(1 + kRows * kCols * kLevels));
    EXPECT_EQ(r.err, "atmora: " + truncated +
                         ": cannot read step 3 variable 2 V2: Error in qgdReadCompressedGrid: "
                         "read failed, bad file?\n");
}

}  // namespace
}  // namespace cli_test
