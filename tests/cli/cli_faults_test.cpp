// What went wrong is said, once: failed writes of results, cut files, floods
// of library messages and bad command lines.
#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace cli_test {
namespace {

// Runs the tool with standard output going to `out_path`, which must already exist because open()
// is not asked to create it. Only the status and standard error come back; r.out stays empty.
ToolRun atmora_to(const std::vector<std::string> &args, const char *out_path) {
    const int out = open(out_path, O_WRONLY | O_CLOEXEC), err = scratch_fd();
    ToolRun r;
    r.status = wait_status(spawn_tool(args, out, err));
    close(out);
    // Read after the wait, when the tool has exited and written all of its messages.
    r.err = slurp_fd(err);
    return r;
}

// On Linux a write to /dev/full fails with "No space left on device". Output as short as --help
// may sit in a buffer until the end, so the failure can first show at the last flush, and the tool
// has to check that one as well.
TEST(CliFaults, AFullDiskIsAnErrorForEveryCommand) {
    const std::string p = Files::get().path("writer2.qgd");
    const std::vector<std::vector<std::string>> cases = {
        {"dump", p},          {"dump", p, "--format", "csv"}, {"info", p},
        {"info", "--json", p}, {"info", "--brief", p},         {"info", "--vars", p},
        {"verify", p},        {"stats", p},                   {"diff", p, p},
        {"--help"},           {"dump", "--help"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const ToolRun r = atmora_to(args, "/dev/full");
        EXPECT_EQ(r.status, 1);
        // An exact match: one message, however many writes failed.
        EXPECT_EQ(r.err, "atmora: cannot write the results to standard output: No space left on "
                         "device\n");
    }
}

// Cut files, from a few bytes short of whole to ending before the grid area.
TEST(CliFaults, CutFilesAreNotValidAndSayWhatTheyHold) {
    const Files &f = Files::get();
    const std::vector<std::uint8_t> whole = read_file(f.path("writer2.qgd"));
    const Opened o = open_and_read(f.path("writer2.qgd"));
    // The grid area begins at `start` and holds kTimes blocks of `step` bytes, each with the grids
    // of both variables.
    const std::int64_t start = o.rec.GridAreaStart, step = o.rec.StepBytes;
    // There are 3 * 2 = 6 grids. Seven bytes off the end spoil only the last one, leaving 5.
    // Keeping one step and the first grid of the next leaves 2 + 1 = 3, with 3 * step - (step +
    // GridBytes[0]) = 2 * step - GridBytes[0] bytes missing. A file of 5000 bytes ends before the
    // grid area and has none.
    struct Case {
        std::int64_t size;
        long long whole_grids;
        std::string state;
    } cases[] = {
        {static_cast<std::int64_t>(whole.size()) - 7, 5, "7 bytes missing; 5 of 6 grids whole"},
        {start + step + o.rec.GridBytes[0], 3,
         printed("%lld bytes missing; 3 of 6 grids whole",
                 static_cast<long long>(2 * step - o.rec.GridBytes[0]))},
        {5000, 0,
         "absent: the file ends at byte 5000, before the grid area; 0 of 6 grids"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string p = dir.path(printed("cut%lld.qgd", static_cast<long long>(c.size)));
        // Keeps the first c.size bytes, so a size must not exceed that of the whole file.
        write_file(p, std::vector<std::uint8_t>(whole.begin(), whole.begin() + c.size));
        ToolRun r = atmora({"info", p});
        // A valid header is not enough: a file that is cut short makes info fail, although it
        // still prints what it found.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\nValidation: header valid, file cut short\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("(" + c.state + ")\n"), std::string::npos) << r.out;

        r = atmora({"info", "--json", p});
        EXPECT_EQ(r.status, 1);
        // The JSON output is an array with an entry per file, so a single file is entry 0.
        const nlohmann::json j = nlohmann::json::parse(r.out)[0];
        EXPECT_EQ(j["valid"], false);
        EXPECT_EQ(j["header_valid"], true);
        EXPECT_EQ(j["grid_area"]["complete"], false);
        EXPECT_EQ(j["grid_area"]["file_bytes"], c.size);
        // Held at 0 because the cut at 5000 bytes lies before `start`, where the difference is
        // negative.
        EXPECT_EQ(j["grid_area"]["bytes_in_file"], std::max<std::int64_t>(0, c.size - start));
        EXPECT_EQ(j["grid_area"]["whole_grids"], c.whole_grids);

        // verify: one summary line, and the library's lines as the first and a count.
        r = atmora({"verify", p});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines(r.out).size(), 1u);
        // Each grid that is not whole gives one library error: 1, 3 and 6 for the three cuts.
        const long long bad = 6 - c.whole_grids;
        const std::string first = p + ": Error in qgdReadCompressedGrid: read failed, bad file?";
        // The first error is printed and the rest are counted: three bad grids read "and 2 more",
        // six read "and 5 more", and a single one has no count at all.
        EXPECT_EQ(r.err, bad == 1 ? first + "\n"
                                  : first + printed(" (and %lld more like it; all with --verbose)\n",
                                                    bad - 1));
        r = atmora({"verify", "--verbose", p});
        EXPECT_EQ(lines(r.err).size(), static_cast<std::size_t>(bad));
    }
}

// A header with 49 empty undefined tags: the reader's line for them shows once
// with its count wherever the tool shows it, and every time with --verbose.
TEST(CliFaults, ARepeatedHeaderMessageShowsOnceWithACount) {
    TempDir dir;
    const qgdstruct r = small_record(kTimes, kVars, kRows, kCols, kLevels, 2);
    std::vector<std::uint8_t> file = tagged_file(r);
    // An empty tag is 8 bytes, its id and a length of 0, so 49 of them take 392 zero bytes.
    const std::vector<std::uint8_t> zeros(49 * 8, 0);
    // Inserted after the first 8 bytes, so that the file still opens as it did before.
    file.insert(file.begin() + 8, zeros.begin(), zeros.end());
    const std::string p = dir.path("tags.qgd"), out = dir.path("out.qgd");
    write_file(p, file);
    const std::string line = "Unknown tag: 0  length=0";
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"info", p}, {"verify", p}, {"stats", p}, {"dump", p, "--time", "1"},
             {"convert", p, out}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun quiet = atmora(args);
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        // Both streams are searched together, because the commands do not all show the message in
        // the same place.
        std::vector<std::string> said;
        for (const std::string &l : lines(quiet.out + quiet.err))
            if (l.find(line) != std::string::npos) said.push_back(l);
        ASSERT_EQ(said.size(), 1u) << quiet.out << quiet.err;
        // The line shown stands for one tag and the count for the others: 1 + 48 = 49.
        EXPECT_NE(said[0].find(line + " (and 48 more like it; all with --verbose)"),
                  std::string::npos)
            << said[0];
        std::vector<std::string> all = args;
        all.push_back("--verbose");
        const ToolRun verbose = atmora(all);
        std::size_t n = 0;
        // Counts the lines that end with the message, so one with "and 48 more" after it would not
        // count. The length is tested first because l.size() - line.size() would wrap round on a
        // shorter line.
        for (const std::string &l : lines(verbose.out + verbose.err))
            n += l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0;
        EXPECT_EQ(n, 49u);
    }
}

