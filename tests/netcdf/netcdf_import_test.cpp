// CF netCDF files written by cdo and ncgen converted to grid files: the
// record and the values must be those the writer put there, and a file the
// format cannot hold is refused with one line and no output.
#include <algorithm>
#include <map>

#include "nc_test_support.h"

using namespace nc_test;

namespace {

// Every value of `var` as cdo prints it: steps, levels, then the points in
// the file's own order (longitude fastest).
std::vector<double> cdo_values(const std::string &file, const std::string &var) {
    // Nine significant digits identify a float uniquely, so float data read back from this text
    // equals what the file holds. The trailing 1 puts one value on each line, and -s keeps cdo's
    // own chatter out of the output that is parsed below.
    const ProgramRun r = run({"cdo", "-s", "-outputf,%.9g,1", "-selname," + var, file});
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. If cdo
    // fails, the list comes back short or empty, and the size check in expect_values_match stops
    // the comparison.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<double> out;
    for (const std::string &line : lines(r.out))
        if (!line.empty()) out.push_back(std::stod(line));
    // The order is that of the file, so for a file whose rows run south to north the first value
    // of a plane is its south-west corner.
    return out;
}

// A cdo command run into `out`.
void cdo(std::vector<std::string> args, const std::string &out) {
    // The caller's arguments end up between "cdo -s" and the output path, since cdo takes its
    // output file last. Callers therefore pass operators and inputs only.
    args.insert(args.begin(), {"cdo", "-s"});
    args.push_back(out);
    const ProgramRun r = run(args);
    // ASSERT_EQ needs a function returning void, which is why the output path is passed in and
    // nothing is handed back.
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string write_text(const TempDir &dir, const std::string &name, const std::string &text) {
    const std::string path = dir.path(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before another program is given its path.
    std::ofstream(path) << text;
    return path;
}

// Largest error of a quantised grid: the codec truncates to one step shared
// by all levels (the largest level spread over 254 or 65534 codes), after a
// bias of 0.0001.
double quantisation(int mode, double spread, double magnitude) {
    // Mode 4 holds plain floats, so there is no step to allow for; what remains is rounding, in
    // proportion to the size of the values.
    if (mode == 4) return 1e-6 * magnitude;
    // For mode 2 with a spread of 11 and values up to 12 this gives 11 / 65534 = 1.68e-4 for the
    // step, 2e-4 for the bias and 1.2e-5 for float rounding, about 3.8e-4 together. With mode 1
    // the same spread would allow about 0.0435, as 254 codes make a much coarser step.
    return spread / (mode == 1 ? 254.0 : 65534.0) * 1.0001 + 2e-4 + 1e-6 * magnitude;
}

// Grid (t, var) of the record against the file's values of that variable;
// the file's rows run south to north when `south_first`.
void expect_values_match(const qgdstruct &v, const std::vector<std::vector<float>> &grids,
                         const std::vector<std::vector<double>> &file_values, bool south_first) {
    const std::size_t plane = static_cast<std::size_t>(v.Nr * v.Nc);
    for (int t = 0; t < v.NumTimes; ++t)
        for (int var = 0; var < v.NumVars; ++var) {
            // Grids lie step by step with the variables inside each step: with two variables, step
            // 2 of variable 1 is grid 2 * 2 + 1 = 5. The file's values are kept the other way
            // round, one list per variable holding its steps in turn.
            const std::vector<float> &g = grids[static_cast<std::size_t>(t * v.NumVars + var)];
            const std::vector<double> &f = file_values[static_cast<std::size_t>(var)];
            const std::size_t nl = static_cast<std::size_t>(v.Nl[var]);
            // Checked before the pointer arithmetic below, which would run past the end of a list
            // that is too short.
            ASSERT_EQ(f.size(), static_cast<std::size_t>(v.NumTimes) * nl * plane);
            // Start of step t within this variable's list; each step takes nl planes of Nr * Nc
            // values.
            const double *grid = f.data() + static_cast<std::size_t>(t) * nl * plane;
            // The spread is the largest range found within a single level, not the range over the
            // whole grid, because that is what sets the codec's step. Levels of 0..10 and 100..104
            // give 10, not 104.
            double spread = 0, magnitude = 0;
            for (std::size_t k = 0; k < nl; ++k) {
                const auto [lo, hi] = std::minmax_element(grid + k * plane, grid + (k + 1) * plane);
                spread = std::max(spread, *hi - *lo);
                magnitude = std::max({magnitude, std::fabs(*lo), std::fabs(*hi)});
            }
            // Only the largest error of the grid is kept, so a bad grid gives one failure naming
            // its step and variable and not one for each point.
            double worst = 0;
            for (std::size_t k = 0; k < nl; ++k)
                for (int r = 0; r < v.Nr; ++r)
                    for (int c = 0; c < v.Nc; ++c) {
                        // Record rows run from north to south. With 18 rows and a file that starts
                        // in the south, record row 0 is file row 17 and record row 17 is file row
                        // 0.
                        const int fr = south_first ? v.Nr - 1 - r : r;
                        const double want =
                            grid[k * plane + static_cast<std::size_t>(fr * v.Nc + c)];
                        // Both sides keep a level's points together with the column running
                        // fastest, so only the row index differs between the two lookups.
                        const double got = g[k * plane + static_cast<std::size_t>(r * v.Nc + c)];
                        worst = std::max(worst, std::fabs(want - got));
                    }
            EXPECT_LE(worst, quantisation(v.CompressMode, spread, magnitude))
                << "step " << t << " var " << var;
        }
}

// Runs cdo to make an input, converts it with the program under test and judges the result by what
// cdo reads from that same input. No expected field values are written down; only the metadata is
// compared with literals.
class CdoFiles : public testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies can call cdo without
    // asking again.
    void SetUp() override {
        if (!have_program("cdo")) GTEST_SKIP() << "cdo is not installed";
    }
    // The converted file's record and grids.
    std::vector<std::vector<float>> convert(const std::string &nc, qgdstruct &v,
                                            std::vector<std::string> extra = {}) {
        // The name is fixed, so a second call in one test replaces the first result. The absolute
        // time axis test relies on this name to convert the file once more.
        const std::string qgd = dir_.path("out.qgd");
        std::vector<std::string> args{"convert", nc, qgd};
        // Options go after the two paths; an empty list leaves the program's defaults in force.
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramRun r = atmora(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // A clean conversion must also be a silent one: a warning on the error stream fails the
        // test even when the status is 0.
        EXPECT_EQ(r.err, "");
        return read_grids(qgd, v);
    }
    // googletest builds a new fixture object for each test, so file names may repeat between tests
    // without clashing.
    TempDir dir_;
};

// Pressure levels given in Pa must come back as hPa through the record's heights, on a global grid
// whose spacing and first row follow from its size alone.
TEST_F(CdoFiles, PressureLevelsOnALatitudeLongitudeGridOverSeveralSteps) {
    const std::string z =
        write_text(dir_, "z.txt", "zaxistype = pressure\nsize = 3\nlevels = 100000 85000 50000\n");
    const std::string nc = dir_.path("plev.nc");
    // A cdo chain works from the inside out: stdatm makes P and T on three heights, enlarge
    // spreads them over the grid, and adding topo makes the points differ from each other.
    // setzaxis then relabels the three heights as pressures, so z.txt must list as many levels as
    // stdatm is given.
    cdo({"-f", "nc4", "-settaxis,2020-01-01,00:00:00,6hour", "-duplicate,3", "-setzaxis," + z,
         "-add", "-enlarge,r36x18", "-stdatm,0,1000,5000", "-topo,r36x18"},
        nc);
    qgdstruct v;
    const auto grids = convert(nc, v);
    // Three steps of two variables make six grids.
    ASSERT_EQ(grids.size(), 6u);
    EXPECT_EQ(v.Projection, 1);
    // North latitude, west longitude, row spacing, column spacing. 18 rows over 180 degrees are 10
    // degrees apart, and with cell centres the northernmost lies at 90 - 5 = 85.
    EXPECT_EQ(std::vector<float>(v.ProjArgs, v.ProjArgs + 4), (std::vector<float>{85, 0, 10, 10}));
    EXPECT_EQ(v.Nr, 18);
    EXPECT_EQ(v.Nc, 36);
    EXPECT_EQ(v.VerticalSystem, 3);
    const float hpa[] = {1000, 850, 500};
    // This vertical system keeps heights in VertArgs, so they are turned back into pressures
    // before the comparison; the tolerance covers that trip in floats.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(height_to_pressure(v.VertArgs[k]), hpa[k], 1e-3);
    ASSERT_EQ(v.NumTimes, 3);
    for (int t = 0; t < 3; ++t) {
        // Dates are two digits of the year and three of the day: 1 January 2020 is 20 * 1000 + 1 =
        // 20001. Times are HHMMSS as a number, so six hours are 60000.
        EXPECT_EQ(v.DateStamp[t], 20001);
        EXPECT_EQ(v.TimeStamp[t], t * 60000);
    }
    ASSERT_EQ(v.NumVars, 2);
    EXPECT_STREQ(v.VarName[0], "P");
    EXPECT_STREQ(v.Units[0], "hPa");
    EXPECT_STREQ(v.VarName[1], "T");
    EXPECT_STREQ(v.Units[1], "K");
    // No --bytes was given, so this pins the default of two bytes a value.
    EXPECT_EQ(v.CompressMode, 2);
    expect_values_match(v, grids, {cdo_values(nc, "P"), cdo_values(nc, "T")}, true);
}

// Heights in metres are stored in kilometres, and the vertical system depends on whether the
// levels are evenly spaced.
TEST_F(CdoFiles, HeightLevelsBecomeKilometres) {
    struct Case {
        const char *levels;
        int system;
        std::vector<float> args;
    };
    // 0, 1 and 5 km are uneven, so system 2 lists each height. 0.5, 1.5 and 2.5 km are even, so
    // system 1 keeps just the lowest height and the increment, 0.5 and 1.
    const Case cases[] = {{"0,1000,5000", 2, {0, 1, 5}}, {"500,1500,2500", 1, {0.5f, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.levels);
        const std::string nc = dir_.path("height.nc");
        cdo({"-f", "nc4", "-settaxis,2001-03-04,12:00:00,1hour", "-duplicate,2", "-enlarge,r20x10",
             std::string("-stdatm,") + c.levels},
            nc);
        qgdstruct v;
        const auto grids = convert(nc, v);
        EXPECT_EQ(v.VerticalSystem, c.system);
        // Only the arguments the case names are compared, three for the uneven levels and two for
        // the even ones.
        for (std::size_t k = 0; k < c.args.size(); ++k) EXPECT_FLOAT_EQ(v.VertArgs[k], c.args[k]);
        // 4 March 2001 is day 31 + 28 + 4 = 63 of year 01; as a number 01063 loses its leading
        // zero. The second step is one hour after 12:00, hence 130000.
        EXPECT_EQ(v.DateStamp[1], 1063);
        EXPECT_EQ(v.TimeStamp[1], 130000);
        expect_values_match(v, grids, {cdo_values(nc, "P"), cdo_values(nc, "T")}, true);
    }
}

// The two-digit year wraps from 99 to 00 between the first and second step, so the stamps fall
// from 99365 to 1 while time moves on.
TEST_F(CdoFiles, SurfaceFieldsAcrossTheCenturyAndOneVariableAsFloats) {
    const std::string nc = dir_.path("topo.nc");
    // Six-hour steps from 18:00 on 31 December give 18:00, then 00:00 and 06:00 on 1 January 2000.
    // This input is a classic netCDF file, where most of the others here are netCDF-4.
    cdo({"-f", "nc", "-settaxis,1999-12-31,18:00:00,6hour", "-duplicate,3", "-setname,orog",
         "-topo,r24x12"},
        nc);
    qgdstruct v;
    const auto grids = convert(nc, v, {"--bytes", "4", "--var", "orog"});
    ASSERT_EQ(v.NumVars, 1);
    EXPECT_STREQ(v.VarName[0], "orog");
    EXPECT_EQ(v.CompressMode, 4);
    // A field without a level dimension is held as a single level in vertical system 0.
    EXPECT_EQ(v.VerticalSystem, 0);
    EXPECT_EQ(v.Nl[0], 1);
    EXPECT_EQ(std::vector<int>(v.DateStamp, v.DateStamp + 3), (std::vector<int>{99365, 1, 1}));
    EXPECT_EQ(std::vector<int>(v.TimeStamp, v.TimeStamp + 3), (std::vector<int>{180000, 0, 60000}));
    expect_values_match(v, grids, {cdo_values(nc, "orog")}, true);  // floats: exact
}

// What `cdo -a` writes: the time axis as "day as %Y%m%d.%f"; cdo itself
// says which instants those are.
TEST_F(CdoFiles, AnAbsoluteTimeAxisGivesTheInstantsCdoReads) {
    const std::string nc = dir_.path("abs.nc"), back = dir_.path("back.nc");
    // Nine-hour steps from 18:00 on 28 February give 03:00, 12:00 and 21:00 on the 29th. 28
    // February is day 31 + 28 = 59, so the leap day is day 60.
    cdo({"-f", "nc4", "-a", "-settaxis,2020-02-28,18:00:00,9hour", "-duplicate,4", "-setname,orog",
         "-topo,r24x12"},
        nc);
    const ProgramRun head = run({"ncdump", "-h", nc});
    // A precondition, not a result: if cdo wrote a relative axis here, the test would pass without
    // touching the absolute form.
    ASSERT_TRUE(contains(head.out, "time:units = \"day as %Y%m%d.%f\"")) << head.out;
    qgdstruct v;
    const auto grids = convert(nc, v, {"--bytes", "4"});
    ASSERT_EQ(v.NumTimes, 4);
    // 2020 is a leap year: three steps fall on 29 February.
    EXPECT_EQ(std::vector<int>(v.DateStamp, v.DateStamp + 4),
              (std::vector<int>{20059, 20060, 20060, 20060}));
    EXPECT_EQ(std::vector<int>(v.TimeStamp, v.TimeStamp + 4),
              (std::vector<int>{180000, 30000, 120000, 210000}));
    // Takes the file that convert() left at out.qgd, so it has to come after that call.
    ASSERT_EQ(atmora({"convert", dir_.path("out.qgd"), back}).status, 0);
    auto stamps = [](const std::string &file) {
        const ProgramRun r = run({"cdo", "-s", "showtimestamp", file});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // cdo prints the instants of both files as text, which compares the times apart from the units
    // each file counts them in.
    EXPECT_EQ(stamps(back), stamps(nc));
    expect_values_match(v, grids, {cdo_values(nc, "orog")}, true);
}

// cdo's topo has no time axis: one step at the date given, refused without one.
TEST_F(CdoFiles, AFieldWithoutATimeAxisTakesTheDateGiven) {
    const std::string nc = dir_.path("topo.nc");
    // With a single operator, cdo takes its name without a leading dash.
    cdo({"-f", "nc", "topo,r36x18"}, nc);
    const ProgramRun refused = atmora({"convert", nc, dir_.path("no.qgd")});
    EXPECT_EQ(refused.status, 1);
    // The refusal has to name the variable and show the option that would help, as the user cannot
    // guess either from the status.
    EXPECT_TRUE(contains(refused.err, "variable topo has no time axis")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "--date YYYY-MM-DD[THH:MM]")) << refused.err;
    qgdstruct v;
    // The date carries no time of day, which stands for midnight: TimeStamp is 0 below.
    const auto grids = convert(nc, v, {"--date", "1999-12-31", "--bytes", "4"});
    ASSERT_EQ(v.NumTimes, 1);
    EXPECT_EQ(v.DateStamp[0], 99365);
    EXPECT_EQ(v.TimeStamp[0], 0);
    EXPECT_EQ(v.Nr, 18);
    EXPECT_EQ(v.Nc, 36);
    expect_values_match(v, grids, {cdo_values(nc, "topo")}, true);
}

// nc -> qgd -> nc: the coordinates, levels and times come back exactly.
TEST_F(CdoFiles, CoordinatesSurviveTheRoundTripExactly) {
    const std::string z =
        write_text(dir_, "z.txt", "zaxistype = pressure\nsize = 2\nlevels = 92500 30000\n");
    const std::string nc = dir_.path("in.nc"), qgd = dir_.path("mid.qgd"),
                      back = dir_.path("back.nc");
    // Daily steps from 28 February 2024 cross a leap day as well: the 28th, the 29th and 1 March.
    cdo({"-f", "nc4", "-settaxis,2024-02-28,00:00:00,1day", "-duplicate,3", "-setzaxis," + z,
         "-enlarge,r45x30", "-stdatm,0,1000"},
        nc);
    ASSERT_EQ(atmora({"convert", nc, qgd}).status, 0);
    ASSERT_EQ(atmora({"convert", qgd, back}).status, 0);
    auto show = [](const std::string &op, const std::string &file) {
        const ProgramRun r = run({"cdo", "-s", op, "-selname,T", file});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(show("showtimestamp", nc), show("showtimestamp", back));
    // The export writes pressure levels in hPa while the input has them in Pa, so the two texts
    // differ by a factor of 100 and each is held against its own literal.
    EXPECT_EQ(show("showlevel", back), " 925 300\n");
    EXPECT_EQ(show("showlevel", nc), " 92500 30000\n");
    // The same latitudes and longitudes, north first in the grid file's export.
    auto values = [](const std::string &file, const std::string &var) {
        // Seventeen significant digits for floats and for doubles show a coordinate in full, so a
        // difference in the last bit is not rounded away.
        const ProgramRun r = run({"ncdump", "-v", var, "-p", "17,17", file});
        // The header must be cut off first: its dimension line "lat = 30 ;" would otherwise be
        // found before the data of the same name.
        const std::string tail = r.out.substr(r.out.find("data:"));
        // Skips the name and the two characters " =", leaving the numbers up to the semicolon that
        // ends the list.
        std::string data = tail.substr(tail.find(var + " =") + var.size() + 2);
        data = data.substr(0, data.find(';'));
        // The stream reads numbers separated by white space and would stop at the first comma.
        std::replace(data.begin(), data.end(), ',', ' ');
        std::istringstream in(data);
        std::vector<double> out;
        for (double x; in >> x;) out.push_back(x);
        // The two files run their rows in opposite directions; sorting compares the coordinates
        // themselves and leaves the order out.
        std::sort(out.begin(), out.end());
        return out;
    };
    // Placed after the cdo comparisons so that those are still made on a machine without ncdump.
    // The lambda above is not called until below.
    if (!have_program("ncdump")) GTEST_SKIP() << "ncdump is not installed";
    EXPECT_EQ(values(nc, "lat"), values(back, "lat"));
    EXPECT_EQ(values(nc, "lon"), values(back, "lon"));
    // Guards the two comparisons above: two empty lists would be equal too.
    EXPECT_EQ(values(nc, "lat").size(), 30u);
}

// CDL text without the named variables (their declarations, attributes and data).
std::string without_variables(const std::string &cdl, const std::vector<std::string> &names) {
    // The position is that of the newline before "data:", so the header part ends without one. The
    // text must have a data section, or the substr calls below throw.
    const std::string::size_type split = cdl.find("\ndata:\n");
    std::istringstream head(cdl.substr(0, split));
    std::string out;
    for (std::string line; std::getline(head, line);) {
        // A blank line gives npos, which min turns into the line's length; substr then returns an
        // empty string and does not throw.
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        // A line goes if it declares the 1-D double, such as "double y(y)", or sets one of its
        // attributes, such as "y:units". A field like "lat(y, x)" matches neither form, and the
        // dimensions themselves stay.
        bool drop = false;
        for (const std::string &n : names)
            drop = drop || trimmed.rfind("double " + n + "(" + n + ")", 0) == 0 ||
                   trimmed.rfind(n + ":", 0) == 0;
        if (!drop) out += line + "\n";
    }
    std::string data = cdl.substr(split);
    for (const std::string &n : names) {
        // The leading newline and blank tie the match to the start of an entry, so the name is not
        // found in the middle of a longer one or among values.
        const std::string::size_type at = data.find("\n " + n + " = ");
        // Removes from the newline before the name up to and including its semicolon, so a list
        // that runs over several lines goes as a whole. For a match at 10 with the semicolon at
        // 25, 16 characters are erased.
        if (at != std::string::npos) data.erase(at, data.find(';', at) - at + 1);
    }
    // The newline at the front of the data part is dropped because the last header line kept
    // already ends in one.
    return out + data.substr(1);
}

// Our own export made curvilinear by cdo and stripped of its 1-D axes: the
// grid comes back from the latitudes and longitudes alone, with the
// projection arguments it had.
TEST_F(CdoFiles, ACurvilinearGridWithoutAxesGivesBackItsProjection) {
    NEED_PROGRAM("ncgen");
    NEED_PROGRAM("ncdump");
    struct Case {
        int projection;
        std::vector<float> args;
        std::vector<std::string> axes;  // the grid's dimensions (y, x), and its 1-D axes
    };
    // cdo writes a latitude-longitude grid made curvilinear without 1-D axes.
    const Case cases[] = {
        {1, {60.0f, -10.0f, 0.5f, 0.25f}, {"y", "x"}},
        {2, {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f}, {"y", "x"}},
        {3, {90.0f, -105.0f, -20.0f, 2.0f, 40.0f}, {"y", "x"}},
        {3, {45.0f, 10.0f, 1.5f, 2.0f, 10.0f}, {"y", "x"}},
        {4, {2.0f, -3.0f, 0.25f, 0.5f, -35.0f, 150.0f, 20.0f}, {"rlat", "rlon"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.projection);
        const std::string a = dir_.path("a.qgd"), nc = dir_.path("a.nc"),
                          curvilinear = dir_.path("c.nc"), b = dir_.path("b.qgd");
        write_grid_file(a, export_record(c.projection, c.args, 4));
        ASSERT_EQ(atmora({"convert", a, nc}).status, 0);
        // The curvilinear form gives each point its own latitude and longitude, which is what lets
        // the 1-D axes be removed without losing the grid.
        cdo({"-setgridtype,curvilinear", nc}, curvilinear);
        const ProgramRun dump = run({"ncdump", curvilinear});
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::string cdl = without_variables(dump.out, c.axes);
        // The next two checks prove the input is the intended one: if an axis had survived, the
        // converter could read the grid from it, and without the 2-D latitudes it would have
        // nothing to read.
        ASSERT_FALSE(contains(cdl, "double " + c.axes[0] + "(")) << cdl;
        ASSERT_TRUE(contains(cdl, "lat(" + c.axes[0] + ", " + c.axes[1] + ")")) << cdl;
        const std::string stripped = ncgen(dir_, "stripped", cdl);
        // Four-byte floats on the way back add no quantisation, so the grids can be compared for
        // equality further down.
        const ProgramRun r = atmora({"convert", stripped, b, "--bytes", "4"});
        ASSERT_EQ(r.status, 0) << r.err;
        qgdstruct va, vb;
        const auto ga = read_grids(a, va), gb = read_grids(b, vb);
        EXPECT_EQ(vb.Projection, va.Projection);
        // The arguments are recovered from positions and carry rounding. The tolerance is relative
        // with a floor: -105 may be off by 0.0021, while 0.25 may still be off by 2e-5.
        for (std::size_t i = 0; i < c.args.size(); ++i)
            EXPECT_NEAR(vb.ProjArgs[i], va.ProjArgs[i],
                        2e-5 * std::fmax(1.0f, std::fabs(va.ProjArgs[i])))
                << "argument " << i;
        ASSERT_EQ(ga.size(), gb.size());
        for (std::size_t g = 0; g < ga.size(); ++g) EXPECT_EQ(ga[g], gb[g]) << "grid " << g;
        // pyproj puts the stripped file's points on the grid we derived.
        if (run({"/usr/bin/python3", "-c", "import pyproj, netCDF4"}).status != 0) continue;
        // Reached only where pyproj and netCDF4 can be imported; elsewhere the loop has gone on to
        // the next case, with the checks above already made.
        const std::string back = dir_.path("b.nc");
        ASSERT_EQ(atmora({"convert", b, back}).status, 0);
        // The judge gets our export of the derived grid and the stripped input, so an error made
        // alike in our reader and writer can still be caught by an outside projection library.
        const ProgramRun judge = run({"/usr/bin/python3", POSITION_JUDGE, back, stripped});
        EXPECT_EQ(judge.status, 0) << judge.out << judge.err;
    }
}


// ncgen-made files: packing, fill values, time units in days, projections.
class NcgenFiles : public testing::Test {
protected:
    // These inputs are written out as CDL text, so ncgen is the one tool the fixture insists on;
    // cdo is not needed.
    void SetUp() override {
        if (!have_program("ncgen")) GTEST_SKIP() << "ncgen is not installed";
    }
    TempDir dir_;
};

// Both missing markers are given as stored shorts, so they must be recognised before scaling:
// -32767 unpacked would be an ordinary looking -54.52.
TEST_F(NcgenFiles, PackedValuesAreUnpackedAndFillValuesAreMissing) {
    // The first list of t2m is step 0 and runs from latitude 10 to 30, so its last four numbers
    // are the north row.
    const std::string nc = ncgen(dir_, "packed", R"(netcdf packed {
dimensions: time = 2 ; lat = 3 ; lon = 4 ;
variables:
  double time(time) ; time:units = "days since 2000-01-01" ; time:calendar = "gregorian" ;
  float lat(lat) ; lat:units = "degrees_north" ;
  float lon(lon) ; lon:units = "degrees_east" ;
  short t2m(time, lat, lon) ; t2m:scale_factor = 0.01 ; t2m:add_offset = 273.15 ;
    t2m:_FillValue = -32767s ; t2m:missing_value = -32000s ; t2m:units = "K" ;
data:
  time = 0, 0.5 ;
  lat = 10, 20, 30 ;
  lon = -5, 0, 5, 10 ;
  t2m = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -32767,
        100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, -32000, 1200 ;
})");
    const std::string qgd = dir_.path("packed.qgd");
    const ProgramRun r = atmora({"convert", nc, qgd, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    qgdstruct v;
    const auto grids = read_grids(qgd, v);
    ASSERT_EQ(grids.size(), 2u);
    // Half a day after the reference date is 12:00:00 on day 1 of year 00.
    EXPECT_EQ(v.TimeStamp[1], 120000);
    EXPECT_EQ(v.DateStamp[1], 1);
    EXPECT_EQ(std::vector<float>(v.ProjArgs, v.ProjArgs + 4), (std::vector<float>{30, -5, 10, 5}));
    // Row 0 is the north row (the file's last): stored 8, 9, 10, fill.
    EXPECT_FLOAT_EQ(grids[0][0], static_cast<float>(8 * 0.01 + 273.15));
    EXPECT_FLOAT_EQ(grids[0][2], static_cast<float>(10 * 0.01 + 273.15));
    EXPECT_GE(grids[0][3], MISSING);
    // Index 8 is row 2, column 0 of four columns: the south row, whose stored 0 unpacks to the
    // offset alone.
    EXPECT_FLOAT_EQ(grids[0][8], static_cast<float>(273.15));
    EXPECT_GE(grids[1][2], MISSING);  // the missing_value
    EXPECT_FLOAT_EQ(grids[1][3], static_cast<float>(1200 * 0.01 + 273.15));
}

// A missing value written as a double on float data only matches once both are
// floats; a value beyond the float range cannot be held and is missing too,
// where it would otherwise turn the whole grid into NaN.
TEST_F(NcgenFiles, MissingValuesOfAnotherTypeAndValuesBeyondFloatAreMissing) {
    // As a double 1e20 differs from the nearest float, 100000002004087734272, which is what t
    // actually stores. The values of u test the other side, beyond the range of a float in both
    // directions.
    const std::string nc = ncgen(dir_, "odd", R"(netcdf odd {
dimensions: time = 2 ; lat = 2 ; lon = 3 ;
variables:
  double time(time) ; time:units = "hours since 2000-01-01" ;
  float lat(lat) ; lat:units = "degrees_north" ;
  float lon(lon) ; lon:units = "degrees_east" ;
  float t(time, lat, lon) ; t:missing_value = 1e20 ;
  double u(time, lat, lon) ;
data:
  time = 0, 6 ;
  lat = 10, 20 ;
  lon = 0, 10, 20 ;
  t = 1, 2, 3, 4, 5, 1e20,   1, 2, 3, 4, 5, 6 ;
  u = 1, -1e300, 3, 4, 1e300, 6,   1, 2, 3, 4, 5, 6 ;
})");
    const std::string qgd = dir_.path("odd.qgd");
    const ProgramRun r = atmora({"convert", nc, qgd});
    ASSERT_EQ(r.status, 0) << r.err;
    qgdstruct v;
    const auto grids = read_grids(qgd, v);
    // Two steps of two variables: grid 0 is t and grid 1 is u, both at the first step.
    ASSERT_EQ(grids.size(), 4u);
    // Row 0 is the north row (the file's last): t 4, 5, missing; u 4, missing, 6.
    EXPECT_NEAR(grids[0][0], 4, 1e-3);
    // The default two-byte mode is in use; a spread of about 5 makes steps below 1e-4, so 1e-3
    // leaves room for the bias as well.
    EXPECT_NEAR(grids[0][1], 5, 1e-3);
    EXPECT_GE(grids[0][2], MISSING);
    EXPECT_NEAR(grids[0][3], 1, 1e-3);
    EXPECT_NEAR(grids[1][0], 4, 1e-3);
    EXPECT_GE(grids[1][1], MISSING);
    EXPECT_NEAR(grids[1][2], 6, 1e-3);
    EXPECT_NEAR(grids[1][3], 1, 1e-3);
    // Index 4 is row 1, column 1, the -1e300 of the south row: large negative values must be
    // caught like large positive ones.
    EXPECT_GE(grids[1][4], MISSING);
}

// The mapping fixes its origin by latitude, longitude and false easting, while the record places
// the grid otherwise. The test therefore checks positions on the earth and not only the stored
// arguments.
TEST_F(NcgenFiles, AForeignLambertGridIsPlacedThroughItsOwnOrigin) {
    // Origin at 25N, 95W with false easting: the pole's row and column follow.
    const std::string nc = ncgen(dir_, "lcc", R"(netcdf lcc {
dimensions: time = 1 ; y = 3 ; x = 4 ;
variables:
  double time(time) ; time:units = "hours since 2010-06-01 06:00:00" ;
  double y(y) ; y:units = "km" ; y:standard_name = "projection_y_coordinate" ;
  double x(x) ; x:units = "km" ; x:standard_name = "projection_x_coordinate" ;
  int lambert ; lambert:grid_mapping_name = "lambert_conformal_conic" ;
    lambert:standard_parallel = 25. ; lambert:longitude_of_central_meridian = -95. ;
    lambert:latitude_of_projection_origin = 25. ; lambert:false_easting = 100000. ;
  float q(time, y, x) ; q:grid_mapping = "lambert" ;
data:
  time = 0 ; y = 0, 12, 24 ; x = 0, 12, 24, 36 ;
  q = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;
})");
    const std::string qgd = dir_.path("lcc.qgd");
    const ProgramRun r = atmora({"convert", nc, qgd});
    ASSERT_EQ(r.status, 0) << r.err;
    qgdstruct v;
    const auto grids = read_grids(qgd, v);
    ASSERT_EQ(grids.size(), 1u);
    EXPECT_EQ(v.Projection, 2);
    EXPECT_EQ(v.ProjArgs[0], 25.0f);
    // The file names a single standard parallel, and the record holds it in both places.
    EXPECT_EQ(v.ProjArgs[1], 25.0f);
    EXPECT_EQ(v.ProjArgs[4], -95.0f);
    EXPECT_EQ(v.ProjArgs[5], 12.0f);
    // Point (row 2, column 0) is the file's origin (x 0, y 0), 100 km west of
    // the central meridian: PROJ puts it at 25N and a little west of 95W.
    std::vector<double> lat(12), lon(12);
    // Latitudes and longitudes come row by row from the north, so row 2, column 0 of four columns
    // is element 8.
    ASSERT_EQ(qgdComputeLatLon(&v, lat.data(), lon.data(), nullptr, 0), 1);
    EXPECT_NEAR(lat[8], 25.0, 0.02);
    // A degree of longitude at 25N is about 111.2 * 0.906 = 100.8 km, so 100 km west is 0.992
    // degrees and the expected longitude is about -95.99.
    EXPECT_NEAR(lon[8], -95.0 - 100.0 / (111.2 * std::cos(25.0 * M_PI / 180)), 0.02);
    // The values run from 1 to 12, a spread of 11 and a magnitude of 12. The file's last row, y =
    // 24, begins with 9 and becomes the first row of the record.
    EXPECT_NEAR(grids[0][0], 9.0f, quantisation(2, 11, 12));  // north row first
}

// When a file mixes fields with and without a time axis and none is named, those with time are
// taken and the others are left out without an error.
TEST_F(NcgenFiles, StaticFieldsStayBehindUnlessNamed) {
    const std::string nc = ncgen(dir_, "mixed", R"(netcdf mixed {
dimensions: time = UNLIMITED ; soil = 2 ; lat = 2 ; lon = 3 ;
variables:
  double time(time) ; time:units = "hours since 2001-01-01" ;
  float lat(lat) ; lat:units = "degrees_north" ;
  float lon(lon) ; lon:units = "degrees_east" ;
  float soil(soil) ;
  float tas(time, lat, lon) ;
  float porosity(soil, lat, lon) ;
data:
  time = 0, 6 ; lat = 0, 1 ; lon = 0, 1, 2 ;
  tas = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;
})");
    const std::string qgd = dir_.path("mixed.qgd");
    const ProgramRun r = atmora({"convert", nc, qgd});
    ASSERT_EQ(r.status, 0) << r.err;
    // One variable at two steps: porosity adds nothing to the count.
    EXPECT_TRUE(contains(r.out, "2 grids from")) << r.out;
    qgdstruct v;
    ASSERT_EQ(read_grids(qgd, v).size(), 2u);
    EXPECT_STREQ(v.VarName[0], "tas");
    EXPECT_EQ(v.NumVars, 1);
}

// One refused input: either CDL for ncgen or raw bytes, the options to add to the command, and the
// text the error line has to contain.
struct BadCase {
    // Also becomes the test's name once blanks and hyphens are underscores, so it must be unique
    // in the table and otherwise hold letters and digits only.
    const char *what;
    std::string cdl;  // empty: `bytes` are the file
    std::string bytes;
    std::vector<std::string> extra;
    // A fragment is enough, as it is searched for within the error line; it may stop before digits
    // that would depend on rounding.
    const char *message;
};

// A small valid file's CDL with pieces replaced.
std::string cdl(const std::string &dims, const std::string &vars, const std::string &data) {
    // The arguments carry their own semicolons. Variables left out of the data part are filled by
    // ncgen, so the cases that fail on coordinates need no field values.
    return "netcdf bad {\ndimensions: " + dims + "\nvariables:\n" + vars + "\ndata:\n" + data +
           "\n}\n";
}

// These strings must stay above kBad: its entries are built from them, and objects in one source
// file are initialised in the order they are defined.
const std::string kTime = "  double time(time) ; time:units = \"hours since 2000-01-01\" ;\n";
const std::string kLatLon =
    "  float lat(lat) ; lat:units = \"degrees_north\" ;\n  float lon(lon) ; lon:units = "
    "\"degrees_east\" ;\n";

std::string steps(int n, double start) {
    std::string s;
    // The comma goes before each number but the first, and to_string prints six decimals: steps(3,
    // 0) is "0.000000, 1.000000, 2.000000".
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(start + i);
    return s;
}

// A Lambert grid of 1000 km square whose mapping names the earth `earth`.
std::string lambert_on(const std::string &earth) {
    // Eleven coordinates 100 km apart, centred on the projection's origin. The pyproj script in
    // the --sphere test builds the same points in metres and repeats the parallel and the
    // meridian, so the two must be changed together.
    const std::string hundreds = "-500, -400, -300, -200, -100, 0, 100, 200, 300, 400, 500";
    // The text in earth is put straight after the mapping's other attributes, so it must be whole
    // CDL statements on the variable lcc, each ending in a semicolon.
    return cdl("time = 1 ; y = 11 ; x = 11 ;",
               kTime + "  double y(y) ; y:units = \"km\" ;\n  double x(x) ; x:units = \"km\" ;\n"
                       "  int lcc ; lcc:grid_mapping_name = \"lambert_conformal_conic\" ;\n"
                       "    lcc:standard_parallel = 50. ; lcc:longitude_of_central_meridian = 10. ;\n"
                       "    lcc:latitude_of_projection_origin = 50. ;\n" +
                   earth + "  float A(time, y, x) ; A:grid_mapping = \"lcc\" ;",
               "time = 0 ; y = " + hundreds + " ; x = " + hundreds + " ;");
}

// Used both for the refusal in kBad and for the --sphere test, so the grid refused without the
// option is the very one accepted with it.
const std::string kWgs84 =
    "    lcc:semi_major_axis = 6378137. ; lcc:inverse_flattening = 298.257223563 ;\n";

// Fields in order: name, CDL, bytes, options, message. Expected numbers follow from the input: the
// semi axes 6378137 and 6356752.314245 differ by 21384.685755, and 6378137 / 21384.685755 gives
// the inverse flattening 298.2572. Indices in messages count from one, so the NaN in 1, NaN, 3 is
// at index 2. The corrupt files at the end start with a classic or an HDF5 signature, so they are
// rejected for what follows it; the HDF5 one passes its length explicitly.
const BadCase kBad[] = {
    {"a mapping on an ellipsoid",
     lambert_on(kWgs84),
     "",
     {},
     "grid mapping lambert_conformal_conic is on the ellipsoid semi-major axis 6378137 m, inverse "
     "flattening 298.257223563; on the format's one sphere (radius 6371229 m) its points move by "
     "up to 1.7 km; --sphere accepts that move"},
    {"a mapping on an ellipsoid of two semi axes",
     lambert_on("    lcc:semi_major_axis = 6378137. ; lcc:semi_minor_axis = 6356752.314245 ;\n"),
     "",
     {},
     "is on the ellipsoid semi-major axis 6378137 m, inverse flattening 298.2572"},
    {"a mapping on the ellipsoid of its WKT",
     lambert_on("    lcc:crs_wkt = \"GEOGCRS[\\\"WGS 84\\\",DATUM[\\\"World Geodetic System 1984\\\","
                "ELLIPSOID[\\\"WGS 84\\\",6378137,298.257223563]],CS[ellipsoidal,2],"
                "AXIS[\\\"lat\\\",north],AXIS[\\\"lon\\\",east],"
                "ANGLEUNIT[\\\"degree\\\",0.0174532925199433]]\" ;\n"),
     "",
     {},
     "is on the ellipsoid WGS 84 (semi-major axis 6378137 m, inverse flattening 298.257223563)"},
    {"a mapping on another sphere",
     lambert_on("    lcc:earth_radius = 6370000. ;\n"),
     "",
     {},
     "is on the sphere of radius 6370000 m; on the format's one sphere (radius 6371229 m) its "
     "points move by up to"},
    {"missing grid mapping variable",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;",
         kTime + kLatLon + "  float T(time, lat, lon) ; T:grid_mapping = \"crs\" ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "grid mapping variable crs named by T is missing"},
    {"variables on different grids",
     cdl("time = 1 ; lat = 2 ; lon = 2 ; y = 2 ; x = 2 ;",
         kTime + kLatLon + "  float A(time, lat, lon) ;\n  float B(time, y, x) ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "variables A on (time, lat, lon) and B on (time, y, x) do not share one grid"},
    {"time not first",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;", kTime + kLatLon + "  float A(lat, lon, time) ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {"--var", "A"},
     "the first dimension lat of variable A is not a time axis"},
    {"only static fields",
     cdl("time = 1 ; lev = 2 ; lat = 2 ; lon = 2 ;",
         kTime + kLatLon + "  float lev(lev) ;\n  float A(lev, lat, lon) ;",
         "time = 0 ; lev = 1, 2 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "variable A has no time axis; give the date of its one step with --date YYYY-MM-DD[THH:MM]"},
    {"static fields without a date",
     cdl("lat = 2 ; lon = 2 ;", kLatLon + "  float A(lat, lon) ;\n  short B(lat, lon) ;",
         "lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "variables A, B have no time axis; give the date of their one step with --date "
     "YYYY-MM-DD[THH:MM]"},
    {"a date for fields with a time axis",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;", kTime + kLatLon + "  float A(time, lat, lon) ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {"--date", "2001-02-03"},
     "--date is for fields without a time axis, and A has one"},
    {"a date that does not exist",
     cdl("lat = 2 ; lon = 2 ;", kLatLon + "  float A(lat, lon) ;", "lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {"--date", "2001-02-29"},
     "the date \"2001-02-29\" given for fields without a time axis is not YYYY-MM-DD[THH:MM] of "
     "a day that exists"},
    {"a date that is no date",
     cdl("lat = 2 ; lon = 2 ;", kLatLon + "  float A(lat, lon) ;", "lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {"--date", "2001-02-03 noon"},
     "the date \"2001-02-03 noon\" given for fields without a time axis is not YYYY-MM-DD[THH:MM]"},
    {"a date outside the years the format holds",
     cdl("lat = 2 ; lon = 2 ;", kLatLon + "  float A(lat, lon) ;", "lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {"--date", "1949-12-31T23:59"},
     "date 1949-12-31T23:59 lies outside 1950-2049"},
    {"2-D latitudes and longitudes that are no regular grid",
     cdl("time = 1 ; y = 2 ; x = 3 ;",
         kTime + "  float lat(y, x) ; lat:units = \"degrees_north\" ;\n"
                 "  float lon(y, x) ; lon:units = \"degrees_east\" ;\n"
                 "  float A(time, y, x) ; A:coordinates = \"lat lon\" ;",
         "time = 0 ; lat = 10, 10, 10, 20, 20, 21 ; lon = 0, 5, 10, 0, 5, 10 ;"),
     "",
     {},
     "the latitudes and longitudes of lat and lon are not a regular grid of the "
     "latitude_longitude mapping: row 2 column 3 lies"},
    {"no grid variable",
     cdl("lat = 2 ; lon = 2 ;", kLatLon + "  float A(lat) ;", "lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "no variable on (time, [level], y, x) in the file"},
    {"unknown variable",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;", kTime + kLatLon + "  float A(time, lat, lon) ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {"--var", "Q"},
     "no variable Q in the file"},
    {"unknown grid mapping",
     cdl("time = 1 ; y = 2 ; x = 2 ;",
         kTime + "  double y(y) ; y:units = \"m\" ;\n  double x(x) ; x:units = \"m\" ;\n"
                 "  int tm ; tm:grid_mapping_name = \"transverse_mercator\" ;\n"
                 "  float A(time, y, x) ; A:grid_mapping = \"tm\" ;",
         "time = 0 ; y = 0, 1000 ; x = 0, 1000 ;"),
     "",
     {},
     "grid mapping transverse_mercator is not one the format can hold"},
    {"too many steps",
     cdl("time = 401 ; lat = 2 ; lon = 2 ;", kTime + kLatLon + "  float A(time, lat, lon) ;",
         "time = " + steps(401, 0) + " ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "Too many timesteps: 401  (Maximum is 400)"},
    {"an axis far beyond every limit",
     cdl("time = 1 ; lat = 2 ; lon = 100001 ;", kTime + kLatLon + "  float A(time, lat, lon) ;",
         "time = 0 ; lat = 1, 2 ;"),
     "",
     {},
     "dimension lon has 100001 entries, more than the format holds on any axis (400 steps, 200 "
     "rows or columns, 100 levels)"},
    {"too many columns",
     cdl("time = 1 ; lat = 2 ; lon = 201 ;", kTime + kLatLon + "  float A(time, lat, lon) ;",
         "time = 0 ; lat = 1, 2 ; lon = " + steps(201, 0) + " ;"),
     "",
     {},
     "Too many columns: 201 (200 is maximum)"},
    {"date before 1950",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;",
         "  double time(time) ; time:units = \"days since 1900-01-01\" ;\n" + kLatLon +
             "  float A(time, lat, lon) ;",
         "time = 100 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "lies outside 1950-2049, the years the format can hold"},
    {"not a number among the latitudes",
     cdl("time = 1 ; lat = 3 ; lon = 2 ;", kTime + kLatLon + "  float A(time, lat, lon) ;",
         "time = 0 ; lat = 1, NaN, 3 ; lon = 1, 2 ;"),
     "",
     {},
     "coordinate lat holds nan at index 2; a coordinate must be finite"},
    {"infinite time",
     cdl("time = 2 ; lat = 2 ; lon = 2 ;", kTime + kLatLon + "  float A(time, lat, lon) ;",
         "time = 0, Infinity ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "coordinate time holds inf at index 2; a coordinate must be finite"},
    {"scale factor of zero",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;",
         kTime + kLatLon + "  short A(time, lat, lon) ; A:scale_factor = 0.f ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ; A = 1, 2, 3, 4 ;"),
     "",
     {},
     "variable A has scale_factor 0; its values cannot be unpacked"},
    {"scale factor as text",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;",
         kTime + kLatLon + "  short A(time, lat, lon) ; A:scale_factor = \"abc\" ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ; A = 1, 2, 3, 4 ;"),
     "",
     {},
     "variable A has scale_factor \"abc\", not a number; its values cannot be unpacked"},
    {"two scale factors",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;",
         kTime + kLatLon + "  short A(time, lat, lon) ; A:scale_factor = 1.f, 2.f ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ; A = 1, 2, 3, 4 ;"),
     "",
     {},
     "variable A has 2 values of scale_factor, not one; its values cannot be unpacked"},
    {"missing value as text",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;",
         kTime + kLatLon + "  float A(time, lat, lon) ; A:missing_value = \"x\" ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ; A = 1, 2, 3, 4 ;"),
     "",
     {},
     "variable A has missing_value \"x\", not a number; its missing points cannot be told"},
    {"earth radius of zero",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;",
         kTime + kLatLon +
             "  int crs ; crs:grid_mapping_name = \"latitude_longitude\" ; crs:earth_radius = 0. ;\n"
             "  float A(time, lat, lon) ; A:grid_mapping = \"crs\" ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "grid mapping attribute earth_radius is 0; a radius must be a positive length"},
    {"negative earth radius",
     cdl("time = 1 ; y = 2 ; x = 2 ;",
         kTime + "  double y(y) ; y:units = \"km\" ; y:standard_name = "
                 "\"projection_y_coordinate\" ;\n  double x(x) ; x:units = \"km\" ; "
                 "x:standard_name = \"projection_x_coordinate\" ;\n"
                 "  int crs ; crs:grid_mapping_name = \"polar_stereographic\" ; "
                 "crs:straight_vertical_longitude_from_pole = 0. ; "
                 "crs:latitude_of_projection_origin = 90. ; crs:standard_parallel = 90. ; "
                 "crs:earth_radius = -1. ;\n"
                 "  float A(time, y, x) ; A:grid_mapping = \"crs\" ;",
         "time = 0 ; y = 0, 50 ; x = 0, 50 ;"),
     "",
     {},
     "grid mapping attribute earth_radius is -1; a radius must be a positive length"},
    {"longitude before latitude",
     cdl("time = 1 ; lev = 2 ; lat = 2 ; lon = 3 ;",
         kTime + kLatLon + "  float lev(lev) ; lev:units = \"hPa\" ; lev:positive = \"down\" ;\n"
                 "  float T(time, lev, lon, lat) ;",
         "time = 0 ; lev = 1000, 500 ; lat = 1, 2 ; lon = 1, 2, 3 ;"),
     "",
     {},
     "variable T is on (time, lev, lon, lat); the format holds (time, [level], y, x), here "
     "(time, lev, lat, lon)"},
    {"latitudes beyond the pole",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;", kTime + kLatLon + "  float A(time, lat, lon) ;",
         "time = 0 ; lat = 80, 100 ; lon = 1, 2 ;"),
     "",
     {},
     "lat runs from 80 to 100, beyond the poles"},
    {"reference date that does not exist",
     cdl("time = 1 ; lat = 2 ; lon = 2 ;",
         "  double time(time) ; time:units = \"days since 1999-02-29\" ;\n" + kLatLon +
             "  float A(time, lat, lon) ;",
         "time = 0 ; lat = 1, 2 ; lon = 1, 2 ;"),
     "",
     {},
     "time units \"days since 1999-02-29\" name a day that does not exist"},
    {"corrupt classic file",
     "",
     std::string("CDF\001") + std::string(40, '\x7f'),
     {},
     "cannot read as netCDF"},
    {"corrupt netCDF-4 file",
     "",
     std::string("\x89HDF\r\n\x1a\n", 8) + std::string(400, '\0'),
     {},
     "cannot read as netCDF"},
};

// Holds no state: each entry of kBad becomes a test of its own, with its own directory, so one
// failing case does not hide the rest.
class BadInput : public testing::TestWithParam<BadCase> {};

// Runs the command twice, once with a free output path and once with a path that is already taken,
// since a failure must neither create a file nor harm one.
TEST_P(BadInput, OneClearLineAndNoOutput) {
    const BadCase &c = GetParam();
    TempDir dir;
    std::string nc;
    if (!c.cdl.empty()) {
        // The skip sits inside this branch so that the corrupt byte cases still run without ncgen.
        if (!have_program("ncgen")) GTEST_SKIP() << "ncgen is not installed";
        nc = ncgen(dir, "bad", c.cdl);
    } else {
        nc = write_text(dir, "bad.nc", c.bytes);
    }
    const std::string out = dir.path("out.qgd"), kept = dir.path("kept.qgd");
    std::vector<std::string> args{"convert", nc, out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun r = atmora(args);
    EXPECT_EQ(r.status, 1);
    // Exactly one line, so an error reported both by a library and by the program would fail here.
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "atmora: " + nc + ": ")) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(r.out, "");
    // Checked after the run has failed: a partly written file must not be left for the user to
    // take as a result.
    EXPECT_FALSE(exists(out));
    // A file already at the output path is left as it was.
    std::ofstream(kept) << "keep";
    // Element 2 is the output path, after "convert" and the input; any extra options keep their
    // places.
    args[2] = kept;
    EXPECT_EQ(atmora(args).status, 1);
    std::ifstream in(kept);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

// Test names in googletest may hold only letters, digits and underscores, so "2-D latitudes and
// longitudes" turns into "2_D_latitudes_and_longitudes". The change is made on a copy, leaving the
// case as it is.
INSTANTIATE_TEST_SUITE_P(Files, BadInput, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<BadCase> &p) {
                             std::string n = p.param.what;
                             for (char &ch : n)
                                 if (ch == ' ' || ch == '-') ch = '_';
                             return n;
                         });

// --sphere takes the ellipsoid's grid on the sphere and says how far its points
// move; pyproj, placing every point on both earths, finds the same distance.
TEST_F(NcgenFiles, TheSphereOptionTakesAnEllipsoidsGridAndReportsTheMove) {
    const ProgramRun py = run({"/usr/bin/python3", "-c", "import pyproj"});
    if (py.status != 0) GTEST_SKIP() << "python3-pyproj missing";
    const std::string nc = ncgen(dir_, "wgs", lambert_on(kWgs84)), qgd = dir_.path("wgs.qgd");
    const ProgramRun r = atmora({"convert", nc, qgd, "--sphere"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The run succeeds and still writes one line on the error stream: the move is a notice, not a
    // failure.
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    // 14 is the length of "move by up to " with its final blank, so the rest starts at the number;
    // stod then stops at the blank before "km".
    const std::string tail = r.err.substr(r.err.find("move by up to ") + 14);
    const double km = std::stod(tail);
    EXPECT_TRUE(contains(tail, " km (taken with --sphere)")) << r.err;
    // The script inverts the same projected points on both earths and takes the largest
    // great-circle distance between the pairs, on the sphere of radius 6371229 m, in km.
    const ProgramRun judge = run(
        {"/usr/bin/python3", "-c",
         "import numpy as np, pyproj\n"
         "lcc = '+proj=lcc +lat_1=50 +lat_2=50 +lat_0=50 +lon_0=10 +units=m'\n"
         "x, y = np.meshgrid(np.arange(-5, 6) * 1e5, np.arange(-5, 6) * 1e5)\n"
         "lon1, lat1 = pyproj.Proj(lcc + ' +ellps=WGS84')(x, y, inverse=True)\n"
         "lon2, lat2 = pyproj.Proj(lcc + ' +R=6371229')(x, y, inverse=True)\n"
         "g = pyproj.Geod(a=6371229, b=6371229)\n"
         "print(g.inv(lon1, lat1, lon2, lat2)[2].max() / 1000)\n"});
    ASSERT_EQ(judge.status, 0) << judge.err;
    // The program prints the distance to a tenth of a km, as in 1.7, which may be off by 0.05; the
    // extra 0.001 covers the edge.
    EXPECT_NEAR(km, std::stod(judge.out), 0.051) << judge.out;
    qgdstruct v;
    ASSERT_EQ(read_grids(qgd, v).size(), 1u);
    EXPECT_EQ(v.Projection, 2);
}

// qgd -> nc -> qgd: the description comes back, and the values within the
// quantisation step, for every projection.
TEST(RoundTrip, GridFileThroughNetcdfKeepsItsDescriptionAndValues) {
    // Each pair is a projection number and its arguments. Projection 3 appears twice, with its
    // first argument at the pole and at 45, and projection 0 appears here though not in the
    // curvilinear cases.
    const std::vector<std::pair<int, std::vector<float>>> cases = {
        {0, {5.0f, 100.0f, 2.0f, 3.0f}},
        {1, {60.0f, -10.0f, 0.5f, 0.25f}},
        {2, {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f}},
        {3, {90.0f, -105.0f, -20.0f, 2.0f, 40.0f}},
        {3, {45.0f, 10.0f, 1.5f, 2.0f, 10.0f}},
        {4, {2.0f, -3.0f, 0.25f, 0.5f, -35.0f, 150.0f, 20.0f}},
    };
    for (const auto &[projection, args] : cases) {
        SCOPED_TRACE(projection);
        TempDir dir;
        const std::string a = dir.path("a.qgd"), nc = dir.path("a.nc"), b = dir.path("b.qgd");
        // Written with mode 2, and the second conversion uses its default of two bytes, so the
        // values are quantised again on the way back; that is why they get a tolerance and not a
        // test for equality.
        write_grid_file(a, export_record(projection, args, 2));
        ASSERT_EQ(atmora({"convert", a, nc}).status, 0);
        const ProgramRun r = atmora({"convert", nc, b});
        ASSERT_EQ(r.status, 0) << r.err;
        qgdstruct va, vb;
        const auto ga = read_grids(a, va), gb = read_grids(b, vb);
        ASSERT_EQ(ga.size(), gb.size());
        EXPECT_EQ(vb.Projection, va.Projection);
        // Float arguments pass through netCDF coordinates and are derived again, so they get a
        // relative tolerance with a floor of 2e-5.
        for (std::size_t i = 0; i < args.size(); ++i)
            EXPECT_NEAR(vb.ProjArgs[i], va.ProjArgs[i],
                        2e-5 * std::fmax(1.0f, std::fabs(va.ProjArgs[i])));
        EXPECT_EQ(vb.VerticalSystem, va.VerticalSystem);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(vb.VertArgs[k], va.VertArgs[k], 1e-6);
        // The stamps are whole numbers and must match exactly; a time rounded to just below its
        // second would show here.
        EXPECT_EQ(std::vector<int>(vb.DateStamp, vb.DateStamp + 3),
                  std::vector<int>(va.DateStamp, va.DateStamp + 3));
        EXPECT_EQ(std::vector<int>(vb.TimeStamp, vb.TimeStamp + 3),
                  std::vector<int>(va.TimeStamp, va.TimeStamp + 3));
        for (int var = 0; var < 2; ++var) {
            EXPECT_STREQ(vb.VarName[var], va.VarName[var]);
            EXPECT_EQ(vb.Nl[var], va.Nl[var]);
            EXPECT_EQ(vb.LowLev[var], va.LowLev[var]);
        }
        EXPECT_STREQ(vb.Units[1], "hPa");
        for (std::size_t g = 0; g < ga.size(); ++g) {
            // Starting values beyond the data on either side, so the first real value replaces
            // both. Missing points are left out, as the marker's size would swamp the spread and
            // make the tolerance meaningless.
            float lo = 1e30f, hi = -1e30f;
            for (float x : ga[g])
                if (x < MISSING) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
            // Levels differ by 4 here, less than the grid's spread, which bounds the step.
            const double tolerance = quantisation(2, hi - lo, std::fabs(hi));
            for (std::size_t p = 0; p < ga[g].size(); ++p) {
                // A missing point has to stay missing and is not compared by value, since the
                // marker only has to reach MISSING, not equal a certain number.
                if (ga[g][p] >= MISSING) {
                    EXPECT_GE(gb[g][p], MISSING);
                    continue;
                }
                EXPECT_NEAR(gb[g][p], ga[g][p], tolerance) << "grid " << g << " point " << p;
            }
        }
    }
}

}  // namespace
