// A description read back into a record gives the record it came from, for
// every projection and vertical system; the rotated grid's origin and turn
// are where PROJ puts them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cf_test_support.h"

using namespace atmora_test;

namespace {

struct ProjectionCase {
    const char *what;
    int projection;
    std::vector<float> args;
};

const ProjectionCase kProjections[] = {
    {"generic", 0, {5.0f, 100.0f, 2.0f, 3.0f}},
    {"latlon", 1, {60.0f, -10.0f, 0.1f, 0.25f}},
    {"lambert north", 2, {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f}},
    {"lambert south", 2, {-30.0f, -60.0f, 52.0f, 2.5f, 140.0f, 25.0f}},
    {"polar stereographic", 3, {90.0f, -105.0f, 50.0f, 2.0f, 40.0f}},
    {"south polar stereographic", 3, {-90.0f, 30.0f, -20.0f, 1.5f, 12.5f}},
    {"oblique stereographic", 3, {45.0f, 10.0f, 1.5f, 2.0f, 10.0f}},
    {"rotated", 4, {1.0f, -1.0f, 0.5f, 0.5f, 50.0f, 10.0f, 0.0f}},
    {"rotated south turned", 4, {0.0f, 0.0f, 0.25f, 0.5f, -35.0f, 150.0f, 20.0f}},
};

// Description -> record, with the layout it returns.
Json read_back(const Json &description, qgdstruct &r, std::string *why = nullptr) {
    char message[256];
    char *text = qgdRecordFromCF(description.dump().c_str(), &r, message, sizeof message);
    if (!text) {
        if (why) *why = message;
        return nullptr;
    }
    Json layout = Json::parse(text);
    qgdFreeCF(text);
    return layout;
}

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
        for (std::size_t i = 0; i < c.args.size(); ++i)
            EXPECT_NEAR(back.ProjArgs[i], c.args[i], 2e-5 * std::fmax(1.0f, std::fabs(c.args[i])))
                << "ProjArgs[" << i << "]";
        EXPECT_EQ(back.Nr, r.Nr);
        EXPECT_EQ(back.Nc, r.Nc);
        for (const Json &v : layout.at("variables"))
            EXPECT_EQ(v.at("reverse"), (Json{false, false, false, false}));
    }
}

TEST(Inverse, LevelsTimesNamesAndUnitsComeBack) {
    const float args[] = {60.0f, -10.0f, 0.1f, 0.25f};
    struct Case {
        int system;
        std::vector<float> vert;
    };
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
        for (std::size_t k = 0; k < c.vert.size(); ++k) r.VertArgs[k] = c.vert[k];
        qgdstruct back;
        ASSERT_FALSE(read_back(describe(r), back).is_null());
        EXPECT_EQ(back.VerticalSystem, c.system);
        const std::size_t n = c.system <= 1 ? 2 : 3;
        for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(back.VertArgs[k], c.vert[k], 1e-5f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(back.VarName[i], r.VarName[i]);
            EXPECT_EQ(back.Nl[i], r.Nl[i]);
            EXPECT_EQ(back.LowLev[i], r.LowLev[i]);
        }
        EXPECT_STREQ(back.Units[2], "hPa");  // "mb" is written as hPa
        EXPECT_EQ(back.NumTimes, 2);
        EXPECT_EQ(back.DateStamp[1], r.DateStamp[1]);
        EXPECT_EQ(back.TimeStamp[1], r.TimeStamp[1]);
        EXPECT_EQ(qgdVerifyStruct(&back), 1);
    }
}

// Initial bearing in degrees from (la1, lo1) to (la2, lo2) on the sphere.
double bearing(double la1, double lo1, double la2, double lo2) {
    const double d = M_PI / 180;
    const double y = std::sin((lo2 - lo1) * d) * std::cos(la2 * d);
    const double x = std::cos(la1 * d) * std::sin(la2 * d) -
                     std::sin(la1 * d) * std::cos(la2 * d) * std::cos((lo2 - lo1) * d);
    return std::atan2(y, x) / d;
}

