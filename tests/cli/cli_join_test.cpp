// atmora cat and merge, judged by cdo's mergetime and merge on the netCDF
// exports of the same files, the copied grids compared byte for byte.
#include <fstream>
#include <iterator>

#include "cdo_judge.h"

namespace cli_test {
namespace {

// F_OK asks whether the path is there, not whether it can be read, so an empty or half-written
// output counts as present too.
bool exists(const std::string &p) {
    return access(p.c_str(), F_OK) == 0;
}

// Read in binary through istreambuf_iterator, which skips no white space, so the string holds the
// exact bytes. A file that cannot be opened gives an empty string and no failure.
std::string contents(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts a file out of the demo file by running convert with the options, and returns its path. A
// failed run is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value, so the caller goes on with a path that may hold nothing. The name decides the path, so
// parts in use together need different names.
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
    // Negative steps count from the end: of the 8 steps, 4..-1 is 4 to 8. With 1-3 that covers the
    // demo file once and repeats nothing, so the joined file can be held against the demo file
    // itself below.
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
    // T,U and then V,PSL,RH is the demo file's own order of variables, so merging a before b has
    // to give its grids back in the same sequence.
    const std::string b = part("merge-b.qgd", {"--var", "V,PSL,RH"});
    const std::string out = Files::get().path("merge.qgd");
    const ToolRun r = atmora({"merge", a, b, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string theirs = out + ".cdo.nc";
    cdo_make({"merge"}, {exported(a), exported(b)}, theirs);
    EXPECT_EQ(cdo_difference(exported(out), theirs), "");
    EXPECT_EQ(stored_grids(out), stored_grids(demo_file()));
}

// --time, --var, --level and the region choose from the joined files what
// cdo's selections choose from its mergetime and merge of them.
TEST(CliJoin, ChoosesFromTheJoinedFilesAsCdoChoosesFromItsJoin) {
    NEED_CDO();
    const std::string early = part("choose-early.qgd", {"--time", "1-3"});
    const std::string late = part("choose-late.qgd", {"--time", "4..-1"});
    const std::string a = part("choose-a.qgd", {"--var", "T,U"});
    const std::string b = part("choose-b.qgd", {"--var", "V,PSL,RH"});
    struct Case {
        std::string command;
        CdoCase choice;
    };
    // cdo applies a chain from right to left, so of two selections the one written last runs
    // first. The step numbers follow from the 8 steps of the joined file: -1 is step 8 and -2..-1
    // is 7/8. selindexbox takes columns before rows, so rows 2-5 with columns 3-9 become 3,9,2,5.
    const Case cases[] = {
        {"cat", {{"--time", "3-5"}, {"-seltimestep,3/5"}}},
        {"cat", {{"--time", "2024-01-02"}, {"-seldate,2024-01-02T00:00:00,2024-01-02T23:59:59"}}},
        {"cat", {{"--var", "T", "--level", "850hPa..500hPa"}, {"-sellevel,850,700,500", "-selname,T"}}},
        {"cat", {{"--box", "-20,0,50,70", "--time", "-1"}, {"-seltimestep,8", "-sellonlatbox,-20,0,50,70"}}},
        {"merge", {{"--var", "PSL,T"}, {"-selname,T,PSL"}}},
        {"merge", {{"--var", "U,RH", "--level", "1000hPa..700hPa"}, {"-sellevel,1000,850,700", "-selname,U,RH"}}},
        {"merge", {{"--time", "-2..-1", "--rows", "2-5", "--cols", "3-9"}, {"-seltimestep,7/8", "-selindexbox,3,9,2,5"}}},
    };
    const std::vector<std::string> cat_nc{exported(late), exported(early)},
        merge_nc{exported(a), exported(b)};
    int n = 0;
    for (const Case &c : cases) {
        // ours[1] is the value of the first option, as in "cat 3-5", so a new case must start with
        // an option that has a value.
        SCOPED_TRACE(c.command + " " + c.choice.ours[1]);
        const bool cat = c.command == "cat";
        const std::string out = Files::get().path(printed("choose%d.qgd", ++n));
        std::vector<std::string> args{c.command};
        // Both arms name the vector type because a bare brace list cannot be an arm of a
        // conditional. The chosen temporary lives until the loop ends, so the reference stays
        // valid.
        for (const std::string &in : cat ? std::vector<std::string>{late, early}
                                         : std::vector<std::string>{a, b})
            args.push_back(in);
        args.push_back(out);
        args.insert(args.end(), c.choice.ours.begin(), c.choice.ours.end());
        const ToolRun r = atmora(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> chain = c.choice.cdo;
        // The join goes to the end of the chain, next to the input files, so that cdo runs it
        // first and the selections see the joined steps or variables.
        chain.push_back(cat ? "-mergetime" : "-merge");
        const std::string theirs = out + ".cdo.nc";
        cdo_make(chain, cat ? cat_nc : merge_nc, theirs);
        EXPECT_EQ(cdo_difference(exported(out), theirs), "");
    }
}

TEST(CliSplit, SplitsWhatIsChosenAsCdoSelectsEachPart) {
    NEED_CDO();
    const std::string prefix = Files::get().path("split-chosen");
    const ToolRun r = atmora({"split", demo_file(), prefix, "--by", "step", "--time", "2024-01-02T06..2024-01-02T18",
                              "--var", "T,RH", "--level", "850hPa", "--box", "-20,0,50,70"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string steps[] = {"2024-01-02T06", "2024-01-02T12", "2024-01-02T18"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(steps[k]);
        const std::string theirs = prefix + steps[k] + ".cdo.nc";
        // The demo steps are 6 hours apart from 2024-01-01 00:00, so 2024-01-02T06 is step 6, and
        // k = 0, 1, 2 gives steps 6, 7 and 8. Both ends of the --time range are therefore
        // included.
        cdo_make({printed("-seltimestep,%d", 6 + k), "-sellevel,850", "-selname,T,RH",
                  "-sellonlatbox,-20,0,50,70"},
                 {demo_netcdf()}, theirs);
        EXPECT_EQ(cdo_difference(exported(prefix + "_" + steps[k] + ".qgd"), theirs), "");
    }
}

TEST(CliJoin, RefusesEachMismatchByName) {
    const std::string first = part("join-1.qgd", {"--time", "1-3"});
    // Step 2 (06:00) is in the first part too, while step 4 is not: one shared time is enough for
    // a refusal, and the message names that time.
    const std::string overlap = part("join-2.qgd", {"--time", "2,4"});
    const std::string between = part("join-3.qgd", {"--time", "4..-1", "--var", "T"});
    const std::string t_only = part("join-5.qgd", {"--var", "T"});
    const std::string out = Files::get().path("join-out.qgd");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Some cases break two rules and so fix which one is reported. Giving first twice with no
    // other output complains of the output, not of the repeated times, and merging t_only with
    // first complains of 8 against 3 steps, although both hold T. Steps 1,3 and 2 share no time,
    // yet are refused because 06:00 lies between 00:00 and 12:00. In "x | y" the earlier file's
    // value comes first.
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
        // The cases share this path and nothing removes it between them, so one join that wrote it
        // would make the later cases fail here as well.
        EXPECT_FALSE(exists(out)) << "a refused join wrote its output";
    }
}

// Where a choice makes no sense it is refused with one line, never ignored.
TEST(CliChoice, CommandsThatCannotChooseRefuseTheOptionByName) {
    // With no options this is a copy of the whole demo file. The edit cases name their input as
    // the file to change, so they must not be pointed at the demo file that other tests read.
    const std::string file = part("refuse-choice.qgd", {});
    const std::string before = contents(file);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string edit_why =
        "edit changes the header of the whole file in place and keeps every grid; choose grids "
        "with convert into another file";
    const std::string one_point = "series is at one point";
    // The edit cases also carry a valid change, --shift-time or --rename, so the choice alone is
    // the ground for refusal. For series, a lone --rows 2 is quoted together with an empty --cols,
    // while giving both --at and --rows/--cols, or neither, gets the message that quotes no
    // option.
    const Case cases[] = {
        {{"edit", file, "--shift-time", "6", "--time", "1-2"}, file + ": --time 1-2: " + edit_why},
        {{"edit", file, "--rename", "T=TT", "--var", "T"}, file + ": --var T: " + edit_why},
        {{"edit", file, "--shift-time", "6", "--level", "2"}, file + ": --level 2: " + edit_why},
        {{"edit", file, "--shift-time", "6", "--box", "0,10,40,50"}, file + ": --box 0,10,40,50: " + edit_why},
        {{"edit", file, "--shift-time", "6", "--rows", "1-2"}, file + ": --rows 1-2: " + edit_why},
        {{"edit", file, "--shift-time", "6", "--cols", "1-2"}, file + ": --cols 1-2: " + edit_why},
        {{"series", file, "--var", "T", "--at", "0,50", "--box", "0,10,40,50"},
         file + ": --box 0,10,40,50: " + one_point + "; give --at LON,LAT or --rows R --cols C"},
        {{"series", file, "--var", "T", "--rows", "2-3", "--cols", "4"},
         file + ": --rows 2-3 --cols 4: " + one_point + "; give one row and one column"},
        {{"series", file, "--var", "T", "--rows", "2"},
         file + ": --rows 2 --cols : " + one_point + "; give one row and one column"},
        {{"series", file, "--var", "T", "--at", "0,50", "--rows", "2", "--cols", "3"},
         file + ": " + one_point + ": give --at LON,LAT or --rows R --cols C"},
        {{"series", file, "--var", "T"}, file + ": " + one_point + ": give --at LON,LAT or --rows R --cols C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2]);
        const ToolRun r = atmora(c.args);
        // Status 2 marks a command line that makes no sense, unlike the status 1 of a join whose
        // files do not fit together.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "atmora: " + c.says + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(contents(file), before) << "a refused edit changed the file";
}

}  // namespace
}  // namespace cli_test
