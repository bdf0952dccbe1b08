// The description of a record: axes, levels, times, variables and refusals.
#include <gtest/gtest.h>

#include <vector>

#include "cf_test_support.h"

using namespace atmora_test;

namespace {

// First row at 60 north, first column at 10 west, rows 0.1 apart and columns 0.25 apart. Neither
// 60 - 0.1 nor 0.1f is exact in binary, which is what makes this grid a useful check of the
// decimal reading.
const float kLatLon[] = {60.0f, -10.0f, 0.1f, 0.25f};

// Gives the values of the coordinate with this name as doubles, so that the tests can compare a
// whole axis exactly, with no tolerance.
std::vector<double> values(const Json &d, const std::string &name) {
    return named(d.at("coordinates"), name).at("values").get<std::vector<double>>();
}

TEST(Describe, LatitudeLongitudeAxesRunSouthAndEastFromTheDecimalArguments) {
    const Json d = describe(cf_record(1, kLatLon, 4));
    ASSERT_FALSE(d.is_null());
    // 0.1f is read as the decimal 0.1, so the axis holds the numbers as typed.
    EXPECT_EQ(values(d, "lat"),
              (std::vector<double>{60.0, 60.0 - 0.1, 60.0 - 0.2, 60.0 - 0.30000000000000004}));
    // Steps of 0.25 are exact in binary, so these five values carry no rounding, unlike the
    // latitudes.
    EXPECT_EQ(values(d, "lon"), (std::vector<double>{-10.0, -9.75, -9.5, -9.25, -9.0}));
    EXPECT_EQ(named(d.at("coordinates"), "lat").at("attributes").at("units"), "degrees_north");
    EXPECT_EQ(named(d.at("coordinates"), "lon").at("attributes").at("units"), "degrees_east");
    const Json &m = d.at("grid_mapping");
    EXPECT_EQ(m.at("name"), "crs");
    EXPECT_EQ(m.at("attributes").at("grid_mapping_name"), "latitude_longitude");
    EXPECT_EQ(m.at("attributes").at("earth_radius"), QGD_CF_EARTH_RADIUS);
    // The text is searched for the radius in metres and not compared whole, so the rest of its
    // wording is free to differ.
    EXPECT_NE(m.at("attributes").at("crs_wkt").get<std::string>().find("6371229"),
              std::string::npos);
    // In order: west edge, column step, 0, north edge, 0, negative row step. The edges lie half a
    // cell outside the first point: -10 - 0.125 = -10.125 and 60 + 0.05 = 60.05. The row step is
    // negative because rows run south.
    EXPECT_EQ(d.at("geotransform"), (Json{-10.125, 0.25, 0.0, 60.05, 0.0, -0.1}));
}

// Projection 0 takes its arguments in the same order as the latitude-longitude grid: rows start at
// 5 and fall by 2, columns start at 100 and rise by 3. Nothing ties these numbers to the earth, so
// the axes carry no units.
TEST(Describe, GenericLinearGridHasPlainAxesAndNoGridMapping) {
    const float args[] = {5.0f, 100.0f, 2.0f, 3.0f};
    const Json d = describe(cf_record(0, args, 4));
    ASSERT_FALSE(d.is_null());
    EXPECT_EQ(values(d, "y"), (std::vector<double>{5, 3, 1, -1}));
    EXPECT_EQ(values(d, "x"), (std::vector<double>{100, 103, 106, 109, 112}));
    EXPECT_FALSE(named(d.at("coordinates"), "y").at("attributes").contains("units"));
    EXPECT_TRUE(d.at("grid_mapping").is_null());
    // A variable naming a grid mapping or auxiliary coordinates that the description does not hold
    // would be a dangling reference, so both attributes must be absent.
    for (const Json &var : d.at("variables")) {
        EXPECT_FALSE(var.at("attributes").contains("grid_mapping"));
        EXPECT_FALSE(var.at("attributes").contains("coordinates"));
    }
}

// Variables that cover different levels cannot share a dimension in one file, so a second vertical
// axis appears, with a numbered name. The total of five also shows that no further axis is made
// for the record's other variables.
TEST(Describe, DimensionsInOrderWithOneVerticalAxisPerLevelRange) {
    const Json d = describe(cf_record(1, kLatLon, 4));
    const Json dims = d.at("dimensions");
    ASSERT_EQ(dims.size(), 5u);
    const char *names[] = {"time", "plev", "plev_2", "lat", "lon"};
    const int sizes[] = {2, 3, 1, 4, 5};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dims[i].at("name"), names[i]);
        EXPECT_EQ(dims[i].at("size"), sizes[i]);
    }
    EXPECT_EQ(values(d, "plev"), (std::vector<double>{1000, 850, 500}));
    EXPECT_EQ(values(d, "plev_2"), (std::vector<double>{500}));
    const Json &plev = named(d.at("coordinates"), "plev").at("attributes");
    EXPECT_EQ(plev.at("units"), "hPa");
    EXPECT_EQ(plev.at("positive"), "down");
    EXPECT_EQ(plev.at("standard_name"), "air_pressure");
    // The low level counts from 0 in the record's levels: index 2 of 1000, 850, 500 is 500, the
    // single value on this axis.
    const Json &z = named(d.at("vertical_axes"), "plev_2");
    EXPECT_EQ(z.at("low_level"), 2);
    EXPECT_EQ(z.at("levels"), 1);
    EXPECT_EQ(d.at("variables")[1].at("vertical_axis"), "plev");
    // The vertical dimension stands between time and the rows, and it is the variable's own axis,
    // not the first one.
    EXPECT_EQ(d.at("variables")[2].at("dimensions"), (Json{"time", "plev_2", "lat", "lon"}));
}