TEST(CliFaults, CommandLineErrorsNameTheOptionTheValueAndWhatIsAllowed) {
    const std::string p = Files::get().path("writer1.qgd");
    // The messages have two shapes. One about a file, IN or OUT, begins with its path; one about
    // the command line itself ends by pointing to --help.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "atmora: no command given; the commands are info, verify, dump, stats, diff, "
             "convert, cat, merge, split, edit, series, repair, demo (see atmora --help)"},
        {{"frobnicate"}, "atmora: unknown command 'frobnicate'; the commands are info, verify, "
                         "dump, stats, diff, convert, cat, merge, split, edit, series, repair, demo (see atmora --help)"},
        {{"dump", p, "--time", "0"}, "atmora: " + p + ": --time 0: the file has steps 1 to 3"},
        {{"stats", p, "--level", "1,2-1"},
         "atmora: " + p + ": --level 1,2-1: '2-1' runs backwards (write 1-2); the variables chosen "
                          "have levels 1 to 3"},
        {{"dump", p, "--format", "xml"},
         "atmora: dump: --format xml: choose text or csv (see atmora dump --help)"},
        {{"dump", p, "--precision", "20"},
         "atmora: dump: --precision 20: choose a whole number from 1 to 9 (see atmora dump "
         "--help)"},
        {{"convert", p, p + ".out", "--bytes", "3"},
         "atmora: convert: --bytes 3: choose 1, 2 or 4 (see atmora convert --help)"},
        {{"diff", p, p, "--tolerance", "-1"},
         "atmora: diff: --tolerance -1: choose a number of 0 or more (see atmora diff --help)"},
        // Options that do not apply, or choose nothing, are refused rather than ignored.
        {{"info", "--json", "--brief", p},
         "atmora: info: --json and --brief: give one of them, not both (see atmora info --help)"},
        {{"info", "--brief", p, "--vars"},
         "atmora: info: --brief and --vars: give one of them, not both (see atmora info --help)"},
        {{"dump", p, "--time", ""},
         "atmora: dump: --time '': an empty selection chooses nothing; leave --time out to choose "
         "every one (see atmora dump --help)"},
        {{"stats", p, "--var", ""},
         "atmora: stats: --var '': an empty selection chooses nothing; leave --var out to choose "
         "every one (see atmora stats --help)"},
        {{"convert", p, p + ".nc", "--bytes", "1"},
         "atmora: " + p + ".nc: --bytes 1 applies to a grid file OUT; a netCDF OUT holds the "
                          "values as floats"},
        {{"convert", p, p + ".out", "--deflate", "3"},
         "atmora: " + p + ".out: --deflate applies to a netCDF OUT only (.nc, .nc4 or --to "
                          "netcdf)"},
        // A reversed range gets the same kind of message for steps and variables.
        {{"dump", p, "--var", "2-1"},
         "atmora: " + p + ": --var 2-1: '2-1' runs backwards (write 1-2); the file has V1, V2 "
                          "(1 to 2)"},
        {{"dump", p, "--time", "3-2"},
         "atmora: " + p + ": --time 3-2: '3-2' runs backwards (write 2-3); the file has steps 1 "
                          "to 3"},
        // An unknown option is named as one, with the option it may stand for.
        {{"dump", p, "-t", "1"},
         "atmora: dump: unknown option -t; did you mean --time? (see atmora dump --help)"},
        {{"stats", p, "--frobnicate"},
         "atmora: stats: unknown option --frobnicate (see atmora stats --help)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        const ToolRun r = atmora(c.args);
        // Status 2 marks a bad command line, apart from the 1 of a failed run, and nothing may
        // reach standard output.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err + "\n");
    }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// Every message names the file it is about: IN for what could not be read,
