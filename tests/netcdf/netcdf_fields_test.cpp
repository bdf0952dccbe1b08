// Fields as the field writes them (unsigned storage, valid ranges, undeclared
// fill values, axes across the dateline, ...), converted to grid files and
// judged by netCDF4-python's CF decoding of the same file: every value the
// reader finds at a latitude and longitude of the file must be the grid
// file's value at that place, and what the reader masks must be missing.
#include <nlohmann/json.hpp>

#include "nc_test_support.h"

using namespace nc_test;

namespace {

// One row is a CDL source with the results expected of its conversion. An empty vars asks
// with_values to add a variable, an empty notes requires silence on standard error, and the
// default summary matches any output.
struct FieldCase {
    const char *what;
    std::string cdl;
    std::vector<std::string> vars;   // judged variables, in record order
    std::vector<std::string> extra;  // options of the conversion
    std::vector<std::string> notes;  // parts of the notes on standard error, one per line
    const char *summary = "";        // a part of the summary line
    // Dates are coded as two-digit year and day of year, times as HHMMSS. 1 June 2020 is day 153
    // and gives 20153; 1 January 2000 gives just 1.
    int date = -1, time = -1;        // the first step's codes, -1 where not checked
};

// This is declaration text only; a case using it must still define the time, lat and lon
// dimensions and give their values in its data section.
const char *const kHead =
    "  double time(time) ; time:units = \"hours since 2000-01-01\" ;\n"
    "  float lat(lat) ; lat:units = \"degrees_north\" ;\n"
    "  float lon(lon) ; lon:units = \"degrees_east\" ;\n";

// with_values relies on this layout: the first "data:" separates declarations from values, and the
// last brace closes the file.
std::string file(const std::string &dims, const std::string &vars, const std::string &data) {
    return "netcdf f {\ndimensions: " + dims + "\nvariables:\n" + vars + "data:\n" + data +
           "\n}\n";
}

// There is no time axis here, so a case using it has to supply the step's date through the --date
// option.
const char *const kStatic =
    "  float lat(lat) ; lat:units = \"degrees_north\" ;\n"
    "  float lon(lon) ; lon:units = \"degrees_east\" ;\n"
    "  double lon_bnds(lon, bnds) ; lon:bounds = \"lon_bnds\" ;\n";

// Valid ranges apply to the packed values, before scaling. In the unsigned byte case 10b to -56b
// means 10 to 200: -56 is 200 and becomes 100 after the factor 0.5, while -55 is 201 and is
// masked, as are 5 and 9. Likewise hi keeps 300 as 30 and masks 301. New rows need the fields in
// the order of FieldCase, since the initialisers are positional.
const FieldCase kFields[] = {
    {"fields without a time axis",
     file("lat = 2 ; lon = 3 ; bnds = 2 ;",
          std::string(kStatic) + "  float topo(lat, lon) ; topo:units = \"m\" ;\n" +
              "  byte lsm(lat, lon) ;\n",
          "lat = 50, 51 ; lon = 7, 8, 9 ;\n lon_bnds = 6.5, 7.5, 7.5, 8.5, 8.5, 9.5 ;\n"
          "topo = 100, 200, 300, -5, 0, 4000 ;\n lsm = 1, 1, 0, 0, 1, 0 ;"),
     {"topo", "lsm"},
     {"--date", "2020-06-01T12:00"},
     {},
     "2 grids from",
     20153,
     120000},
    {"fields with and without levels",
     file("time = 2 ; plev = 3 ; lat = 2 ; lon = 2 ;",
          std::string(kHead) +
              "  double plev(plev) ; plev:units = \"Pa\" ; plev:positive = \"down\" ;\n" +
              "  float t(time, plev, lat, lon) ;\n  float sp(time, lat, lon) ;\n" +
              "  float u(time, plev, lat, lon) ;\n",
          "time = 0, 6 ; plev = 100000, 85000, 50000 ; lat = 10, 20 ; lon = 0, 10 ;\n"
          "t = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, "
          "24 ;\n sp = 101, 102, 103, 104, 105, 106, 107, 108 ;\n"
          "u = -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, -17, -18, "
          "-19, -20, -21, -22, -23, -24 ;"),
     {"t", "sp", "u"},
     {},
     {},
     ": t sp u; one level: sp",
     1,
     0},

    {"byte declared unsigned",
     file("time = 1 ; lat = 2 ; lon = 3 ;",
          std::string(kHead) +
              "  byte b(time, lat, lon) ; b:_Unsigned = \"true\" ; b:_FillValue = -1b ;\n"
              "  byte s(time, lat, lon) ; s:_Unsigned = \"true\" ; s:scale_factor = 0.5 ;\n"
              "    s:valid_range = 10b, -56b ;\n",
          "time = 0 ; lat = 10, 20 ; lon = 0, 10, 20 ;\n"
          "b = 128, -2, 1, -1, 127, -128 ;\n s = 5, -56, -55, 100, 10, 9 ;"),
     {"b", "s"},
     {},
     {}},
    {"unsigned types",
     file("time = 1 ; lat = 2 ; lon = 2 ;",
          std::string(kHead) + "  ubyte a(time, lat, lon) ; a:_FillValue = 255ub ;\n" +
              "  ushort u(time, lat, lon) ; u:scale_factor = 0.01 ;\n" +
              "  uint w(time, lat, lon) ;\n",
          "time = 0 ; lat = -5, 5 ; lon = 100, 101 ;\n"
          "a = 200, 255, 0, 254 ;\n u = 65000, 40000, 1, 65534 ;\n"
          "w = 4000000000, 3000000000, 7, 2147483648 ;"),
     {"a", "u", "w"},
     {},
     {}},
    {"valid range minimum and maximum",
     file("time = 2 ; lat = 2 ; lon = 2 ;",
          std::string(kHead) + "  float r(time, lat, lon) ; r:valid_range = 0.f, 100.f ;\n" +
              "  float lo(time, lat, lon) ; lo:valid_min = 0.5f ;\n" +
              "  short hi(time, lat, lon) ; hi:valid_max = 300s ; hi:scale_factor = 0.1 ;\n",
          "time = 0, 6 ; lat = 0, 1 ; lon = 0, 1 ;\n"
          "r = -5, 0, 50, 100, 100.5, 150, 1, 2 ;\n lo = 0.4, 0.5, 9, -1, 1, 2, 3, 4 ;\n"
          "hi = 300, 301, -300, 1000, 1, 2, 3, 4 ;"),
     {"r", "lo", "hi"},
     {},
     {}},
    {"undeclared huge values",
     file("time = 2 ; lat = 2 ; lon = 2 ;",
          std::string(kHead) + "  float h(time, lat, lon) ;\n" +
              "  double d(time, lat, lon) ; d:_FillValue = -9e33 ;\n" +
              "  float k(time, lat, lon) ;\n",
          "time = 0, 6 ; lat = 0, 1 ; lon = 0, 1 ;\n"
          "h = -5e30, 5e30, 1, 2, 3, 1e30, -1e30, 4 ;\n"
          "d = -9e33, 1e300, 1, 2, 3, 4, 5, 6 ;\n k = 1, 2, 3, 4, 5, 6, 7, 9.9e29 ;"),
     {"h", "d", "k"},
     {},
     {"variable h: 4 values of magnitude 1e30 or more, not declared missing, written as missing",
      "variable d: 1 value of magnitude 1e30 or more"}},
    {"2-D latitudes and longitudes of a regular grid across the dateline",
     file("time = 1 ; y = 2 ; x = 3 ;",
          "  double time(time) ; time:units = \"hours since 2000-01-01\" ;\n"
          "  float lat(y, x) ; lat:units = \"degrees_north\" ;\n"
          "  float lon(y, x) ; lon:units = \"degrees_east\" ;\n"
          "  float q(time, y, x) ; q:coordinates = \"lat lon\" ;\n",
          "time = 0 ; lat = -30, -30, -30, -29.5, -29.5, -29.5 ;\n"
          "lon = 179, -179, -177, 179, -179, -177 ;\n q = 1, 2, 3, 4, 5, 6 ;"),
     {"q"},
     {},
     {}},
    {"longitudes across the dateline",
     file("time = 1 ; lat = 2 ; lon = 4 ;", kHead,
          "time = 0 ; lat = 40, 41 ; lon = 175, 180, -175, -170 ;\n"),
     {},
     {},
     {}},
    {"longitudes across the dateline running west",
     file("time = 1 ; lat = 2 ; lon = 4 ;", kHead,
          "time = 0 ; lat = 41, 40 ; lon = -170, -175, 180, 175 ;\n"),
     {},
     {},
     {}},
};

// Adds the variable every case without one holds.
FieldCase with_values(FieldCase c) {
    // Cases that name their variables are used as they stand; only the dateline cases about the
    // axes alone get the added one.
    if (!c.vars.empty()) return c;
    const std::string::size_type at = c.cdl.find("data:");
    c.cdl.insert(at, "  float q(time, lat, lon) ;\n");
    // Eight values fit one step of 2 latitudes by 4 longitudes, so a case that leaves vars empty
    // must have exactly that size. The text goes before the closing brace, after the case's own
    // data.
    c.cdl.insert(c.cdl.rfind('}'), "q = 1, 2, 3, 4, 5, 6, 7, 8 ;\n");
    c.vars = {"q"};
    return c;
}

class Fields : public testing::TestWithParam<FieldCase> {};

// Longitudes the same place when they differ by whole turns.
double turn_apart(double a, double b) {
    // For 190 and -170 the difference is 360, whose remainder is 0. std::remainder rounds to the
    // nearest turn, so a difference of 359 gives 1 after fabs rather than 359.
    return std::fabs(std::remainder(a - b, 360.0));
}

// The same netCDF file is taken along two routes, through the tool into a grid file and through
// the Python judge into JSON, and the results are joined by geographic position instead of by
// index. The order of rows or columns may therefore change in the conversion without failing the
// test, but a value at the wrong place cannot pass.
TEST_P(Fields, EveryValueLandsWhereTheFileSaysAndMasksAsTheReaderDoes) {
    NEED_PROGRAM("ncgen");
    if (run({"/usr/bin/python3", "-c", "import netCDF4"}).status != 0)
        GTEST_SKIP() << "python3-netcdf4 missing";
    const FieldCase c = with_values(GetParam());
    TempDir dir;
    const std::string nc = ncgen(dir, "f", c.cdl), qgd = dir.path("f.qgd");
    // Four bytes per value avoid the loss of packed storage, so the values can be compared at
    // float precision.
    std::vector<std::string> args{"convert", nc, qgd, "--bytes", "4"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun conv = atmora(args);
    ASSERT_EQ(conv.status, 0) << conv.err;
    const std::vector<std::string> notes = lines(conv.err);
    // The count is checked before the texts, so an unexpected extra note fails the case and the
    // index into c.notes stays in range.
    ASSERT_EQ(notes.size(), c.notes.size()) << conv.err;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_TRUE(contains(notes[i], "atmora: note: " + nc + ": ")) << notes[i];
        // For h the note counts 4 values: -5e30, 5e30, 1e30 and -1e30, so the limit itself is
        // included. In d the declared fill value -9e33 is not counted, which leaves 1e300 alone,
        // and the 9.9e29 in k is below the limit and gives no note.
        EXPECT_TRUE(contains(notes[i], c.notes[i])) << notes[i];
    }
    EXPECT_TRUE(contains(conv.out, c.summary)) << conv.out;
    qgdstruct v;
    const auto grids = read_grids(qgd, v);
    // This has to hold before the loop below, which uses the variable's number as an index into
    // c.vars.
    ASSERT_EQ(v.NumVars, static_cast<int>(c.vars.size()));
    if (c.date >= 0) {
        EXPECT_EQ(v.DateStamp[0], c.date);
    }
    if (c.time >= 0) {
        EXPECT_EQ(v.TimeStamp[0], c.time);
    }
    const std::size_t plane = static_cast<std::size_t>(v.Nr * v.Nc);
    std::vector<double> lat(plane), lon(plane);
    // Positions are computed from the grid file's own projection, so an axis converted wrongly
    // shows up as points without a match.
    ASSERT_EQ(qgdComputeLatLon(&v, lat.data(), lon.data(), nullptr, 0), 1);
    for (int var = 0; var < v.NumVars; ++var) {
        const std::string &name = c.vars[static_cast<std::size_t>(var)];
        SCOPED_TRACE(name);
        EXPECT_STREQ(v.VarName[var], name.c_str());
        const ProgramRun r = run({"/usr/bin/python3", VALUES_JUDGE, nc, name});
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        const std::vector<double> flat = j.at("lat"), flon = j.at("lon");
        ASSERT_EQ(flat.size(), plane);
        const std::size_t nl = static_cast<std::size_t>(v.Nl[var]);
        // The judge's steps are flat, with one plane for each time and level, so a variable on 3
        // levels over 2 times has 6 entries.
        ASSERT_EQ(j.at("steps").size(), static_cast<std::size_t>(v.NumTimes) * nl);
        for (std::size_t p = 0; p < plane; ++p) {
            // The grid point at the file point's latitude and longitude.
            std::size_t at = plane;
            // Every grid point is tried for each file point, which is affordable on grids this
            // small. Longitudes are compared modulo 360 because an axis crossing the dateline may
            // be continued past 180.
            for (std::size_t q = 0; q < plane; ++q)
                if (std::fabs(lat[q] - flat[p]) < 1e-6 && turn_apart(lon[q], flon[p]) < 1e-6)
                    at = q;
            ASSERT_LT(at, plane) << "no grid point at " << flat[p] << ", " << flon[p];
            for (std::size_t s = 0; s < j.at("steps").size(); ++s) {
                const nlohmann::json &want = j.at("steps").at(s).at(p);
                // s counts levels fastest. For u, the third of 3 variables on 3 levels, s = 4
                // means time 1 and level 1: grid 1 * 3 + 2 = 5, at offset 1 * plane + at.
                const float got =
                    grids[s / nl * static_cast<std::size_t>(v.NumVars) +
                          static_cast<std::size_t>(var)][s % nl * plane + at];
                // A null is a point the reader masked. Undeclared values of magnitude 1e30 or more
                // are ordinary numbers to the reader, yet the grid file must hold them as missing,
                // so both kinds take this branch.
                if (want.is_null() || std::fabs(want.get<double>()) >= 1e30) {
                    EXPECT_GE(got, MISSING) << "step " << s << " point " << p;
                } else {
                    // The reader may decode to double, so its value is narrowed to the grid file's
                    // float first; the comparison then allows a few units in the last place.
                    EXPECT_FLOAT_EQ(got, static_cast<float>(want.get<double>()))
                        << "step " << s << " point " << p;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Fields, testing::ValuesIn(kFields),
                         [](const testing::TestParamInfo<FieldCase> &p) {
                             // The hyphen is replaced as well as the space, because "2-D
                             // latitudes" would otherwise not be a valid test name.
                             std::string n = p.param.what;
                             for (char &ch : n)
                                 if (ch == ' ' || ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