TEST(Describe, HeightAndGenericVerticalSystems) {
    struct Case {
        int system;
        std::vector<float> args;
        std::vector<double> levels;
        const char *units, *positive;
    };
    const Case cases[] = {
        {0, {10.0f, 0.5f}, {10.0, 10.5, 11.0}, nullptr, "up"},
        {0, {10.0f, -0.5f}, {10.0, 9.5, 9.0}, nullptr, "down"},
        {1, {0.25f, 1.5f}, {0.25, 1.75, 3.25}, "km", "up"},
        {2, {0.1f, 0.7f, 2.2f}, {0.1, 0.7, 2.2}, "km", "up"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system);
        qgdstruct r = cf_record(1, kLatLon, 4);
        r.VerticalSystem = c.system;
        // Only the arguments a case lists are replaced; the others keep the fixture's values,
        // which must not affect the three expected levels.
        for (std::size_t k = 0; k < c.args.size(); ++k) r.VertArgs[k] = c.args[k];
        const Json d = describe(r);
        ASSERT_FALSE(d.is_null());
        const std::string axis = c.system == 0 ? "lev" : "height";
        EXPECT_EQ(values(d, axis), c.levels);
        const Json &a = named(d.at("coordinates"), axis).at("attributes");
        // A null in the table means the attribute must be missing. Presence is compared first, and
        // the value is read only where one is expected.
        EXPECT_EQ(a.contains("units"), c.units != nullptr);
        if (c.units) {
            EXPECT_EQ(a.at("units"), c.units);
        }
        EXPECT_EQ(a.contains("positive"), c.positive != nullptr);
        if (c.positive) {
            EXPECT_EQ(a.at("positive"), c.positive);
        }
        EXPECT_EQ(a.at("axis"), "Z");
    }
}

// 95 years x 365 = 34675, plus 23 leap days from 1904 to 1992, plus the 31 days of January 1995
// give 34729. The second step falls 23400 seconds, or 6.5 hours, later on the same day.
TEST(Describe, TimeCountsSecondsFromTheFirstDayOf1900) {
    const Json d = describe(cf_record(1, kLatLon, 4));
    // 1 February 1995 is 34729 days after 1 January 1900.
    EXPECT_EQ(values(d, "time"), (std::vector<double>{34729.0 * 86400, 34729.0 * 86400 + 23400}));
    const Json &a = named(d.at("coordinates"), "time").at("attributes");
    EXPECT_EQ(a.at("units"), "seconds since 1900-01-01 00:00:00");
    EXPECT_EQ(a.at("calendar"), "standard");
    EXPECT_EQ(d.at("time_axis"), "time");
}

TEST(Describe, VariableAttributes) {
    const Json d = describe(cf_record(1, kLatLon, 4));
    const Json &t = d.at("variables")[0].at("attributes");
    EXPECT_EQ(t.at("units"), "K");
    // Compared as floats because 1.0e35 has no exact binary form: the decimal number and the
    // widened float differ as doubles but round to the same float.
    EXPECT_EQ(static_cast<float>(t.at("_FillValue").get<double>()), 1.0e35f);
    EXPECT_EQ(static_cast<float>(t.at("missing_value").get<double>()), 1.0e35f);
    EXPECT_EQ(t.at("actual_range"), (Json{200.0, 300.5}));
    EXPECT_EQ(t.at("grid_mapping"), "crs");
    // No value known: no range. "mb" is a millibarn to UDUNITS.
    const Json &z = d.at("variables")[2].at("attributes");
    EXPECT_FALSE(z.contains("actual_range"));
    EXPECT_EQ(z.at("units"), "hPa");
    // The position counts from 0 and leads a reader of the description back to the variable in the
    // record.
    EXPECT_EQ(d.at("variables")[2].at("record_index"), 2);
}

