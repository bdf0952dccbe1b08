// A description read back into a record gives the record it came from, for
// every projection and vertical system; the rotated grid's origin and turn
// are where PROJ puts them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cf_test_support.h"

using namespace atmora_test;

namespace {

// Description -> record, with the layout it returns.
Json read_back(const Json &description, qgdstruct &r, std::string *why = nullptr) {
    // The reader puts its reason for a refusal in this local buffer, so it is copied to why before
    // returning. A refusal comes back as a JSON null, which callers must test with is_null()
    // before using the layout or the record.
    char message[256];
    char *text = qgdRecordFromCF(description.dump().c_str(), &r, message, sizeof message);
    if (!text) {
        if (why) *why = message;
        return nullptr;
    }
    // Parsing builds an independent Json value, so the library's text can be released before the
    // layout is returned.
    Json layout = Json::parse(text);
    qgdFreeCF(text);
    return layout;
}

// Each case goes record, description, record again, and the two records are compared. The grid is
// the default 4 rows by 5 columns, so a swap of rows and columns would show in Nr and Nc.
TEST(Inverse, EveryProjectionComesBack) {
    for (const ProjectionCase &c : kProjections) {
        SCOPED_TRACE(c.what);
        const qgdstruct r = cf_record(c.projection, c.args.data(), static_cast<int>(c.args.size()));
        const Json d = describe(r);
        ASSERT_FALSE(d.is_null());
        qgdstruct back;
        std::string why;
        const Json layout = read_back(d, back, &why);
        ASSERT_FALSE(layout.is_null()) << why;
        EXPECT_EQ(back.Projection, c.projection);
        // The tolerance is absolute up to magnitude 1 and relative above it, because the arguments
        // are floats of very different sizes: 0.1 may be off by 2e-5, while -105 may be off by
        // 0.0021.
        for (std::size_t i = 0; i < c.args.size(); ++i)
            EXPECT_NEAR(back.ProjArgs[i], c.args[i], 2e-5 * std::fmax(1.0f, std::fabs(c.args[i])))
                << "ProjArgs[" << i << "]";
        EXPECT_EQ(back.Nr, r.Nr);
        EXPECT_EQ(back.Nc, r.Nc);
        // One flag per axis in the order time, level, row, column. A description made from a
        // record already runs the record's way, so no axis may be marked for reversal.
        for (const Json &v : layout.at("variables"))
            EXPECT_EQ(v.at("reverse"), (Json{false, false, false, false}));
    }
}

// Only the vertical system changes between cases. The names, level ranges, units and times come
// from cf_record and must survive whichever system describes the levels.
TEST(Inverse, LevelsTimesNamesAndUnitsComeBack) {
    const float args[] = {60.0f, -10.0f, 0.1f, 0.25f};
    struct Case {
        int system;
        std::vector<float> vert;
    };
    // Systems 0 and 1 are given two numbers, systems 2 and 3 one value per level. For system 3 the
    // record stores heights, so the pressures pass through pressure_to_height first.
    const Case cases[] = {
        {0, {10.0f, 0.5f}},
        {1, {0.25f, 1.5f}},
        {2, {0.1f, 0.7f, 2.2f}},
        {3, {pressure_to_height(1000.0f), pressure_to_height(850.0f), pressure_to_height(500.0f)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system);
        qgdstruct r = cf_record(1, args, 4);
        r.VerticalSystem = c.system;
        // cf_record has already filled three pressure heights. Systems 0 and 1 overwrite just the
        // first two, so the third entry is a leftover there and must not be compared.
        for (std::size_t k = 0; k < c.vert.size(); ++k) r.VertArgs[k] = c.vert[k];
        qgdstruct back;
        ASSERT_FALSE(read_back(describe(r), back).is_null());
        EXPECT_EQ(back.VerticalSystem, c.system);
        // Three levels are in use: T and U take levels 0 to 2 and Z takes level 2 alone. The list
        // systems are therefore checked over three entries and the other two over their pair of
        // parameters.
        const std::size_t n = c.system <= 1 ? 2 : 3;
        for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(back.VertArgs[k], c.vert[k], 1e-5f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(back.VarName[i], r.VarName[i]);
            EXPECT_EQ(back.Nl[i], r.Nl[i]);
            EXPECT_EQ(back.LowLev[i], r.LowLev[i]);
        }
        EXPECT_STREQ(back.Units[2], "hPa");  // "mb" is written as hPa
        EXPECT_EQ(back.NumTimes, 2);
        // The second step is at 06:30 on the same day as the first, so a reader that lost the time
        // of day would still match DateStamp but fail on TimeStamp.
        EXPECT_EQ(back.DateStamp[1], r.DateStamp[1]);
        EXPECT_EQ(back.TimeStamp[1], r.TimeStamp[1]);
        // Matching fields are not enough: the record read back must also pass the library's own
        // check.
        EXPECT_EQ(qgdVerifyStruct(&back), 1);
    }
}

// Initial bearing in degrees from (la1, lo1) to (la2, lo2) on the sphere.
double bearing(double la1, double lo1, double la2, double lo2) {
    // Degrees to radians. The two terms below are the eastward and northward parts of the
    // direction, so atan2 gives an angle clockwise from north in -180 to 180. From (0, 0) to (0,
    // 1) the northward part is 0 and the result is 90.
    const double d = M_PI / 180;
    const double y = std::sin((lo2 - lo1) * d) * std::cos(la2 * d);
    const double x = std::cos(la1 * d) * std::sin(la2 * d) -
                     std::sin(la1 * d) * std::cos(la2 * d) * std::cos((lo2 - lo1) * d);
    return std::atan2(y, x) / d;
}

// The turn is tested through geometry, not through the stored arguments: the computed positions of
// neighbouring cells must lie in the directions that the turn implies, in both hemispheres and on
// the equator.
TEST(Inverse, RotatedGridOriginAndTurnAreWhereProjPutsThem) {
    const float turns[] = {0.0f, 20.0f, -45.0f};
    const float origins[][2] = {{50.0f, 10.0f}, {-35.0f, 150.0f}, {0.0f, -60.0f}};
    for (const float turn : turns)
        for (const auto &o : origins) {
            SCOPED_TRACE(testing::Message()
                         << "origin " << o[0] << "," << o[1] << " turn " << turn);
            // The first two arguments are 0, which puts the first grid point exactly on the origin
            // given by the fifth and sixth. That is why lat[0] and lon[0] can be compared with the
            // origin directly.
            const float args[] = {0.0f, 0.0f, 0.01f, 0.01f, o[0], o[1], turn};
            const qgdstruct r = cf_record(4, args, 7);
            // Twenty values are 4 rows of 5 columns, stored row by row: index 1 is the next column
            // and index 5 the same column one row down.
            std::vector<double> lat(20), lon(20);
            ASSERT_EQ(qgdComputeLatLon(&r, lat.data(), lon.data(), nullptr, 0), 1);
            EXPECT_NEAR(lat[0], o[0], 1e-9);
            EXPECT_NEAR(lon[0], o[1], 1e-9);
            // Grid east (column 1) and grid south (row 1) as seen at the origin.
            EXPECT_NEAR(bearing(lat[0], lon[0], lat[1], lon[1]), 90.0 - turn, 0.01);
            // Bearings wrap at 180, so the difference is reduced to the nearest multiple of 360.
            // With turn -45 the expected direction is 225 while bearing returns -135; the
            // difference of -360 reduces to 0. The eastward directions tested, 90, 70 and 135,
            // need no such step.
            EXPECT_NEAR(
                std::remainder(bearing(lat[0], lon[0], lat[5], lon[5]) - (180.0 - turn), 360.0),
                0.0, 0.01);
        }
}

// Starts from a pressure description and turns its level axes into depths. Metres downward must
// become kilometres upward, in ascending order: 0, 10 and 50 m give -0.05, -0.01 and 0.
TEST(Inverse, DepthsBecomeNegativeHeights) {
    const float args[] = {60.0f, -10.0f, 0.5f, 0.25f};
    Json d = describe(cf_record(1, args, 4));
    for (Json &c : d.at("coordinates"))
        if (c.at("name") == "plev" || c.at("name") == "plev_2") {
            // The whole attribute object is replaced, so nothing that marked the axis as pressure
            // is left to compete with the new units and direction.
            c.at("attributes") = {{"units", "m"}, {"positive", "down"}};
            // Z sits on its own axis, plev_2, whose single value must also occur in plev. Braces
            // round one number still make an array, here of one element.
            c.at("values") = c.at("name") == "plev" ? Json{0.0, 10.0, 50.0} : Json{50.0};
        }
    qgdstruct back;
    const Json layout = read_back(d, back);
    ASSERT_FALSE(layout.is_null());
    EXPECT_EQ(back.VerticalSystem, 2);
    EXPECT_EQ(std::vector<float>(back.VertArgs, back.VertArgs + 3),
              (std::vector<float>{-0.05f, -0.01f, 0.0f}));
    // Sorting the heights upward turns the file's order round, so the level flag is set. The 50 m
    // level, last in the file, becomes the lowest, which moves Z from level 2 to level 0.
    EXPECT_EQ(layout.at("variables")[0].at("reverse")[1], true);
    EXPECT_EQ(back.LowLev[2], 0);
}

// Turning an axis round in the file must change only the reverse flags. The record itself has one
// fixed direction, so its origin, step and level numbers must stay as they were.
TEST(Inverse, FilesRunningTheOtherWayAreReadReversed) {
    const float args[] = {60.0f, -10.0f, 0.5f, 0.25f};
    Json d = describe(cf_record(1, args, 4));
    for (Json &c : d.at("coordinates")) {
        // plev_2 is left out on purpose of this condition's effect: it has one value and no
        // direction, which is what separates the flags of Z from those of T below.
        if (c.at("name") == "lat" || c.at("name") == "plev") {
            std::vector<double> v = c.at("values").get<std::vector<double>>();
            std::reverse(v.begin(), v.end());
            c.at("values") = v;
        }
    }
    qgdstruct back;
    const Json layout = read_back(d, back);
    ASSERT_FALSE(layout.is_null());
    EXPECT_EQ(back.ProjArgs[0], 60.0f);
    EXPECT_EQ(back.ProjArgs[2], 0.5f);
    // Level and row are flagged for T, since both of its axes were turned. Z shares lat but not
    // plev, so only its row flag is set.
    EXPECT_EQ(layout.at("variables")[0].at("reverse"), (Json{false, true, true, false}));
    EXPECT_EQ(layout.at("variables")[2].at("reverse"), (Json{false, false, true, false}));
    // The 500 hPa level is still the third from the bottom, although it now comes first in the
    // file's plev.
    EXPECT_EQ(back.LowLev[2], 2);
}

// Each case spoils one thing in a description that is otherwise accepted, and the full message is
// compared, so a refusal for some other reason fails the test.
TEST(Inverse, WhatTheFormatCannotHoldIsRefusedByName) {
    const float args[] = {60.0f, -10.0f, 0.5f, 0.25f};
    const Json base = describe(cf_record(1, args, 4));
    // The return type is spelled out so that callers get a reference into d and can edit it in
    // place. A missing name throws, so a case cannot quietly spoil nothing.
    auto coordinate = [](Json &d, const char *name) -> Json & {
        for (Json &c : d.at("coordinates"))
            if (c.at("name") == name) return c;
        throw std::runtime_error(name);
    };
    // The values and the dimension's size are changed together. If they disagreed, the description
    // could be refused for the mismatch and not for the limit under test.
    auto resize = [&](Json &d, const char *name, std::size_t n, double start, double step) {
        std::vector<double> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(start + static_cast<double>(i) * step);
        coordinate(d, name).at("values") = v;
        for (Json &dim : d.at("dimensions"))
            if (dim.at("name") == name) dim.at("size") = n;
    };
    struct Case {
        const char *what;
        std::function<void(Json &)> spoil;
        const char *message;
    };
    // The size cases sit one past their limits: 201 columns against 200, 1 row against 2, 401
    // steps against 400. Their values stay plausible so that nothing else is wrong: the steps
    // start 2e9 seconds after 1900, in 1963, and the 101 levels run from 1000 down to 500.
    const Case cases[] = {
        {"columns", [&](Json &d) { resize(d, "lon", 201, 0, 1); },
         "Too many columns: 201 (200 is maximum)"},
        {"rows", [&](Json &d) { resize(d, "lat", 1, 0, 1); }, "Too few rows: 1 (2 is minimum)"},
        {"steps", [&](Json &d) { resize(d, "time", 401, 2e9, 3600); },
         "Too many timesteps: 401  (Maximum is 400)"},
        {"levels", [&](Json &d) { resize(d, "plev", 101, 1000, -5); },
         "Too many levels: 101 (100 is maximum)"},
        {"before 1950", [&](Json &d) { coordinate(d, "time").at("values")[0] = 0.0; },
         "time 0 seconds since 1900-01-01 00:00:00 lies outside 1950-2049, the years "
         "the format can hold"},
        {"calendar",
         [&](Json &d) { coordinate(d, "time").at("attributes")["calendar"] = "360_day"; },
         "time calendar 360_day is not the standard calendar"},
        {"uneven", [&](Json &d) { coordinate(d, "lon").at("values")[2] = -9.0; },
         "lon is not equally spaced; the format holds regular grids only"},
        {"mapping",
         [&](Json &d) {
             d.at("grid_mapping").at("attributes")["grid_mapping_name"] = "transverse_mercator";
         },
         "grid mapping transverse_mercator is not one the format can hold (latitude_longitude, "
         "lambert_conformal_conic, polar_stereographic, stereographic, "
         "rotated_latitude_longitude)"},
        {"variables",
         [&](Json &d) {
             // The description already has three variables, so 28 more make 31, one over the
             // maximum. Each is a copy of the first under a new name, so names do not clash and no
             // new axes appear.
             for (int i = 0; i < 28; ++i) {
                 Json v = d.at("variables")[0];
                 v.at("name") = "X" + std::to_string(i);
                 d.at("variables").push_back(v);
             }
         },
         "Too many variables: 31  (Maximum is 30)"},
        {"empty name", [&](Json &d) { d.at("variables")[1].at("name") = ""; },
         "variable 2 has an empty name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Json d = base;
        c.spoil(d);
        qgdstruct back;
        // The record gets a known state and a marker value before the call, which makes it
        // possible to see that a refused description has not written to it.
        qgdInitStruct(&back);
        back.Nr = 77;
        std::string why;
        EXPECT_TRUE(read_back(d, back, &why).is_null());
        EXPECT_EQ(why, c.message);
        EXPECT_EQ(back.Nr, 77);  // left alone
    }
}

}  // namespace

namespace {

// The accepted rows state a moment in different units, date spellings and reference times. All but
// the 2049 row mean 06:30 on 1 February 1995, day 32, hence 95032 and 63000.
TEST(InverseTime, CfTimeUnitsOfEveryKindGiveTheSameStep) {
    struct Case {
        const char *units;
        double value;
        int date, time;  // YYDDD, HHMMSS; date 0: refused
        // A fragment that the refusal must contain. It is empty, and not read, for rows that must
        // succeed.
        const char *message;
    };
    // 34729 days after 1900-01-01 is 1 February 1995, and 23400 seconds are six and a half hours.
    // The 2049 and 1950 rows probe the edges: 0.75 days into 31 December 2049 is still 18:00 that
    // day, while 1.0 reaches 2050 and -0.25 falls in 1949.
    const Case cases[] = {
        {"seconds since 1900-01-01 00:00:00", 34729.0 * 86400 + 23400, 95032, 63000, ""},
        {"minutes since 1995-02-01", 390, 95032, 63000, ""},
        {"hours since 1995-2-1 06:00", 0.5, 95032, 63000, ""},
        {"days since 1995-01-31T12:00:00Z", 0.5 + 6.5 / 24, 95032, 63000, ""},
        {"hours since 1995-02-01 06:29:59.5 UTC", 0.5 / 3600, 95032, 63000, ""},
        {"days since 2049-12-31", 0.75, 49365, 180000, ""},
        {"days since 2049-12-31", 1.0, 0, 0, "lies outside 1950-2049"},
        {"days since 1950-01-01", -0.25, 0, 0, "lies outside 1950-2049"},
        {"fortnights since 2000-01-01", 1, 0, 0, "are not \"<unit> since <date>\""},
        {"hours since 2000-01-01 00:00 +02:00", 1, 0, 0, "only UTC is understood"},
    };
    const float args[] = {60.0f, -10.0f, 0.5f, 0.25f};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.units);
        Json d = describe(cf_record(1, args, 4));
        for (Json &co : d.at("coordinates"))
            if (co.at("name") == "time") {
                co.at("attributes").at("units") = c.units;
                co.at("values") = Json{c.value};
            }
        // Time is the first dimension. cf_record gives it two steps, so its size must drop to 1 to
        // agree with the single value just set.
        d.at("dimensions")[0].at("size") = 1;
        qgdstruct back;
        std::string why;
        const Json layout = read_back(d, back, &why);
        // A refused row has no stamps to compare, so it ends here once its message is checked.
        if (c.date == 0) {
            EXPECT_TRUE(layout.is_null());
            EXPECT_NE(why.find(c.message), std::string::npos) << why;
            continue;
        }
        ASSERT_FALSE(layout.is_null()) << why;
        EXPECT_EQ(back.DateStamp[0], c.date);
        EXPECT_EQ(back.TimeStamp[0], c.time);
    }
}

// These grids are well formed but need something the record has no argument for: a second spacing,
// or a scale other than 1 at the centre. They must be refused, not rounded to the nearest grid
// that fits.
TEST(InverseGrid, PlaneGridsNeedOneSpacingAndScaleOne) {
    const float lcc[] = {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f};
    const float polar[] = {90.0f, -105.0f, -20.0f, 2.0f, 40.0f};
    struct Case {
        const char *what;
        const float *args;
        int projection;
        std::function<void(Json &)> spoil;
        const char *message;
    };
    // The two polar rows reach the same limit by different attributes: 0.93 gives the scale at the
    // origin directly, while a standard parallel of 60 puts scale 1 at that latitude and so not at
    // the pole.
    const Case cases[] = {
        {"spacing", lcc, 2,
         [](Json &d) {
             for (Json &c : d.at("coordinates"))
                 if (c.at("name") == "y") {
                     std::vector<double> v = c.at("values").get<std::vector<double>>();
                     // The first value is unchanged by its own step, since i is 0, so the later
                     // ones can still be measured from it. The rows end up 30000 m apart against
                     // the 40000 m that the sixth argument, 40 km, gives the columns.
                     for (std::size_t i = 0; i < v.size(); ++i)
                         v[i] = v[0] - 30000.0 * static_cast<double>(i);
                     c.at("values") = v;
                 }
         },
         "x spacing 40000 m and y spacing 30000 m differ; the format holds one spacing"},
        {"scale", polar, 3,
         [](Json &d) {
             d.at("grid_mapping").at("attributes")["scale_factor_at_projection_origin"] = 0.93;
         },
         "polar_stereographic with scale factor 0.93 is not a grid the format can hold (scale "
         "factor 1 at the centre)"},
        {"true latitude", polar, 3,
         [](Json &d) { d.at("grid_mapping").at("attributes")["standard_parallel"] = 60.0; },
         "polar_stereographic with standard_parallel 60 is not a grid the format can hold (scale "
         "factor 1 at the pole)"},
        {"units", lcc, 2,
         [](Json &d) {
             for (Json &c : d.at("coordinates"))
                 if (c.at("name") == "x") c.at("attributes").at("units") = "degrees";
         },
         "x has units \"degrees\"; projection coordinates must be in m or km"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // args is a bare pointer, so the count must follow the projection: six for the Lambert
        // array, five for the polar one. A larger count would read past the end of the array.
        Json d = describe(cf_record(c.projection, c.args, c.projection == 2 ? 6 : 5));
        c.spoil(d);
        qgdstruct back;
        std::string why;
        EXPECT_TRUE(read_back(d, back, &why).is_null());
        EXPECT_EQ(why, c.message);
    }
}

TEST(DescribeMappings, EachProjectionWritesItsCfAttributes) {
    struct Case {
        const char *what;
        int projection;
        std::vector<float> args;
        Json attrs;  // a subset of the grid mapping's attributes
        // The expected name of the row dimension: rlat on rotated grids, y on the plane ones.
        const char *y;
    };
    // The Lambert origin is the pole on the side of the standard parallels: 30 and 60 give 90, -30
    // and -60 give -90. A rotated grid's pole lies 90 degrees from its origin: (50, 10) gives
    // latitude 40 on the opposite meridian, -170, while (-30, 10) gives latitude 60 on meridian 10
    // itself, with the grid longitude shifted by 180.
    const Case cases[] = {
        {"lambert",
         2,
         {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f},
         {{"grid_mapping_name", "lambert_conformal_conic"},
          {"standard_parallel", {30.0, 60.0}},
          {"longitude_of_central_meridian", -100.0},
          {"latitude_of_projection_origin", 90.0}},
         "y"},
        {"lambert south",
         2,
         {-30.0f, -60.0f, 52.0f, 2.5f, 140.0f, 25.0f},
         {{"latitude_of_projection_origin", -90.0}},
         "y"},
        {"polar",
         3,
         {-90.0f, 30.0f, -20.0f, 1.5f, 12.5f},
         {{"grid_mapping_name", "polar_stereographic"},
          {"straight_vertical_longitude_from_pole", 30.0},
          {"latitude_of_projection_origin", -90.0},
          {"scale_factor_at_projection_origin", 1.0}},
         "y"},
        {"oblique",
         3,
         {45.0f, 10.0f, 1.5f, 2.0f, 10.0f},
         {{"grid_mapping_name", "stereographic"},
          {"latitude_of_projection_origin", 45.0},
          {"longitude_of_projection_origin", 10.0}},
         "y"},
        {"rotated",
         4,
         {1.0f, -1.0f, 0.5f, 0.5f, 50.0f, 10.0f, 0.0f},
         {{"grid_mapping_name", "rotated_latitude_longitude"},
          {"grid_north_pole_latitude", 40.0},
          {"grid_north_pole_longitude", -170.0},
          {"north_pole_grid_longitude", 0.0}},
         "rlat"},
        {"rotated south",
         4,
         {1.0f, -1.0f, 0.5f, 0.5f, -30.0f, 10.0f, 0.0f},
         {{"grid_north_pole_latitude", 60.0},
          {"grid_north_pole_longitude", 10.0},
          {"north_pole_grid_longitude", 180.0}},
         "rlat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Json d =
            describe(cf_record(c.projection, c.args.data(), static_cast<int>(c.args.size())));
        ASSERT_FALSE(d.is_null());
        const Json &a = d.at("grid_mapping").at("attributes");
        // The loop runs over the expected attributes, so extra ones in the description are
        // allowed, but a missing one makes at() throw and fails the test.
        for (const auto &[k, value] : c.attrs.items()) EXPECT_EQ(a.at(k), value) << k;
        EXPECT_EQ(a.at("earth_radius"), QGD_CF_EARTH_RADIUS);
        EXPECT_EQ(d.at("variables")[0].at("attributes").at("coordinates"), "lat lon");
        // Dimensions are ordered time, level, row, column, so index 2 is the row axis.
        EXPECT_EQ(d.at("variables")[0].at("dimensions")[2], c.y);
    }
}

}  // namespace

namespace {

// Descriptions no reader would make: refused with a line, never a crash.
TEST(InverseHostile, MalformedDescriptionsAreRefused) {
    const float args[] = {60.0f, -10.0f, 0.5f, 0.25f};
    // Kept as text because the cases below include input that is not JSON at all or is edited at
    // the character level.
    const std::string good = describe(cf_record(1, args, 4)).dump();
    struct Case {
        const char *what;
        std::string text;
        const char *message;
    };
    std::string huge = good, negative = good, unknown_dim = good;
    // Nested far past any description, where a variable's dimensions are
    // copied and compared.
    const std::size_t deep = 1000000;
    // Opening and closing brackets balance, so this is valid JSON and its depth is the only reason
    // to refuse it at that point. The object version below does the same with braces, nested round
    // a single 1.
    const std::string deep_array =
        "{\"dimensions\": [], \"variables\": [{\"name\": \"a\", "
        "\"dimensions\": " +
        std::string(deep, '[') + std::string(deep, ']') + "}]}";
    std::string deep_object =
        "{\"dimensions\": [], \"variables\": [{\"name\": \"a\", "
        "\"dimensions\": [";
    for (std::size_t i = 0; i < deep; ++i) deep_object += "{\"a\":";
    deep_object += "1" + std::string(deep, '}') + "]}]}";
    // dump() writes no spaces, so the eight characters sought match the first dimension of size 2.
    // Were the pattern absent, replace would throw instead of leaving a good description in the
    // case.
    huge.replace(huge.find("\"size\":2"), 8, "\"size\":1e300");
    negative.replace(negative.find("\"size\":2"), 8, "\"size\":-2");
    const Case cases[] = {
        {"not json", "{\"dimensions\": [", "the description is not JSON"},
        {"no variables", "{\"dimensions\": []}", "the description lacks a part"},
        {"no dimensions",
         "{\"variables\": [{\"name\": \"a\", \"dimensions\": [\"t\", \"y\", \"x\"]}]}",
         "the description lacks a part"},
        {"empty", "{\"dimensions\": [], \"variables\": []}",
         "no variable on (time, [level], y, x) to convert"},
        {"huge", huge, "more than the format holds on any axis"},
        {"negative", negative, "more than the format holds on any axis"},
        {"undescribed dimension",
         "{\"dimensions\": [], \"variables\": [{\"name\": \"a\", \"dimensions\": [\"t\", \"y\", "
         "\"x\"]}]}",
         "dimension t is not described"},
        {"wrong types", "{\"dimensions\": 7, \"variables\": [1]}", "the description lacks a part"},
        {"deep arrays", deep_array, "the description nests deeper than 64 levels"},
        {"deep objects", deep_object, "the description nests deeper than 64 levels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qgdstruct back;
        char message[256];
        // Called directly and not through read_back, which takes a parsed Json and so could not
        // pass on broken text.
        char *layout = qgdRecordFromCF(c.text.c_str(), &back, message, sizeof message);
        EXPECT_EQ(layout, nullptr);
        // The check above does not stop the test, so a layout returned by mistake is still
        // released.
        qgdFreeCF(layout);
        EXPECT_NE(std::string(message).find(c.message), std::string::npos) << message;
        // The parser's own wording, not its exception's label.
        EXPECT_EQ(std::string(message).find("json.exception"), std::string::npos) << message;
    }
}

// What every reader asks before it describes a file: which coordinates are
// time axes, and which variables may be the grid mapping a variable names.
TEST(ReaderRules, TimeUnitsAndGridMappingCandidates) {
    // A time unit needs a word, then a lower-case "since" set off by spaces, then something after
    // it. Extra spaces are accepted; a missing date, a missing space or capitals are not.
    const struct {
        const char *units;
        int time;
    } units[] = {
        {"hours since 2024-01-01", 1}, {"seconds  since 1900-01-01 00:00:00", 1},
        {"days since", 0},             {"days since1950-01-01", 0},
        {"since 2024-01-01", 0},       {"hours SINCE 2024-01-01", 0},
        {"hPa", 0},                    {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : units)
        EXPECT_EQ(qgdCFTimeUnits(c.units), c.time) << (c.units ? c.units : "NULL");

    // Must outlive the table below, which keeps only a pointer to its characters.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // A variable qualifies if it carries grid_mapping_name, whatever its type or the number of
    // dimensions, or if it has no dimensions at all. The name is case-sensitive. A negative
    // dimension count, broken JSON or too deep nesting rules it out even where the other tests
    // would pass.
    const struct {
        const char *attributes;
        int ndims, candidate;
    } vars[] = {
        {"{\"grid_mapping_name\": \"rotated_latitude_longitude\"}", 0, 1},
        {"{\"grid_mapping_name\": \"lambert_conformal_conic\"}", 2, 1},
        {"{\"grid_mapping_name\": 5}", 1, 1},
        {"{\"units\": \"K\"}", 0, 1},
        {"{}", 0, 1},
        {nullptr, 0, 1},
        {"{\"units\": \"K\", \"grid_mapping\": \"crs\"}", 3, 0},
        {"{\"Grid_Mapping_Name\": \"x\"}", 2, 0},
        {nullptr, 2, 0},
        {"{\"grid_mapping_name\": \"x\"}", -1, 0},
        {"{\"grid_mapping_name\": ", 0, 0},
        {deep.c_str(), 0, 0},
    };
    for (const auto &c : vars)
        EXPECT_EQ(qgdCFGridMappingCandidate(c.attributes, c.ndims), c.candidate)
            << (c.attributes ? std::string(c.attributes).substr(0, 40) : "NULL") << " on "
            << c.ndims;

    // The same line for a reader's dimension as for a description's.
    const struct {
        const char *name;
        unsigned long long size;
        const char *message;
    } axes[] = {
        {"lon", 100000, ""},
        {"lon", 0, ""},
        {"lon", 100001,
         "dimension lon has 100001 entries, more than the format holds on any axis (400 steps, "
         "200 rows or columns, 100 levels)"},
        {"t", 18446744073709551615ull,
         "dimension t has 18446744073709551615 entries, more than the format holds on any axis "
         "(400 steps, 200 rows or columns, 100 levels)"},
        {nullptr, 5, "name is NULL"},
    };
    for (const auto &c : axes) {
        // Starts with text so that an accepted size can be seen to clear the message, not merely
        // leave it alone.
        char message[256] = "untouched";
        EXPECT_EQ(qgdCFCheckAxisSize(c.name, c.size, message, sizeof message), *c.message ? 0 : 1)
            << c.size;
        EXPECT_STREQ(message, c.message);
        // The same axis as a description, with a variable on a dimension q that is not described.
        // Expecting the size message shows that sizes are checked before a variable's dimensions
        // are looked up.
        const std::string description =
            "{\"dimensions\": [{\"name\": \"" + std::string(c.name ? c.name : "") +
            "\", \"size\": " + std::to_string(c.size) + "}], \"variables\": [{\"name\": \"a\", "
            "\"dimensions\": [\"q\"]}]}";
        // Accepted sizes would fail on q instead, and a NULL name cannot be written in JSON as a
        // name, so both are left out.
        if (*c.message && c.name) {
            qgdstruct back;
            EXPECT_EQ(qgdRecordFromCF(description.c_str(), &back, message, sizeof message), nullptr);
            EXPECT_STREQ(message, c.message);
        }
    }
}

}  // namespace
