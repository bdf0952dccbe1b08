// Regions: --box against cdo's sellonlatbox (across the dateline too),
// --rows/--cols against selindexbox, and on projected grids every point kept
// where it was, its value copied bit for bit.
#include "cdo_judge.h"
#ifdef ATMORA_WITH_CF
#include "qgd_cf.h"
#endif

namespace cli_test {
namespace {

// The 0-based row and column of `in` that point (row, col) of `out` was.
struct Origin {
    // The rows are one unbroken run, so the first is enough. Columns are listed one by one, in the
    // order in which `out` holds them.
    int row0;
    std::vector<int> cols;
};

// Every value of `out` is the value of its origin in `in`, bit for bit.
void expect_values_copied(const std::string &in, const std::string &out, const Origin &o) {
    const Opened a = open_and_read(in), b = open_and_read(out);
    ASSERT_TRUE(a.ok && b.ok);
    // `cols` is indexed by the output's column below, so the sizes must agree before the loops
    // start.
    ASSERT_EQ(b.rec.Nc, static_cast<int>(o.cols.size()));
    for (int t = 0; t < b.rec.NumTimes; ++t)
        for (int v = 0; v < b.rec.NumVars; ++v)
            for (int l = 0; l < b.rec.Nl[v]; ++l)
                for (int row = 0; row < b.rec.Nr; ++row)
                    for (int col = 0; col < b.rec.Nc; ++col) {
                        // Grids are stored level by level, then row by row. In the dateline test,
                        // the first output point has row0 3 and column 68 in a grid 144 wide, so
                        // on the first level it is read from (0 + 3 + 0) * 144 + 68 = 500 of the
                        // input.
                        const float x = b.grids[t][v][static_cast<std::size_t>(
                            (l * b.rec.Nr + row) * b.rec.Nc + col)];
                        const float y = a.grids[t][v][static_cast<std::size_t>(
                            (l * a.rec.Nr + o.row0 + row) * a.rec.Nc +
                            o.cols[static_cast<std::size_t>(col)])];
                        // Comparing bits lets a NaN match itself and tells -0 from 0, neither of
                        // which a float comparison does.
                        ASSERT_EQ(float_bits(x), float_bits(y))
                            << "step " << t << " var " << v << " row " << row << " col " << col;
                    }
}

TEST(CliRegion, BoxesAndIndexBoxesCutWhatCdoCuts) {
    NEED_CDO();
    // cdo's selindexbox takes columns before rows, so rows 2-5 and columns 3-9 become 3,9,2,5. It
    // needs all four numbers: where only --cols is given, the full 1 to 17 of the demo grid's rows
    // is written out.
    const CdoCase cases[] = {
        {{"--box", "-20,0,50,70"}, {"-sellonlatbox,-20,0,50,70"}},
        {{"--box", "-41,21,39,81"}, {"-sellonlatbox,-41,21,39,81"}},
        {{"--rows", "2-5", "--cols", "3-9"}, {"-selindexbox,3,9,2,5"}},
        {{"--cols", "20-25"}, {"-selindexbox,20,25,1,17"}},
    };
    int n = 0;
    for (const CdoCase &c : cases) {
        SCOPED_TRACE(c.ours[1]);
        const std::string out = Files::get().path(printed("region%d.qgd", ++n));
        std::vector<std::string> args{"convert", demo_file(), out};
        args.insert(args.end(), c.ours.begin(), c.ours.end());
        const ToolRun r = atmora(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // cdo is given netCDF, so the cut is exported before it is compared.
        const std::string theirs = out + ".cdo.nc", ours = exported(out);
        cdo_make(c.cdo, {demo_netcdf()}, theirs);
        EXPECT_EQ(cdo_difference(ours, theirs), "");
        // Equal values could still sit at wrong coordinates; the two grid descriptions must match
        // as text too.
        EXPECT_EQ(run_cdo({"griddes", ours}).out, run_cdo({"griddes", theirs}).out);
    }
}

TEST(CliRegion, ABoxAcrossTheDatelineTakesTheColumnsOnBothSides) {
    NEED_CDO();
    // A global grid from 0 to 357.5 degrees east.
    const std::string in = file_on("global.qgd", 1, {25.0f, 0.0f, 5.0f, 2.5f}, 11, 144);
    const std::string out = Files::get().path("dateline.qgd");
    // WEST greater than EAST means the box crosses the dateline. On this grid's axis -170 is 190,
    // so with columns 2.5 degrees apart it runs from 170 / 2.5 = 68 to 190 / 2.5 = 76, nine
    // columns.
    const ToolRun r = atmora({"convert", in, out, "--box", "170,-170,-10,10"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 170 to 177.5 degrees east, then 180 (-180) to 190 (-170).
    Origin o{3, {68, 69, 70, 71, 72, 73, 74, 75, 76}};
    // Rows are 5 degrees apart between 25 and -25, which puts the box's edge of 10 degrees three
    // rows in.
    expect_values_copied(in, out, o);
    const std::string theirs = out + ".cdo.nc";
    cdo_make({"-sellonlatbox,170,-170,-10,10"}, {exported(in)}, theirs);
    const ProgramRun d = run_cdo({"diffn", exported(out), theirs});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, "");
}

#ifdef ATMORA_WITH_CF
// The length of `args` depends on the projection, from five to seven numbers in the table below.
// `name` also becomes part of the file name.
struct Projected {
    const char *name;
    int projection;
    std::vector<float> args;
};

const Projected kProjected[] = {
    {"lambert", 2, {30.0f, 60.0f, -50.0f, 2.0f, -100.0f, 40.0f}},
    {"polar stereographic", 3, {90.0f, -105.0f, -20.0f, 2.0f, 40.0f}},
    {"stereographic", 3, {45.0f, 10.0f, 1.5f, 2.0f, 10.0f}},
    {"rotated", 4, {2.0f, -3.0f, 0.25f, 0.5f, -35.0f, 150.0f, 20.0f}},
};

// Fills one latitude and one longitude per point of a level, row by row. It returns void because
// the ASSERT macros need that; a failed one leaves this helper only, not the test that called it.
void lat_lon(const qgdstruct &r, std::vector<double> &lat, std::vector<double> &lon) {
    lat.assign(static_cast<std::size_t>(r.Nr * r.Nc), 0);
    lon = lat;
    char message[256];
    ASSERT_EQ(qgdComputeLatLon(&r, lat.data(), lon.data(), message, sizeof message), 1) << message;
}

TEST(CliRegion, OnProjectedGridsTheCoveringBlockKeepsEveryPointInPlace) {
    for (const Projected &p : kProjected) {
        SCOPED_TRACE(p.name);
        const std::string in = file_on(std::string("proj-") + p.name + ".qgd", p.projection,
                                       p.args, 12, 10);
        const Opened a = open_and_read(in);
        std::vector<double> lat, lon;
        lat_lon(a.rec, lat, lon);
        // The box around rows 4 to 7 and columns 3 to 6, a block the grid's
        // curves make larger.
        double box[4] = {1e9, -1e9, 1e9, -1e9};
        // The loops count from 0, so 3 to 6 are rows 4 to 7. The box starts inside out at plus and
        // minus 1e9, so the first point sets all four sides, in the order --box takes them: west,
        // east, south, north.
        for (int row = 3; row < 7; ++row)
            for (int col = 2; col < 6; ++col) {
                const std::size_t q = static_cast<std::size_t>(row * a.rec.Nc + col);
                box[0] = std::min(box[0], lon[q]), box[1] = std::max(box[1], lon[q]);
                box[2] = std::min(box[2], lat[q]), box[3] = std::max(box[3], lat[q]);
            }
        // Nine significant digits can move a side slightly, and the sides lie exactly on grid
        // points. The search below therefore allows 1e-4 degrees, or it could lose the very points
        // that made the box.
        const std::string box_text = printed("%.9g,%.9g,%.9g,%.9g", box[0], box[1], box[2], box[3]);
        // Starting values outside the 12 by 10 grid: if no point falls in the box, bottom stays -1
        // and the assertion after the loops stops the test.
        int top = 99, bottom = -1, left = 99, right = -1;
        for (int row = 0; row < a.rec.Nr; ++row)
            for (int col = 0; col < a.rec.Nc; ++col) {
                const std::size_t q = static_cast<std::size_t>(row * a.rec.Nc + col);
                if (lat[q] < box[2] - 1e-4 || lat[q] > box[3] + 1e-4 || lon[q] < box[0] - 1e-4 ||
                    lon[q] > box[1] + 1e-4)
                    continue;
                // The expected cut is the smallest block of whole rows and columns around the
                // points inside, so it may also hold points that lie outside the box.
                top = std::min(top, row), bottom = std::max(bottom, row);
                left = std::min(left, col), right = std::max(right, col);
            }
        ASSERT_GT(bottom, top) << "the box should hold two rows at least";
        ASSERT_GT(right, left);
        const std::string out = in + ".box.qgd";
        const ToolRun r = atmora({"convert", in, out, "--box", box_text});
        ASSERT_EQ(r.status, 0) << r.err;
        const Opened b = open_and_read(out);
        ASSERT_EQ(b.rec.Nr, bottom - top + 1);
        ASSERT_EQ(b.rec.Nc, right - left + 1);
        std::vector<double> blat, blon;
        // These positions are computed from the header of the cut file, so they match only if its
        // projection was moved along with the cut block.
        lat_lon(b.rec, blat, blon);
        for (int row = 0; row < b.rec.Nr; ++row)
            for (int col = 0; col < b.rec.Nc; ++col) {
                const std::size_t q = static_cast<std::size_t>(row * b.rec.Nc + col);
                // The same point in the input: with top 3, left 2 and 10 columns, row 1 and column
                // 0 of the cut is (3 + 1) * 10 + 2 + 0 = 42.
                const std::size_t o = static_cast<std::size_t>((top + row) * a.rec.Nc + left + col);
                EXPECT_NEAR(blat[q], lat[o], 1e-6);
                EXPECT_NEAR(blon[q], lon[o], 1e-6);
            }
        Origin origin{top, {}};
        for (int c = left; c <= right; ++c) origin.cols.push_back(c);
        expect_values_copied(in, out, origin);
    }
}
#endif

// stats and dump of a region are those of the file convert cuts from it.
TEST(CliRegion, StatsAndDumpOfARegionAreThoseOfItsCut) {
    const std::vector<std::string> regions[] = {
        {"--box", "-20,0,50,70"}, {"--rows", "2-5", "--cols", "3-9"}, {"--cols", "20-25"}};
    for (const std::vector<std::string> &region : regions) {
        SCOPED_TRACE(region[1]);
        const std::string cut = Files::get().path("stats-cut.qgd");
        std::vector<std::string> args{"convert", demo_file(), cut};
        args.insert(args.end(), region.begin(), region.end());
        ASSERT_EQ(atmora(args).status, 0);
        std::vector<std::string> stats{"stats", demo_file(), "--format", "csv"};
        stats.insert(stats.end(), region.begin(), region.end());
        // Whole outputs are compared, so this holds only as long as the CSV does not name the file
        // it was made from.
        const ToolRun of_region = atmora(stats), of_cut = atmora({"stats", cut, "--format", "csv"});
        ASSERT_EQ(of_region.status, 0) << of_region.err;
        EXPECT_EQ(of_region.out, of_cut.out);
        // Two empty outputs would be equal as well; the line count shows that there was something
        // to compare.
        EXPECT_GT(lines(of_cut.out).size(), 30u);
        // dump prints the region as it prints the cut, its coordinates included.
        std::vector<std::string> dump{"dump", demo_file(), "--time", "-1"};
        dump.insert(dump.end(), region.begin(), region.end());
        const ToolRun dumped = atmora(dump), dumped_cut = atmora({"dump", cut, "--time", "-1"});
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        EXPECT_EQ(dumped.out, dumped_cut.out);
    }
}

TEST(CliRegion, RefusesEachBadRegionByName) {
    const std::string generic = file_on("generic-region.qgd", 0, {5.0f, 100.0f, 2.0f, 3.0f}, 6, 7);
    const std::string d = demo_file(), out = Files::get().path("region-refused.qgd");
    // args[0] is the input file and the rest are its options. The box 10,-30 has WEST above EAST,
    // so it runs east from 10 across the dateline to -30 and takes both edges of the grid without
    // its middle.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{generic, "--box", "0,10,0,10"},
         generic + ": --box 0,10,0,10: the grid has no earth location; choose --rows and --cols"},
        {{d, "--box", "100,120,10,20"}, d + ": --box 100,120,10,20: no point of the grid lies inside"},
        {{d, "--box", "10,-30,50,60"}, d + ": --box 10,-30,50,60: the box takes two separate parts of the grid"},
        {{d, "--box", "0,10,60,50"}, d + ": --box 0,10,60,50: give WEST,EAST,SOUTH,NORTH in degrees, SOUTH not north of NORTH, both within -90 to 90"},
        {{d, "--box", "0,10,60"}, d + ": --box 0,10,60: give WEST,EAST,SOUTH,NORTH in degrees, SOUTH not north of NORTH, both within -90 to 90"},
        {{d, "--rows", "3-18"}, d + ": --rows 3-18: give A-B within 1 to 17"},
        {{d, "--cols", "5-2"}, d + ": --cols 5-2: give C-D within 1 to 25"},
        {{d, "--rows", "4"}, d + ": the region holds 1 row and 25 columns; a grid has 2 of each at least"},
        {{d, "--box", "0,10,50,60", "--rows", "1-2"}, d + ": --box and --rows/--cols both choose the region; give one of them"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        // OUT belongs between the input and the options, so the case's arguments are split here.
        std::vector<std::string> args{"convert", c.args[0], out};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const ToolRun r = atmora(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "atmora: " + c.err + "\n");
        // All cases share this OUT name, so a file written by one of them would also fail those
        // after it.
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
}

}  // namespace
}  // namespace cli_test