// Three cases in one record: a name already held by the latitude axis, a name with a slash and
// trailing blanks, and a name that uses its whole field.
TEST(Describe, NamesThatCollideOrNetcdfRefusesAreMadeUnique) {
    qgdstruct r = cf_record(1, kLatLon, 4);
    std::strcpy(r.VarName[0], "lat");
    // Ten bytes are copied, so blanks fill the field and no terminator ends it; the name has to be
    // cut by width and by its padding.
    std::memcpy(r.VarName[1], "a/b       ", 10);
    std::memcpy(r.VarName[2], "ABCDEFGHIJ", 10);          // fills the width, no NUL
    std::memcpy(r.Units[2], "mb                  ", 20);  // a legacy file's padding
    const Json d = describe(r);
    ASSERT_FALSE(d.is_null());
    // The axis keeps "lat" and the variable gets the suffix, while record_name still holds the
    // name as stored.
    EXPECT_EQ(d.at("variables")[0].at("name"), "lat_2");
    EXPECT_EQ(d.at("variables")[0].at("record_name"), "lat");
    EXPECT_EQ(d.at("variables")[1].at("name"), "a_b");
    EXPECT_EQ(d.at("variables")[2].at("name"), "ABCDEFGHIJ");
    EXPECT_EQ(d.at("variables")[2].at("attributes").at("units"), "hPa");
}

TEST(Describe, RecordsOutsideTheLimitsAreRefusedWithTheField) {
    struct Case {
        const char *what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*spoil)(qgdstruct &);
        const char *message;
    };
    const Case cases[] = {
        {"rows", [](qgdstruct &r) { r.Nr = 201; }, "Nr = 201 (2 to 200 are valid)"},
        {"vars", [](qgdstruct &r) { r.NumVars = 31; }, "NumVars = 31 (0 to 30 are valid)"},
        {"levels",
         [](qgdstruct &r) {
             // Neither number exceeds 100 alone; it is the sum, 99 + 2 = 101, that passes the
             // limit, so this case reaches the combined check.
             r.Nl[1] = 99;
             r.LowLev[1] = 2;
         },
         "Nl[1] + LowLev[1] = 101 (at most 100 are valid)"},
        {"projection", [](qgdstruct &r) { r.Projection = 5; },
         "Projection out of range: 5 (must be 0..4)"},
        {"vertical", [](qgdstruct &r) { r.VerticalSystem = -1; },
         "VerticalSystem out of range: -1 (must be 0..3)"},
        {"name", [](qgdstruct &r) { r.VarName[2][0] = 0; }, "VarName[2] is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh valid record for each case, so the one spoiled field is the only possible cause
        // of the refusal and the message can be compared whole.
        qgdstruct r = cf_record(1, kLatLon, 4);
        c.spoil(r);
        std::string why;
        EXPECT_TRUE(describe(r, &why).is_null());
        EXPECT_EQ(why, c.message);
    }
    char message[8];
    EXPECT_EQ(qgdDescribeCF(nullptr, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "record ");  // cut to the buffer, still terminated
}

// Columns vary fastest: the point at row and column c is element row * 5 + c of the 20. Element 5
// is thus the first point of the second row, at 59.9, and element 1 the second point of the first,
// at -9.75.
TEST(Coordinates, LatitudeLongitudeGridFillsEveryPointInGridOrder) {
    const qgdstruct r = cf_record(1, kLatLon, 4);
    std::vector<double> lat(20), lon(20), y(4), x(5);
    ASSERT_EQ(qgdComputeLatLon(&r, lat.data(), lon.data(), nullptr, 0), 1);
    ASSERT_EQ(qgdComputeGridAxes(&r, y.data(), x.data(), nullptr, 0), 1);
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(lat[row * 5 + c], y[row]);
            EXPECT_EQ(lon[row * 5 + c], x[c]);
        }
    EXPECT_EQ(lat[5], 59.9);
    EXPECT_EQ(lon[1], -9.75);
}

TEST(Coordinates, GenericLinearGridHasNoEarthLocation) {
    const float args[] = {5.0f, 100.0f, 2.0f, 3.0f};
    const qgdstruct r = cf_record(0, args, 4);
    std::vector<double> lat(20), lon(20);
    char message[128];
    EXPECT_EQ(qgdComputeLatLon(&r, lat.data(), lon.data(), message, sizeof message), 0);
    EXPECT_STREQ(message, "projection 0 (generic linear) has no earth location");
    EXPECT_EQ(qgdDescribeCRS(&r, message, sizeof message), nullptr);
    double gt[6];
    // Cell edges need only the axes, so this succeeds where latitudes and the CRS are refused: 100
    // - 3/2 = 98.5 and 5 + 2/2 = 6.
    ASSERT_EQ(qgdComputeGeoTransform(&r, gt, nullptr, 0), 1);
    EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{98.5, 3, 0, 6, 0, -2}));
}

}  // namespace
