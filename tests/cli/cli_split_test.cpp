// atmora split, judged by cdo's splitname and seltimestep on the netCDF
// export of the same file, the copied grids compared byte for byte.
#include "cdo_judge.h"

namespace cli_test {
namespace {

// Runs the split command and holds every checked output to two standards: cdo must find no
// difference between its export and the piece cdo itself cuts from the netCDF export, and its
// stored grids must equal the input's bytes. The second check rests on the input's grid order,
// five variables for step 0, then five for step 1 and so on, so step t of variable v is grid t * 5
// + v; variable 2 at step 3 is grid 17. The last test checks that a prefix leading back to the
// input is refused.
TEST(CliSplit, OneFilePerVariableAsSplitnameMakes) {
    NEED_CDO();
    const std::string prefix = Files::get().path("split");
    const ToolRun r = atmora({"split", demo_file(), prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    cdo_make({"splitname"}, {demo_netcdf()}, prefix + "_cdo_");
    const std::vector<std::vector<std::uint8_t>> all = stored_grids(demo_file());
    const char *names[] = {"T", "U", "V", "PSL", "RH"};
    for (int v = 0; v < 5; ++v) {
        SCOPED_TRACE(names[v]);
        const std::string ours = prefix + "_" + names[v] + ".qgd";
        EXPECT_EQ(cdo_difference(exported(ours), prefix + "_cdo_" + names[v] + ".nc"), "");
        const std::vector<std::vector<std::uint8_t>> mine = stored_grids(ours);
        // Stops here on a wrong count, since the loop below indexes eight grids without a check.
        ASSERT_EQ(mine.size(), 8u);
        for (int t = 0; t < 8; ++t)
            EXPECT_EQ(mine[static_cast<std::size_t>(t)], all[static_cast<std::size_t>(t * 5 + v)]);
    }
}

TEST(CliSplit, OneFilePerStepNamedByItsTime) {
    NEED_CDO();
    const std::string prefix = Files::get().path("bystep");
    const ToolRun r = atmora({"split", demo_file(), prefix, "--by", "step"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::vector<std::uint8_t>> all = stored_grids(demo_file());
    const char *stamps[] = {"2024-01-01T00", "2024-01-01T06", "2024-01-01T12", "2024-01-01T18",
                            "2024-01-02T00", "2024-01-02T06", "2024-01-02T12", "2024-01-02T18"};
    // Steps by 7, so cdo judges just the first and last steps, 0 and 7. seltimestep counts from 1,
    // hence t + 1. The byte comparison below covers all eight.
    for (int t = 0; t < 8; t += 7) {
        SCOPED_TRACE(stamps[t]);
        const std::string ours = prefix + "_" + stamps[t] + ".qgd";
        const std::string theirs = ours + ".cdo.nc";
        cdo_make({"-seltimestep," + std::to_string(t + 1)}, {demo_netcdf()}, theirs);
        EXPECT_EQ(cdo_difference(exported(ours), theirs), "");
    }
    for (int t = 0; t < 8; ++t) {
        const std::vector<std::vector<std::uint8_t>> mine =
            stored_grids(prefix + "_" + stamps[t] + ".qgd");
        ASSERT_EQ(mine.size(), 5u) << stamps[t];
        for (int v = 0; v < 5; ++v)
            EXPECT_EQ(mine[static_cast<std::size_t>(v)], all[static_cast<std::size_t>(t * 5 + v)]);
    }
}

TEST(CliSplit, RefusesAPrefixThatNamesTheInput) {
    const std::string dir = Files::get().path("splitself");
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    // A provisional name: the variable that decides the real one is known only once the header has
    // been read.
    const std::string in = dir + "/x_T.qgd";
    write_file(in, read_file(Files::get().path("writer2.qgd")));
    qgdstruct r;
    captured([&] { ASSERT_NE(qgdOpenFile(in.c_str(), &r), nullptr); });
    captured([&] { qgdCloseFile(&r); });
    const std::vector<std::uint8_t> before = read_file(in);
    const std::string first(r.VarName[0]);
    const std::string target = dir + "/x_" + first + ".qgd";
    // With prefix dir/x, the output for the first variable would be this very path, so writing it
    // would overwrite the input.
    ASSERT_EQ(std::rename(in.c_str(), target.c_str()), 0);
    const ToolRun run = atmora({"split", target, dir + "/x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "atmora: " + target + ": is the input file; choose another prefix\n");
    // An exit status and a message alone would not show that the input survived, so its bytes are
    // compared too.
    EXPECT_EQ(read_file(target), before);
}

}  // namespace
}  // namespace cli_test