TEST(Inverse, RotatedGridOriginAndTurnAreWhereProjPutsThem) {
    const float turns[] = {0.0f, 20.0f, -45.0f};
    const float origins[][2] = {{50.0f, 10.0f}, {-35.0f, 150.0f}, {0.0f, -60.0f}};
    for (const float turn : turns)
        for (const auto &o : origins) {
            SCOPED_TRACE(testing::Message() << "origin " << o[0] << "," << o[1] << " turn " << turn);
            const float args[] = {0.0f, 0.0f, 0.01f, 0.01f, o[0], o[1], turn};
            const qgdstruct r = cf_record(4, args, 7);
            std::vector<double> lat(20), lon(20);
            ASSERT_EQ(qgdComputeLatLon(&r, lat.data(), lon.data(), nullptr, 0), 1);
            EXPECT_NEAR(lat[0], o[0], 1e-9);
            EXPECT_NEAR(lon[0], o[1], 1e-9);
            // Grid east (column 1) and grid south (row 1) as seen at the origin.
            EXPECT_NEAR(bearing(lat[0], lon[0], lat[1], lon[1]), 90.0 - turn, 0.01);
            EXPECT_NEAR(std::remainder(bearing(lat[0], lon[0], lat[5], lon[5]) - (180.0 - turn), 360.0),
                        0.0, 0.01);
        }
}

TEST(Inverse, FilesRunningTheOtherWayAreReadReversed) {
    const float args[] = {60.0f, -10.0f, 0.5f, 0.25f};
    Json d = describe(cf_record(1, args, 4));
    for (Json &c : d.at("coordinates")) {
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
    EXPECT_EQ(layout.at("variables")[0].at("reverse"), (Json{false, true, true, false}));
    EXPECT_EQ(layout.at("variables")[2].at("reverse"), (Json{false, false, true, false}));
    EXPECT_EQ(back.LowLev[2], 2);
}

TEST(Inverse, WhatTheFormatCannotHoldIsRefusedByName) {
    const float args[] = {60.0f, -10.0f, 0.5f, 0.25f};
    const Json base = describe(cf_record(1, args, 4));
    auto coordinate = [](Json &d, const char *name) -> Json & {
        for (Json &c : d.at("coordinates"))
            if (c.at("name") == name) return c;
        throw std::runtime_error(name);
    };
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
    const Case cases[] = {
        {"columns", [&](Json &d) { resize(d, "lon", 201, 0, 1); },
         "Too many columns: 201 (200 is maximum)"},
        {"rows", [&](Json &d) { resize(d, "lat", 1, 0, 1); }, "Too few rows: 1 (2 is minimum)"},
        {"steps", [&](Json &d) { resize(d, "time", 401, 2e9, 3600); },
         "Too many timesteps: 401  (Maximum is 400)"},
        {"levels", [&](Json &d) { resize(d, "plev", 101, 1000, -5); },
         "Too many levels: 101 (100 is maximum)"},
        {"before 1950", [&](Json &d) { coordinate(d, "time").at("values")[0] = 0.0; },
         "time step 1 (0 seconds since 1900-01-01 00:00:00) lies outside 1950-2049, the years "
         "the format can hold"},
        {"calendar", [&](Json &d) { coordinate(d, "time").at("attributes")["calendar"] = "360_day"; },
         "time calendar 360_day is not the standard calendar"},
        {"uneven", [&](Json &d) { coordinate(d, "lon").at("values")[2] = -9.0; },
         "lon is not equally spaced; the format holds regular grids only"},
        {"mapping", [&](Json &d) {
             d.at("grid_mapping").at("attributes")["grid_mapping_name"] = "transverse_mercator";
         },
         "grid mapping transverse_mercator is not one the format can hold (latitude_longitude, "
         "lambert_conformal_conic, polar_stereographic, stereographic, rotated_latitude_longitude)"},
        {"variables", [&](Json &d) {
             for (int i = 0; i < 28; ++i) {
                 Json v = d.at("variables")[0];
                 v.at("name") = "X" + std::to_string(i);
                 d.at("variables").push_back(v);
             }
         },
         "Too many variables: 31  (Maximum is 30)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Json d = base;
        c.spoil(d);
        qgdstruct back;
        qgdInitStruct(&back);
        back.Nr = 77;
        std::string why;
        EXPECT_TRUE(read_back(d, back, &why).is_null());
        EXPECT_EQ(why, c.message);
        EXPECT_EQ(back.Nr, 77);  // left alone
    }
}

}  // namespace