// OUT for what could not be written.
TEST(CliFaults, MessagesNameTheFileTheyAreAbout) {
    const Files &f = Files::get();
    TempDir dir;
    const std::string cut = f.path("truncated.qgd"), fifo = dir.path("pipe");
    // Nothing opens the writing end of the pipe, so a plain blocking open for reading would wait
    // without end. The tool has to refuse it before that.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string seekable =
        ": a pipe or a terminal cannot be read: grid files need a seekable file (save the data "
        "to a file first)";
    struct Case {
        std::vector<std::string> args;
        // The last line expected on standard error. Empty marks verify, which reports the failure
        // among its results on standard output.
        std::string last;
    } cases[] = {
        {{"convert", cut, dir.path("x.qgd")}, "atmora: " + cut + ": cannot read step 3 variable 2 V2"},
#ifdef ATMORA_WITH_NETCDF
        {{"convert", cut, dir.path("x.nc")}, "atmora: " + cut + ": cannot read step 3 variable V2"},
#endif
        {{"convert", fifo, dir.path("y.qgd")}, "atmora: " + fifo + seekable},
        {{"info", fifo}, "atmora: " + fifo + seekable},
        {{"verify", fifo}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ToolRun r = atmora(c.args);
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> err = lines(r.err);
        if (c.last.empty()) {
            // substr(2) drops the leading ": ", since verify puts the same reason in brackets.
            EXPECT_EQ(r.out, fifo + ": FAILED (" + seekable.substr(2) + ")\n");
            continue;
        }
        // Must come before back() and the loop bound, which need at least one line.
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), c.last);
        // The library's own lines are led by the name of the file they are about.
        for (std::size_t i = 0; i + 1 < err.size(); ++i)
            EXPECT_EQ(err[i].rfind(c.args[1] + ": ", 0), 0u) << err[i];
    }
    // Only the pipe is left: the failed conversions leave neither an OUT nor a temporary file
    // behind.
    EXPECT_EQ(files_in(dir.root()), std::vector<std::string>{"pipe"});
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// `p` without its last 7 bytes: the last grid no longer reads.
std::string cut_copy(const std::string &p, const std::string &to) {
    std::vector<std::uint8_t> b = read_file(p);
    // Needs a file of at least 7 bytes; on a smaller one the size would wrap round to a huge
    // number.
    b.resize(b.size() - 7);
    write_file(to, b);
    return to;
}

