// stats, dump and diff on many files, and diff --relative judged by cdo's
// diffn with a relative limit.
#include <nlohmann/json.hpp>
#include <set>

#include "cdo_judge.h"

namespace cli_test {
namespace {

// Each file's own CSV rows, its name put first, after the header of the first.
std::string joined_csv(const std::vector<std::string> &command, const std::vector<std::string> &files) {
    std::string all;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // command holds the subcommand first and its options after it; the file goes between them,
        // as in "stats FILE --format csv".
        std::vector<std::string> args{command[0], files[i]};
        args.insert(args.end(), command.begin() + 1, command.end());
        const ToolRun r = atmora(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> rows = lines(r.out);
        // Row 0 is the CSV header, kept from the first file alone and given a "file" column. The
        // else belongs to the inner if. Two files that each print h and r give "file,h", "a,r" and
        // "b,r".
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (k > 0)
                all += files[i] + "," + rows[k] + "\n";
            else if (i == 0)
                all += "file," + rows[k] + "\n";
    }
    return all;
}

TEST(CliMany, StatsAndDumpOfManyFilesAreEachFilesRowsNamed) {
    const std::vector<std::string> files{demo_file(), Files::get().path("writer2.qgd"),
                                         Files::get().path("writer4.qgd")};
    const std::vector<std::string> dump_files{files[1], files[2]};
    for (const auto &command : {std::vector<std::string>{"stats", "--format", "csv"},
                                std::vector<std::string>{"dump", "--format", "csv", "--time", "1"}}) {
        SCOPED_TRACE(command[0]);
        const std::vector<std::string> &which = command[0] == "dump" ? dump_files : files;
        std::vector<std::string> args{command[0]};
        args.insert(args.end(), which.begin(), which.end());
        args.insert(args.end(), command.begin() + 1, command.end());
        const ToolRun r = atmora(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, joined_csv(command, which));
    }
    // JSON has no header row to count, so the rows are told apart by their "file" field.
    const ToolRun j = atmora({"stats", files[0], files[1], "--format", "json", "--var", "1"});
    ASSERT_EQ(j.status, 0) << j.err;
    const nlohmann::json rows = nlohmann::json::parse(j.out);
    std::size_t of_second = 0;
    for (const auto &row : rows) of_second += row["file"] == files[1];
    EXPECT_EQ(of_second, static_cast<std::size_t>(kTimes * kLevels));
    // The rest must be the demo file's 8 steps by 6 levels, 48 rows, so a row carrying neither
    // name would break the sum.
    EXPECT_EQ(rows.size(), of_second + 8 * 6);
}

TEST(CliMany, AFileThatFailsDoesNotStopTheOthers) {
    const std::string good = Files::get().path("writer2.qgd"), bad = Files::get().path("text.txt");
    for (const char *command : {"stats", "dump"}) {
        SCOPED_TRACE(command);
        // The bad file stands between two good ones, so the rows of the last show that the run
        // went on after the failure.
        const ToolRun both = atmora({command, good, bad, good, "--format", "csv"});
        EXPECT_EQ(both.status, 1);
        EXPECT_NE(both.err.find(bad + ": "), std::string::npos) << both.err;
        const ToolRun one = atmora({command, good, "--format", "csv"});
        // The good file is printed twice under a single header: if one run gives 21 lines, the
        // joined run gives 2 * 21 - 1 = 41.
        EXPECT_EQ(lines(both.out).size(), 2 * lines(one.out).size() - 1);
    }
    const ToolRun j = atmora({"stats", bad, good, "--format", "json"});
    EXPECT_EQ(j.status, 1);
    // With exceptions turned off, parse returns a discarded value for malformed text, so a broken
    // array fails this check instead of throwing. The bad file comes first here, where a stray
    // separator could slip in.
    EXPECT_FALSE(nlohmann::json::parse(j.out, nullptr, false).is_discarded()) << j.out;
}

TEST(CliMany, DiffComparesTheFirstFileWithEachOther) {
    const std::string a = demo_file(), same = Files::get().path("many-same.qgd"),
                      coarse = Files::get().path("many-coarse.qgd");
    ASSERT_EQ(atmora({"convert", a, same}).status, 0);
    ASSERT_EQ(atmora({"convert", a, coarse, "--bytes", "1"}).status, 0);
    const ToolRun agree = atmora({"diff", a, same, same});
    EXPECT_EQ(agree.status, 0) << agree.out;
    // One line for each pair, a with same and again a with same; a file named twice is compared
    // twice.
    EXPECT_EQ(lines(agree.out).size(), 2u);
    const ToolRun differ = atmora({"diff", a, same, coarse});
    // One differing pair is enough for status 1, though the pair before it agrees and is still
    // reported.
    EXPECT_EQ(differ.status, 1);
    EXPECT_NE(differ.out.find(a + " and " + same + " agree"), std::string::npos);
    EXPECT_NE(differ.out.find(a + " and " + coarse + " differ"), std::string::npos);
}

TEST(CliDiff, RelativeToleranceCountsTheGridsCdoCounts) {
    NEED_CDO();
    const std::string a = demo_file(), coarse = Files::get().path("relative.qgd");
    ASSERT_EQ(atmora({"convert", a, coarse, "--bytes", "1"}).status, 0);
    const std::string theirs = exported(coarse);
    for (const char *relative : {"0.05", "0.01", "0.001"}) {
        SCOPED_TRACE(relative);
        const ToolRun ours = atmora({"diff", a, coarse, "--relative", relative});
        // cdo lists each level beyond its limits; a grid is a step of a variable.
        const ProgramRun c = run_program(
            "cdo", {std::string("diffn,rellim=") + relative + ",abslim=1e30", demo_netcdf(), theirs});
        // Levels of one variable at one step share date, time and the name after the last colon,
        // so the set folds them into one grid. If T differs on three levels at one step, cdo lists
        // three lines and the set gains one entry. The abslim of 1e30 is too large to matter,
        // which leaves the decision to rellim.
        std::set<std::string> grids;
        for (const std::string &line : lines(c.out)) {
            // A line counts as a difference when its second word is a lone colon, which passes
            // over headings and the closing summary.
            std::istringstream in(line);
            std::string n, colon, date, time;
            if (in >> n >> colon >> date >> time && colon == ":")
                grids.insert(date + time + line.substr(line.rfind(':') + 1));
        }
        // The 40 grids are 8 steps of 5 variables. No absolute tolerance was given to diff, hence
        // the 0 in the text.
        const std::string says = printed("%zu of 40 grids beyond tolerance 0, relative %s,",
                                         grids.size(), relative);
        EXPECT_NE(ours.out.find(grids.empty() ? " agree: " : says), std::string::npos) << ours.out;
        // With no grid beyond the limit the files count as agreeing and the status is 0, even
        // though their stored values may differ.
        EXPECT_EQ(ours.status, grids.empty() ? 0 : 1);
    }
}

}  // namespace
}  // namespace cli_test
