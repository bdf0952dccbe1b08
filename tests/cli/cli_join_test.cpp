// atmora cat and merge, judged by cdo's mergetime and merge on the netCDF
// exports of the same files, the copied grids compared byte for byte.
#include "cdo_judge.h"

namespace cli_test {
namespace {

bool exists(const std::string &p) {
    return access(p.c_str(), F_OK) == 0;
}

std::string part(const std::string &name, const std::vector<std::string> &options) {
    const std::string out = Files::get().path(name);
    std::vector<std::string> args{"convert", demo_file(), out};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun r = atmora(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

TEST(CliCat, JoinsStepsInTimeOrderAsMergetimeDoes) {
    NEED_CDO();
    // Given out of order, and the later part in another bytes per point.
    const std::string early = part("cat-early.qgd", {"--time", "1-3"});
    const std::string late = part("cat-late.qgd", {"--time", "4..-1"});
    const std::string out = Files::get().path("cat.qgd");
    const ToolRun r = atmora({"cat", late, early, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("8 steps of 2 files in time order"), std::string::npos) << r.out;
    const std::string theirs = out + ".cdo.nc";
    cdo_make({"mergetime"}, {exported(late), exported(early)}, theirs);
    EXPECT_EQ(cdo_difference(exported(out), theirs), "");
    EXPECT_EQ(stored_grids(out), stored_grids(demo_file()));
}

TEST(CliMerge, PutsTheVariablesTogetherAsCdoMergeDoes) {
    NEED_CDO();
    const std::string a = part("merge-a.qgd", {"--var", "T,U"});
    const std::string b = part("merge-b.qgd", {"--var", "V,PSL,RH"});
    const std::string out = Files::get().path("merge.qgd");
    const ToolRun r = atmora({"merge", a, b, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string theirs = out + ".cdo.nc";
    cdo_make({"merge"}, {exported(a), exported(b)}, theirs);
    EXPECT_EQ(cdo_difference(exported(out), theirs), "");
    EXPECT_EQ(stored_grids(out), stored_grids(demo_file()));
}

TEST(CliJoin, RefusesEachMismatchByName) {
    const std::string first = part("join-1.qgd", {"--time", "1-3"});
    const std::string overlap = part("join-2.qgd", {"--time", "2,4"});
    const std::string between = part("join-3.qgd", {"--time", "4..-1", "--var", "T"});
    const std::string t_only = part("join-5.qgd", {"--var", "T"});
    const std::string out = Files::get().path("join-out.qgd");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"cat", first, first, out}, first + ": repeats the time 2024-01-01 00:00 of " + first},
        {{"cat", first, overlap, out},
         overlap + ": repeats the time 2024-01-01 06:00 of " + first},
        {{"cat", part("join-6.qgd", {"--time", "1,3"}), part("join-7.qgd", {"--time", "2"}), out},
         Files::get().path("join-7.qgd") +
             ": its steps (2024-01-01 06:00 to 2024-01-01 06:00) overlap those of " +
             Files::get().path("join-6.qgd") + " (2024-01-01 00:00 to 2024-01-01 12:00)"},
        {{"cat", first, between, out},
         between + ": not the grid and variables of " + first +
             " (variables: T,U,V,PSL,RH | T)"},
        {{"cat", first, Files::get().path("writer2.qgd"), out},
         Files::get().path("writer2.qgd") + ": not the grid and variables of " + first +
             " (grid: 17 x 25 | 4 x 5 points)"},
        {{"cat", first, first}, first + ": is an input file; choose another output"},
        {{"merge", t_only, demo_file(), out},
         demo_file() + ": variable T is in " + t_only + " too; each name may come from one file only"},
        {{"merge", t_only, first, out},
         first + ": not the grid and steps of " + t_only + " (steps: 8 | 3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        const ToolRun r = atmora(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "atmora: " + c.says + "\n");
        EXPECT_FALSE(exists(out)) << "a refused join wrote its output";
    }
}

}  // namespace
}  // namespace cli_test