// For each command, a failure of each kind it can meet (IN that does not
// open, IN cut short, OUT in a directory that does not exist, the second of
// two files bad): every line it says, the library's relayed ones included,
// names the file the failure is about, and only that one.
TEST(CliFaults, EveryCommandNamesTheFileAFailureIsAbout) {
    const Files &f = Files::get();
    // split keeps what it wrote before a failure, so its output goes to `parts`, and `dir` can be
    // compared by names at the end.
    TempDir dir, parts;
    const std::string good = f.path("writer2.qgd"), cut = f.path("truncated.qgd");
    // Neither path is ever created. `nowhere` serves as a missing directory, so opening an OUT
    // below it must fail.
    const std::string absent = dir.path("absent.qgd"), nowhere = dir.path("no/such");
    const std::string out = dir.path("out.qgd"), lost = nowhere + "/out.qgd";
    // Parts that cat and merge join, the second cut short.
    const std::string early = dir.path("early.qgd"), late = dir.path("late.qgd");
    const std::string first_var = dir.path("v1.qgd"), second_var = dir.path("v2.qgd");
    // The inputs are made with the tool itself: two time ranges for cat and two single variables
    // for merge. ASSERT stops the test here if one fails, because the later cases would then fail
    // for the wrong reason.
    ASSERT_EQ(atmora({"convert", good, early, "--time", "1"}).status, 0);
    ASSERT_EQ(atmora({"convert", good, late, "--time", "2-3"}).status, 0);
    ASSERT_EQ(atmora({"convert", good, first_var, "--var", "1"}).status, 0);
    ASSERT_EQ(atmora({"convert", good, second_var, "--var", "2"}).status, 0);
    const std::string late_cut = cut_copy(late, dir.path("late_cut.qgd"));
    const std::string var_cut = cut_copy(second_var, dir.path("v2_cut.qgd"));
    struct Case {
        std::vector<std::string> args;
        std::string about;  // the file every line must name
    };
    // Several cases put a good file first, so a tool that named its first argument and not the one
    // that failed would be caught.
    std::vector<Case> cases = {
        {{"info", good, absent}, absent},
        {{"info", "--json", good, absent}, absent},
        {{"verify", good, absent}, absent},
        {{"verify", good, cut}, cut},
        {{"dump", good, absent}, absent},
        {{"dump", good, cut, "--time", "3"}, cut},
        {{"stats", good, cut}, cut},
        {{"stats", absent, good}, absent},
        // A note on the variables without the chosen level names the file too.
        {{"stats", cut, "--level", "3"}, cut},
        {{"convert", cut, out, "--level", "3"}, cut},
        {{"diff", good, absent}, absent},
        {{"diff", good, cut}, cut},
        {{"diff", cut, good}, cut},
        {{"convert", absent, out}, absent},
        {{"convert", cut, out}, cut},
        {{"convert", good, lost}, lost},
        {{"cat", early, absent, out}, absent},
        {{"cat", early, late_cut, out}, late_cut},
        {{"cat", early, late, lost}, lost},
        {{"merge", first_var, absent, out}, absent},
        {{"merge", first_var, var_cut, out}, var_cut},
        {{"merge", first_var, second_var, lost}, lost},
        // split keeps the files it wrote before the failure, each reported.
        {{"split", absent, parts.path("part")}, absent},
        {{"split", cut, parts.path("part")}, cut},
        {{"split", good, nowhere + "/part"}, nowhere + "/part_V1.qgd"},
        {{"edit", absent, "--rename", "V1=W1"}, absent},
        {{"edit", cut, "--rename", "V1=W1"}, cut},
        {{"series", absent, "--var", "V1", "--at", "0,0"}, absent},
        {{"series", cut, "--var", "V2", "--at", "0,0"}, cut},
        {{"demo", lost}, lost},
    };
#ifdef ATMORA_WITH_NETCDF
    const std::string nc = dir.path("good.nc");
    ASSERT_EQ(atmora({"convert", good, nc}).status, 0);
    const std::string lost_nc = nowhere + "/out.nc";
    cases.push_back({{"convert", cut, dir.path("out.nc")}, cut});
    cases.push_back({{"convert", good, lost_nc}, lost_nc});
    cases.push_back({{"convert", good, lost_nc, "--var", "V1"}, lost_nc});
    cases.push_back({{"convert", nc, lost}, lost});
    cases.push_back({{"convert", dir.path("absent.nc"), out}, dir.path("absent.nc")});
#endif
    // Taken after all the inputs exist, the netCDF one included, so that a difference at the end
    // can only come from a failing command.
    const std::vector<std::string> before = dir.names();
    for (const Case &c : cases) {
        std::string line_of_args;
        for (const std::string &a : c.args) line_of_args += " " + a;
        SCOPED_TRACE(line_of_args);
        const ToolRun r = atmora(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        // Gathers the messages from wherever a command puts them, so that one check below serves
        // for all. From standard output only the FAILED lines of verify are taken, which leaves
        // out the results for good files.
        std::vector<std::string> said = lines(r.err);
        // verify says it in its results, info --json in the entry of the file.
        for (const std::string &line : lines(r.out))
            if (line.find(": FAILED (") != std::string::npos) said.push_back(line);
        // The entry keeps the file and the error apart; joining them with ": " gives the same
        // shape as the other lines.
        if (c.args[1] == "--json")
            for (const nlohmann::json &entry : nlohmann::json::parse(r.out))
                if (entry.contains("error"))
                    said.push_back(entry["file"].get<std::string>() + ": " +
                                   entry["error"].get<std::string>());
        // Without this a command that failed silently would pass, as the loop below would have
        // nothing to check.
        ASSERT_FALSE(said.empty()) << r.out;
        for (const std::string &line : said) {
            bool named = false;
            // The three ways a line may begin: a relayed library line or a result, an error of the
            // tool, and a note. The path must follow at once, so naming a different file fails.
            for (const char *lead : {"", "atmora: ", "atmora: note: "})
                named = named || line.rfind(lead + c.about + ": ", 0) == 0;
            EXPECT_TRUE(named) << line;
        }
    }
    // No failed command may leave an output or a temporary file in `dir`.
    EXPECT_EQ(dir.names(), before);
}

}  // namespace
}  // namespace cli_test
