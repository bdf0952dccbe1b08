// atmora series: the nearest grid point on every projection, its values as
// the library reads them, and cdo's outputtab of the same place.
#include <nlohmann/json.hpp>

#include "cdo_judge.h"
#ifdef ATMORA_WITH_CF
#include "qgd_cf.h"
#endif

namespace cli_test {
namespace {

using json = nlohmann::json;

// Our CSV series against cdo's outputtab of date, time, level and value; at
// `point` (row and column) when given.
void expect_outputtab(const std::string &csv, const std::string &outputtab,
                      const std::vector<std::string> &point) {
    // Both tables start with a header line, which counts in the sizes and is skipped by the loop.
    // Rows are matched by position, so both must list steps and levels in the same order.
    std::vector<std::string> ours = lines(csv), theirs = lines(outputtab);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 1; i < ours.size(); ++i) {
        const std::vector<std::string> f = csv_fields(ours[i]);
        std::istringstream in(theirs[i]);
        std::string date, time, lev, value;
        in >> date >> time >> lev >> value;
        // cdo prints date and time in two columns, which are joined here in the form our CSV uses.
        EXPECT_EQ(f[1], date + "T" + time);
        EXPECT_EQ(f[3], lev);
        if (!point.empty()) {
            EXPECT_EQ(f[4], point[0]);
            EXPECT_EQ(f[5], point[1]);
        }
        // The tolerance is relative, because cdo's table holds rounded decimal text: for a value
        // of 250 it is 0.000125.
        EXPECT_NEAR(std::stod(f[8]), std::stod(value), 5e-7 * std::fabs(std::stod(value)));
    }
}

TEST(CliSeries, ValuesAtAPlaceAreCdoOutputtabOfItsNearestPoint) {
    NEED_CDO();
    // Longitude comes first, as --at takes it.
    const double places[][2] = {{-19.0, 69.0}, {-38.9, 40.2}, {19.6, 41.3}};
    for (const auto &place : places) {
        const std::string at = printed("%g,%g", place[0], place[1]);
        SCOPED_TRACE(at);
        const ToolRun r = atmora({"series", demo_file(), "--var", "T", "--at", at, "--format", "csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The chain runs from right to left: pick T, take the nearest neighbour at the place, then
        // print the table.
        const ProgramRun c = run_cdo({"-outputtab,date,time,lev,value",
                                      printed("-remapnn,lon=%g_lat=%g", place[0], place[1]),
                                      "-selname,T", demo_netcdf()});
        ASSERT_EQ(c.status, 0) << c.err;
        // cdo's table has no row or column, so no point is passed and those two fields go
        // unchecked.
        expect_outputtab(r.out, c.out, {});
    }
}

// A point by index is the one cdo's selindexbox cuts out of the grid.
TEST(CliSeries, APointByRowAndColumnIsCdoSelindexboxOfIt) {
    NEED_CDO();
    // Row and column differ in both pairs, so swapping them would be noticed; 17,1 is also a
    // corner of the grid.
    for (const auto &point : {std::pair{3, 4}, std::pair{17, 1}}) {
        SCOPED_TRACE(printed("row %d, column %d", point.first, point.second));
        const ToolRun r = atmora({"series", demo_file(), "--var", "T", "--rows",
                                  std::to_string(point.first), "--cols",
                                  std::to_string(point.second), "--format", "csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        // selindexbox wants columns first, and each bound twice for a single point: row 3 and
        // column 4 become 4,4,3,3.
        const ProgramRun c = run_cdo({"-outputtab,date,time,lev,value",
                                      printed("-selindexbox,%d,%d,%d,%d", point.second,
                                              point.second, point.first, point.first),
                                      "-selname,T", demo_netcdf()});
        ASSERT_EQ(c.status, 0) << c.err;
        expect_outputtab(r.out, c.out,
                         {std::to_string(point.first), std::to_string(point.second)});
    }
}

struct Projected {
    const char *name;
    int projection;
    std::vector<float> args;
};

// The latlon grid starts at 170 degrees with columns 2 degrees apart. Its seven columns end at
// 182, so the search must also work across the dateline.
const Projected kProjections[] = {
    {"latlon", 1, {60.0f, 170.0f, 0.5f, 2.0f}},
    {"lambert", 2, {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f}},
    {"polar stereographic", 3, {90.0f, -105.0f, -20.0f, 2.0f, 40.0f}},
    {"stereographic", 3, {45.0f, 10.0f, 1.5f, 2.0f, 10.0f}},
    {"rotated", 4, {2.0f, -3.0f, 0.25f, 0.5f, -35.0f, 150.0f, 20.0f}},
};

std::string projected_file(const Projected &p) {
    // 6 rows by 7 columns give 42 points a level, so the point numbers 9 and 38 used below exist
    // on each of these grids.
    return file_on(std::string("series-") + p.name + ".qgd", p.projection, p.args, 6, 7, 3);
}

#ifdef ATMORA_WITH_CF
// Great-circle distance by the haversine formula. Longitudes that differ by a full turn give the
// same distance, so 182 and -178 are one place. The radius scales all distances alike and has no
// effect on which point is nearest.
double km(double lat1, double lon1, double lat2, double lon2) {
    const double d = M_PI / 180;
    const double a = std::sin((lat2 - lat1) * d / 2), b = std::sin((lon2 - lon1) * d / 2);
    return 2 * 6371.229 * std::asin(std::sqrt(a * a + std::cos(lat1 * d) * std::cos(lat2 * d) * b * b));
}

TEST(CliSeries, FindsTheNearestPointOnEveryProjection) {
    for (const Projected &p : kProjections) {
        SCOPED_TRACE(p.name);
        const std::string file = projected_file(p);
        const Opened o = open_and_read(file);
        ASSERT_TRUE(o.ok);
        const int n = o.rec.Nr * o.rec.Nc;
        std::vector<double> lat(static_cast<std::size_t>(n)), lon(lat.size());
        char message[256];
        ASSERT_EQ(qgdComputeLatLon(&o.rec, lat.data(), lon.data(), message, sizeof message), 1);
        // A little off two points of the grid.
        for (int target : {9, 38}) {
            // The shift keeps the place off the grid point itself, so an exact match of
            // coordinates cannot find it.
            const double want_lat = lat[static_cast<std::size_t>(target)] + 0.01;
            const double want_lon = lon[static_cast<std::size_t>(target)] - 0.01;
            // The expected point is found by trying them all, not assumed to be `target`. The
            // strict comparison keeps the lower index on a tie.
            int best = 0;
            for (int q = 1; q < n; ++q)
                if (km(want_lat, want_lon, lat[static_cast<std::size_t>(q)], lon[static_cast<std::size_t>(q)]) <
                    km(want_lat, want_lon, lat[static_cast<std::size_t>(best)], lon[static_cast<std::size_t>(best)]))
                    best = q;
            // The variable is chosen by number, counted from 1, so "2" is index 1 in Nl and grids
            // below.
            const ToolRun r = atmora({"series", file, "--var", "2", "--at",
                                      printed("%.10g,%.10g", want_lon, want_lat), "--format", "json"});
            ASSERT_EQ(r.status, 0) << r.err;
            const json j = json::parse(r.out);
            // The tool counts rows and columns from 1: point 38 in a grid of 7 columns is row 38 /
            // 7 + 1 = 6 and column 38 % 7 + 1 = 4.
            EXPECT_EQ(j["row"], best / o.rec.Nc + 1);
            EXPECT_EQ(j["column"], best % o.rec.Nc + 1);
            EXPECT_NEAR(j["latitude"].get<double>(), lat[static_cast<std::size_t>(best)], 1e-7);
            EXPECT_NEAR(j["longitude"].get<double>(), lon[static_cast<std::size_t>(best)], 1e-7);
            // The count must be right before the loop indexes the array. `k` then walks it with
            // the levels of a step together.
            ASSERT_EQ(j["values"].size(), static_cast<std::size_t>(o.rec.NumTimes * o.rec.Nl[1]));
            std::size_t k = 0;
            for (int t = 0; t < o.rec.NumTimes; ++t)
                for (int l = 0; l < o.rec.Nl[1]; ++l, ++k) {
                    // A level takes n values, so point 38 on the second level of a 42-point grid
                    // is at 1 * 42 + 38 = 80.
                    const float want = o.grids[static_cast<std::size_t>(t)][1]
                                              [static_cast<std::size_t>(l * n + best)];
                    const json &v = j["values"][k];
                    EXPECT_EQ(v["step"], t + 1);
                    EXPECT_EQ(v["level"], l + 1);
                    // Values from MISSING upwards mean that there is no data, and JSON shows them
                    // as null; the others must survive the decimal text to the last bit.
                    if (want >= MISSING)
                        EXPECT_TRUE(v["value"].is_null());
                    else
                        EXPECT_EQ(float_bits(v["value"].get<float>()), float_bits(want));
                }
        }
    }
}
#endif

TEST(CliSeries, RefusesWhatItCannotAnswer) {
    // Projection 0 has no earth location, so --at cannot be answered on this file.
    const std::string p = projected_file({"generic", 0, {5.0f, 100.0f, 2.0f, 3.0f}});
    // The status tells the two kinds of refusal apart: 2 for arguments that are wrong in
    // themselves, 1 for a proper request that this grid cannot meet.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"series", demo_file(), "--var", "T", "--at", "10"}, 2,
         "atmora: --at 10: give LON,LAT in degrees, such as -19.5,69 (latitude -90 to 90)\n"},
        {{"series", demo_file(), "--var", "T", "--at", "10,95"}, 2,
         "atmora: --at 10,95: give LON,LAT in degrees, such as -19.5,69 (latitude -90 to 90)\n"},
        {{"series", demo_file(), "--var", "T,U", "--at", "10,45"}, 2,
         "atmora: " + demo_file() + ": --var T,U: series takes one variable\n"},
        {{"series", p, "--var", "1", "--at", "10,45"}, 1,
         "atmora: " + p + ": the grid has no earth location to find 10,45 in\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        const ToolRun r = atmora(c.args);
        EXPECT_EQ(r.status, c.status);
        // The whole text is compared, so an extra line on standard error fails as well.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace cli_test
