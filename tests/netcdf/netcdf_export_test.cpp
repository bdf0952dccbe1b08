// Grid files exported to netCDF, judged by the field's own readers: pyproj
// for the grid mapping, cdo and gdalinfo for the grid, levels and dates,
// ncdump for the storage layout.
#include <nlohmann/json.hpp>

#include "nc_test_support.h"

using namespace nc_test;

namespace {

// Each row holds what goes into the record and the words the outside readers must print for it.
// The args are copied from ProjArgs[0] onward in the order given. The two "" markers work
// differently: an empty mapping skips the check on cdo's output, while an empty gdal_method
// demands that GDAL reports no CRS at all.
struct ProjectionCase {
    const char *what;
    int projection;
    std::vector<float> args;
    const char *cdo_grid;     // cdo's grid type
    const char *mapping;      // grid_mapping_name, "" for none
    const char *gdal_method;  // a word of GDAL's CRS, "" for none
};

// The generic case has to stay first, because the ExportMapped suite is instantiated from the
// second element on. Names must also stay distinct once spaces become underscores, since gtest
// rejects duplicate parameter names within a suite.
const ProjectionCase kCases[] = {
    {"generic", 0, {5.0f, 100.0f, 2.0f, 3.0f}, "generic", "", ""},
    {"latlon", 1, {60.0f, -10.0f, 0.5f, 0.25f}, "lonlat", "latitude_longitude", "GEOGCRS"},
    {"lambert",
     2,
     {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f},
     "curvilinear",
     "lambert_conformal_conic",
     "Lambert Conic Conformal"},
    {"lambert south",
     2,
     {-30.0f, -60.0f, 52.0f, 2.5f, 140.0f, 25.0f},
     "curvilinear",
     "lambert_conformal_conic",
     "Lambert Conic Conformal"},
    {"polar stereographic",
     3,
     {90.0f, -105.0f, -20.0f, 2.0f, 40.0f},
     "curvilinear",
     "polar_stereographic",
     "Polar Stereographic"},
    {"stereographic",
     3,
     {45.0f, 10.0f, 1.5f, 2.0f, 10.0f},
     "curvilinear",
     "stereographic",
     "Stereographic"},
    {"rotated",
     4,
     {1.0f, -1.0f, 0.5f, 0.5f, 50.0f, 10.0f, 0.0f},
     "curvilinear",
     "rotated_latitude_longitude",
     "ob_tran"},
    {"rotated south turned",
     4,
     {2.0f, -3.0f, 0.25f, 0.5f, -35.0f, 150.0f, 20.0f},
     "curvilinear",
     "rotated_latitude_longitude",
     "ob_tran"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ProjectionCase. Failure messages then show the case's name instead of a raw dump of the struct.
void PrintTo(const ProjectionCase &c, std::ostream *os) {
    *os << c.what;
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "lambert south"
// becomes "lambert_south". Any other punctuation in a new case's name would have to be replaced
// here too.
std::string case_name(const testing::TestParamInfo<ProjectionCase> &p) {
    std::string n = p.param.what;
    for (char &c : n)
        if (c == ' ') c = '_';
    return n;
}

// Every test gets its own directory and a fresh conversion, because SetUp runs before each test
// body. A fatal assertion in SetUp keeps the body from running, so the tests can take nc_ as an
// existing, successfully converted file.
class Export : public testing::TestWithParam<ProjectionCase> {
protected:
    void SetUp() override {
        qgd_ = dir_.path("in.qgd");
        nc_ = dir_.path("out.nc");
        write_grid_file(qgd_, export_record(GetParam().projection, GetParam().args));
        const ProgramRun r = atmora({"convert", qgd_, nc_});
        ASSERT_EQ(r.status, 0) << r.err;
        // Six grids are 3 time steps times 2 variables; T counts as one grid per step whatever its
        // number of levels.
        ASSERT_TRUE(contains(r.out, "6 grids")) << r.out;
    }
    TempDir dir_;
    std::string qgd_, nc_;
};

// Grids on the earth: every projection but the generic one.
class ExportMapped : public Export {};

TEST_P(ExportMapped, PyprojMapsTheGridMappingToTheLatitudesAndLongitudesOfTheFile) {
    // The probe uses the same interpreter path as the judge below, so a python3 elsewhere on PATH
    // with other modules cannot turn a skip into a failure.
    const ProgramRun py = run({"/usr/bin/python3", "-c", "import pyproj, netCDF4"});
    if (py.status != 0) GTEST_SKIP() << "python3-pyproj or python3-netcdf4 missing";
    const ProgramRun r = run({"/usr/bin/python3", CRS_JUDGE, nc_});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The line count keeps a judge that exits with 0 without having printed its results from
    // passing.
    EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
}

// The expected strings include cdo's column padding, so they match its text output literally. They
// follow from export_record: 6 rows, 7 columns, three pressure levels for T and one for PS.
TEST_P(Export, CdoDescribesTheGridLevelsAndDates) {
    NEED_PROGRAM("cdo");
    const ProgramRun r = run({"cdo", "-s", "sinfon", nc_});
    ASSERT_EQ(r.status, 0) << r.err;
    // The trailing space ends the word, so the expected grid type must be followed by a blank and
    // cannot match as the start of a longer word.
    EXPECT_TRUE(contains(r.out, std::string(GetParam().cdo_grid) + " ")) << r.out;
    EXPECT_TRUE(contains(r.out, "points=42 (7x6)")) << r.out;
    if (*GetParam().mapping) {
        EXPECT_TRUE(contains(r.out, GetParam().mapping)) << r.out;
    }
    // T and PS have different level ranges, so the file needs two vertical axes: plev with three
    // levels and plev_2 with the single 1000 hPa level.
    EXPECT_TRUE(contains(r.out, "pressure                 : levels=3")) << r.out;
    EXPECT_TRUE(contains(r.out, "plev : 1000 to 500 hPa")) << r.out;
    EXPECT_TRUE(contains(r.out, "plev_2 : 1000 hPa")) << r.out;
    EXPECT_TRUE(contains(r.out, "time : 3 steps")) << r.out;
    // The day codes are 95032 + t / 2, which gives 95032, 95032 and 95033, and the times alternate
    // between 063000 and 183000. Three steps therefore fall twelve hours apart over two days.
    EXPECT_TRUE(contains(r.out, "1995-02-01 06:30:00  1995-02-01 18:30:00  1995-02-02 06:30:00"))
        << r.out;
    // T on 3 levels and PS on 1, both as 32-bit floats.
    EXPECT_TRUE(contains(r.out, "3   1        42   1  F32z : T")) << r.out;
    // The columns are levels, axis number, points and grid number. PS uses the second vertical
    // axis but shares horizontal grid 1 with T.
    EXPECT_TRUE(contains(r.out, "1   2        42   1  F32z : PS")) << r.out;
}

TEST_P(Export, GdalinfoFindsTheGridItsTransformAndItsCrs) {
    NEED_PROGRAM("gdalinfo");
    // The file holds more than one variable, so GDAL is pointed at T by its subdataset name rather
    // than at the whole file.
    const ProgramRun r = run({"gdalinfo", "-json", "NETCDF:" + nc_ + ":T"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json info = nlohmann::json::parse(r.out);
    // GDAL gives width before height, so this is Nc then Nr, the reverse of the record's row and
    // column order.
    EXPECT_EQ(info.at("size"), (nlohmann::json{7, 6}));
    EXPECT_EQ(info.at("bands").size(), 9u);  // 3 steps x 3 levels
    // The transform GDAL reads is the one libatmora_cf computes.
    qgdstruct v = export_record(GetParam().projection, GetParam().args);
    double gt[6];
    ASSERT_EQ(qgdComputeGeoTransform(&v, gt, nullptr, 0), 1);
    ASSERT_TRUE(info.contains("geoTransform")) << r.out;
    // The tolerance is relative for large terms and absolute below 1: an origin of 2,000,000 may
    // be off by 2, a cell size of 0.5 by 0.000001.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(info.at("geoTransform")[i].get<double>(), gt[i],
                    1e-6 * std::fmax(1.0, std::fabs(gt[i])));
    // A file without a CRS may lack the key altogether. Mapping that to an empty string lets the
    // generic case be compared below instead of throwing.
    const std::string wkt = info.contains("coordinateSystem")
                                ? info.at("coordinateSystem").at("wkt").get<std::string>()
                                : "";
    if (*GetParam().gdal_method) {
        EXPECT_TRUE(contains(wkt, GetParam().gdal_method)) << wkt;
    } else {
        EXPECT_EQ(wkt, "");
    }
    // GDAL files its default metadata domain under the empty key. dump() without arguments writes
    // compact JSON, so the expected strings have no space after the colon.
    const std::string meta = info.at("metadata").at("").dump();
    EXPECT_TRUE(contains(meta, "\"NETCDF_DIM_plev_VALUES\":\"{1000,850,500}\"")) << meta;
    // The times are in seconds: 43,200 lies between neighbours, the twelve hours between steps.
    // The first is 34,729 whole days plus 23,400 seconds, which is 06:30.
    EXPECT_TRUE(contains(meta, "\"NETCDF_DIM_time_VALUES\":\"{3000609000,3000652200,3000695400}\""))
        << meta;
}

INSTANTIATE_TEST_SUITE_P(Projections, Export, testing::ValuesIn(kCases), case_name);
// ExportMapped inherits the fixture but not the tests declared on Export, so only the pyproj test
// runs here. Starting at begin + 1 leaves out the generic case, which has no place on the earth.
INSTANTIATE_TEST_SUITE_P(Projections, ExportMapped,
                         testing::ValuesIn(std::begin(kCases) + 1, std::end(kCases)), case_name);

// The layout, compression and attributes, as ncdump reports them.
TEST(ExportLayout, DeflateShuffleAndOneLevelPerChunkByDefault) {
    NEED_PROGRAM("ncdump");
    TempDir dir;
    const std::string qgd = dir.path("in.qgd");
    write_grid_file(qgd, export_record(1, {60.0f, -10.0f, 0.5f, 0.25f}));
    struct Case {
        std::vector<std::string> extra;
        const char *deflate;  // expected _DeflateLevel, "" for none
    };
    // Without an option the level is 1; level 0 must leave no filter at all, and 9 is the highest
    // level deflate has.
    const Case cases[] = {{{}, "1"}, {{"--deflate", "0"}, ""}, {{"--deflate", "9"}, "9"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deflate);
        // The name is the same in every round, so from the second round on the conversion also has
        // to replace an existing output file.
        const std::string nc = dir.path("out.nc");
        std::vector<std::string> args{"convert", qgd, nc};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun conv = atmora(args);
        ASSERT_EQ(conv.status, 0) << conv.err;
        // The s option adds the special attributes such as _ChunkSizes and _DeflateLevel, which
        // ncdump derives from the storage and does not show by default.
        const ProgramRun d = run({"ncdump", "-hs", nc});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(contains(d.out, ":_Format = \"netCDF-4\"")) << d.out;
        // The chunk follows the dimensions time, level, row and column, so one chunk is one 6 by 7
        // plane and reading a single level touches no other.
        EXPECT_TRUE(contains(d.out, "T:_ChunkSizes = 1, 1, 6, 7 ;")) << d.out;
        EXPECT_TRUE(contains(d.out, "PS:_ChunkSizes = 1, 1, 6, 7 ;")) << d.out;
        if (*c.deflate) {
            EXPECT_TRUE(contains(d.out, std::string("T:_DeflateLevel = ") + c.deflate + " ;"))
                << d.out;
            EXPECT_TRUE(contains(d.out, "T:_Shuffle = \"true\" ;")) << d.out;
        } else {
            // The name is searched without a variable in front, so compression left on any
            // variable, coordinates included, fails the check.
            EXPECT_FALSE(contains(d.out, "_DeflateLevel")) << d.out;
        }
        EXPECT_TRUE(contains(d.out, ":Conventions = \"CF-1.8\" ;")) << d.out;
        EXPECT_TRUE(contains(d.out, ": atmora convert " + qgd + " " + nc)) << d.out;
        EXPECT_TRUE(contains(d.out, "T:_FillValue = 1.e+35f ;")) << d.out;
        // The record carries the unit "mb"; the export has to write it as "hPa".
        EXPECT_TRUE(contains(d.out, "PS:units = \"hPa\" ;")) << d.out;
        EXPECT_TRUE(contains(d.out, "float T(time, plev, lat, lon) ;")) << d.out;
        EXPECT_TRUE(contains(d.out, "plev:positive = \"down\" ;")) << d.out;
    }
    // A level of 10 is refused as a usage error with status 2, and the refusal must leave no
    // output file behind.
    const ProgramRun bad = atmora({"convert", qgd, dir.path("x.nc"), "--deflate", "10"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_FALSE(exists(dir.path("x.nc")));
}

// Values: what ncdump prints is what the grid file holds, missing points as
// the fill value, rows from the north.
TEST(ExportValues, NcdumpShowsTheGridValuesInGridOrder) {
    NEED_PROGRAM("ncdump");
    TempDir dir;
    const std::string qgd = dir.path("in.qgd"), nc = dir.path("out.nc");
    write_grid_file(qgd, export_record(1, {60.0f, -10.0f, 0.5f, 0.25f}, 4));
    ASSERT_EQ(atmora({"convert", qgd, nc}).status, 0);
    // Nine significant digits are enough to bring any 32-bit float back exactly, which is what
    // allows the comparison with EXPECT_EQ below.
    const ProgramRun d = run({"ncdump", "-v", "PS", "-p", "9", nc});
    ASSERT_EQ(d.status, 0) << d.err;
    // In the header PS is followed by a bracket or a colon, so "PS =" first occurs in the data
    // section. Adding 4 steps past those characters to the first value.
    const std::string data = d.out.substr(d.out.find("PS =") + 4);
    std::vector<float> got;
    std::istringstream in(data);
    for (std::string tok; in >> tok;) {
        if (tok == ";" || tok == "}") break;
        if (tok.back() == ',' || tok.back() == ';') tok.pop_back();
        // ncdump prints a point equal to the fill value as an underscore, which std::stof could
        // not parse.
        got.push_back(tok == "_" ? 1.0e35f : std::stof(tok));
    }
    qgdstruct v;
    const std::vector<std::vector<float>> grids = read_grids(qgd, v);
    ASSERT_EQ(got.size(), 3u * 42u);
    for (int t = 0; t < 3; ++t)
        for (int p = 0; p < 42; ++p) {
            const float want =
                grids[static_cast<std::size_t>(t * 2 + 1)][static_cast<std::size_t>(p)];
            // Grids are time-major with two variables a step, so PS of step 2 is grid 2 * 2 + 1 =
            // 5. Anything from MISSING upwards counts as missing and is brought to the one fill
            // value before comparing.
            EXPECT_EQ(got[static_cast<std::size_t>(t * 42 + p)], want >= MISSING ? 1.0e35f : want)
                << "step " << t << " point " << p;
        }
    // write_grid_file makes point 5 missing. Checking it directly shows that the loop really
    // compared a missing point.
    EXPECT_EQ(got[5], 1.0e35f);
}

}  // namespace

namespace {

// Writing over the file being read would destroy it before it is read.
TEST(ConvertPaths, OutputThatIsTheInputIsRefusedEitherWay) {
    TempDir dir;
    const std::string qgd = dir.path("in.qgd"), nc = dir.path("in.nc"),
                      alias = dir.path("alias.nc");
    write_grid_file(qgd, export_record(1, {60.0f, -10.0f, 0.5f, 0.25f}));
    ASSERT_EQ(atmora({"convert", qgd, nc}).status, 0);
    // A hard link is a second name for the same file, so comparing the two paths as text would not
    // detect the clash.
    ASSERT_EQ(link(nc.c_str(), alias.c_str()), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"convert", nc, alias, "--to", "qgd"},  // import onto itself through another name
        {"convert", qgd, qgd, "--to", "netcdf"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[1]);
        // Opened at its end, the stream's position is the file's size. An output opened for
        // writing before the refusal would have truncated the input and changed it.
        const std::int64_t before = static_cast<std::int64_t>(
            std::ifstream(args[1], std::ios::ate | std::ios::binary).tellg());
        const ProgramRun r = atmora(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "is the input file")) << r.err;
        EXPECT_EQ(static_cast<std::int64_t>(
                      std::ifstream(args[1], std::ios::ate | std::ios::binary).tellg()),
                  before);
    }
}

}  // namespace

namespace {

// A generic level axis says which way is up, as CF asks of every vertical
// axis whose units are no pressure; ncdump reads the attribute back.
TEST(ExportLevels, AGenericLevelAxisNamesItsDirection) {
    NEED_PROGRAM("ncdump");
    struct Case {
        float first, step;
        const char *positive;
    };
    // The sign of the step decides the direction: 10 with a step of -2 runs 10, 8, 6 and so counts
    // as down.
    const Case cases[] = {{1.0f, 1.0f, "up"}, {10.0f, -2.0f, "down"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.positive);
        TempDir dir;
        const std::string qgd = dir.path("in.qgd"), nc = dir.path("out.nc");
        qgdstruct v = export_record(1, {60.0f, -10.0f, 0.5f, 0.25f});
        // export_record fills in pressure levels, so the system and all three arguments are
        // replaced together; otherwise a height would remain in VertArgs[2].
        v.VerticalSystem = 0;
        v.VertArgs[0] = c.first;
        v.VertArgs[1] = c.step;
        v.VertArgs[2] = 0;
        write_grid_file(qgd, v);
        const ProgramRun conv = atmora({"convert", qgd, nc});
        ASSERT_EQ(conv.status, 0) << conv.err;
        const ProgramRun d = run({"ncdump", "-h", nc});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(contains(d.out, std::string("lev:positive = \"") + c.positive + "\" ;"))
            << d.out;
    }
}

// actual_range is the range of the values the file holds: after 1-byte
// quantisation that differs from the record's range of the values given.
TEST(ExportValues, ActualRangeIsTheRangeOfTheStoredValues) {
    const ProgramRun py = run({"/usr/bin/python3", "-c", "import netCDF4"});
    if (py.status != 0) GTEST_SKIP() << "python3-netcdf4 missing";
    TempDir dir;
    const std::string qgd = dir.path("in.qgd"), nc = dir.path("out.nc");
    // One byte per value is coarse enough for the stored values to miss the ends of the original
    // range.
    write_grid_file(qgd, export_record(1, {60.0f, -10.0f, 0.5f, 0.25f}, 1));
    ASSERT_EQ(atmora({"convert", qgd, nc}).status, 0);
    // For each variable the script prints the declared minimum, the actual minimum, the declared
    // maximum and the actual maximum. repr keeps every digit, so the numbers can be compared
    // exactly.
    const ProgramRun r = run({"/usr/bin/python3", "-c",
                              "import sys, netCDF4, numpy as np\n"
                              "with netCDF4.Dataset(sys.argv[1]) as ds:\n"
                              "    for name in ('T', 'PS'):\n"
                              "        v = ds[name]\n"
                              "        data = v[:]\n"
                              "        lo, hi = v.actual_range\n"
                              "        print(name, repr(float(lo)), repr(float(data.min())),\n"
                              "              repr(float(hi)), repr(float(data.max())))\n",
                              nc});
    ASSERT_EQ(r.status, 0) << r.err;
    qgdstruct v;
    ASSERT_TRUE(qgdOpenFile(qgd.c_str(), &v));
    qgdCloseFile(&v);
    bool narrower = false;
    for (const std::string &line : lines(r.out)) {
        std::istringstream in(line);
        std::string name;
        double lo, min, hi, max;
        ASSERT_TRUE(in >> name >> lo >> min >> hi >> max) << line;
        EXPECT_EQ(lo, min) << line;
        EXPECT_EQ(hi, max) << line;
        const int var = name == "T" ? 0 : 1;
        // MinVal and MaxVal hold the range before quantisation. If no end differed from them, an
        // export that merely copied the record's range would pass too.
        narrower = narrower || lo != v.MinVal[var] || hi != v.MaxVal[var];
    }
    EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
    // The fixture is one where quantisation moves an end of the range.
    EXPECT_TRUE(narrower);
}

// A grid increment of 0 passes the record's validation but would write a
// coordinate that repeats one value: refused by the coordinate's name.
TEST(ExportRefusals, AZeroIncrementIsRefusedByName) {
    struct Case {
        int projection;
        std::vector<float> args;
        const char *message;
    };
    // The zero stands in ProjArgs[2] for the first case and ProjArgs[4] for the second, so the
    // message must name a different coordinate each time.
    const Case cases[] = {
        {1, {60.0f, -10.0f, 0.0f, 0.25f}, "the increment of lat is 0"},
        {3, {90.0f, -105.0f, -20.0f, 2.0f, 0.0f}, "the increment of y is 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const std::string qgd = dir.path("in.qgd"), nc = dir.path("out.nc");
        write_grid_file(qgd, export_record(c.projection, c.args));
        const ProgramRun r = atmora({"convert", qgd, nc});
        // Status 1 marks a conversion that failed on its data, as opposed to the 2 given for bad
        // arguments.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "strictly monotonic")) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_FALSE(exists(nc));
    }
}

}  // namespace
