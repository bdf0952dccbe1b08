// atmora convert, atmora demo and the command line itself.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace cli_test {
namespace {

// Tests the convert and demo commands and the command line as a whole by running the tool and
// judging its exit status, messages and files. Converted files are read back through the library;
// difference_report works out the expected report line and expect_same_description checks the
// fields that must carry over. Two tests start the tool on a pseudo-terminal, one to interrupt it
// halfway and one to measure its progress bar. Ready-made inputs come from the shared directory
// behind Files::get(), while a TempDir serves where a test needs a directory of its own.
bool exists(const std::string &p) {
    struct stat st;
    // Any failure of stat counts as absence, and so does a symbolic link whose target is gone,
    // since stat follows links.
    return stat(p.c_str(), &st) == 0;
}

bool missing(float f) {
    // NaN needs its own test, because any ordering comparison with it is false. Positive infinity
    // is caught by the first half; negative infinity counts as a present value.
    return f >= MISSING || std::isnan(f);
}

// What the report line should say about IN and OUT, worked out from the values.
std::string difference_report(const Opened &in, const Opened &out) {
    double largest = 0;
    // The position stays at -1 until a difference above 0 is found, so it may be used as an index
    // just when largest is above 0.
    int at_t = -1, at_v = -1, at_l = -1;
    long long changed = 0;
    for (int t = 0; t < in.rec.NumTimes; ++t)
        for (int v = 0; v < in.rec.NumVars; ++v) {
            const std::vector<float> &a =
                in.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)];
            const std::vector<float> &b =
                out.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)];
            EXPECT_EQ(a.size(), b.size());
            // The bound on both sizes keeps the loop inside the shorter grid when the check above
            // has failed without ending the test.
            for (std::size_t p = 0; p < a.size() && p < b.size(); ++p) {
                if (missing(a[p]) || missing(b[p])) {
                    // Adds 1 when exactly one side is missing. The pair is skipped in either case,
                    // so the huge missing mark never enters the largest difference.
                    changed += missing(a[p]) != missing(b[p]);
                    continue;
                }
                // Subtracts in double, because a float subtraction could round away part of a
                // small difference.
                const double d = std::fabs(static_cast<double>(a[p]) - b[p]);
                // The strict comparison keeps the first of several equal differences, in the order
                // step, variable, point. The tool's line must name that same place.
                if (d > largest) {
                    largest = d;
                    at_t = t;
                    at_v = v;
                    // Levels lie one after another, so whole planes before p give the level from
                    // 0. With 20 points a level, p = 27 gives 1, which the report shows as level
                    // 2.
                    at_l = static_cast<int>(p / static_cast<std::size_t>(kRows * kCols));
                }
            }
        }
    std::string s = printed("largest difference %g", largest);
    if (largest > 0) {
        // Names may be padded with blanks, which the report line leaves out.
        std::string name(in.rec.VarName[at_v]);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        s += printed(" (step %d, variable %s, level %d)", at_t + 1, name.c_str(), at_l + 1);
    }
    if (changed) s += printed("; %lld points changed between missing and present", changed);
    return s;
}

// Covers what convert must carry over from input to output when nothing is selected. File format,
// version, bytes per point and value ranges may change, so the caller checks those itself.
void expect_same_description(const qgdstruct &in, const qgdstruct &out) {
    EXPECT_EQ(out.NumTimes, in.NumTimes);
    EXPECT_EQ(out.NumVars, in.NumVars);
    EXPECT_EQ(out.Nr, in.Nr);
    EXPECT_EQ(out.Nc, in.Nc);
    for (int v = 0; v < in.NumVars; ++v) {
        EXPECT_EQ(out.Nl[v], in.Nl[v]);
        EXPECT_EQ(out.LowLev[v], in.LowLev[v]);
        // Wrapping both in std::string compares the text up to the terminating null and ignores
        // whatever bytes follow it in the field.
        EXPECT_EQ(std::string(out.VarName[v]), std::string(in.VarName[v]));
        EXPECT_EQ(std::string(out.Units[v]), std::string(in.Units[v]));
    }
    for (int t = 0; t < in.NumTimes; ++t) {
        EXPECT_EQ(out.TimeStamp[t], in.TimeStamp[t]);
        EXPECT_EQ(out.DateStamp[t], in.DateStamp[t]);
    }
    EXPECT_EQ(out.VerticalSystem, in.VerticalSystem);
    // Compares the whole argument array byte by byte, so slots that the current vertical system
    // does not use must carry over as well.
    EXPECT_EQ(std::memcmp(out.VertArgs, in.VertArgs, sizeof in.VertArgs), 0);
    EXPECT_EQ(out.Projection, in.Projection);
    EXPECT_EQ(std::memcmp(out.ProjArgs, in.ProjArgs, sizeof in.ProjArgs), 0);
}

// Runs each good file through 1, 2 and 4 bytes per point. Three outcomes are told apart below: the
// same mode copies codes, 4 bytes stores plain floats, and any other change of mode quantises the
// decoded values again.
TEST(CliConvert, RewritesEveryReadableFileInEachMode) {
    const Files &f = Files::get();
    for (const GoodFile &g : f.good()) {
        const std::string in = f.path(g.name);
        const Opened before = open_and_read(in);
        ASSERT_TRUE(before.ok);
        for (int bytes : {1, 2, 4}) {
            SCOPED_TRACE(g.name + " to " + std::to_string(bytes) + " bytes");
            // The name holds both input and mode, so no conversion overwrites the output of an
            // earlier one in the shared directory.
            const std::string out = f.path(printed("converted-%s-%d.qgd", g.name.c_str(), bytes));
            const ToolRun r = atmora({"convert", in, out, "--bytes", std::to_string(bytes)});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const Opened after = open_and_read(out);
            ASSERT_TRUE(after.ok);
            EXPECT_EQ(after.rec.FileFormat, 0);
            EXPECT_STREQ(after.rec.FileVersion, "4.3");
            EXPECT_EQ(after.rec.CompressMode, bytes);
            expect_same_description(before.rec, after.rec);
            // The ranges are those of the values written.
            for (int v = 0; v < kVars; ++v) {
                // The seeds lie outside the values expected in the files, so the first present
                // value replaces both. Missing points are left out, as they must be in the stored
                // range.
                float lo = 1.0e30f, hi = -1.0e30f;
                for (int t = 0; t < kTimes; ++t)
                    for (float x :
                         before.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)])
                        if (x < MISSING) lo = std::min(lo, x), hi = std::max(hi, x);
                EXPECT_EQ(after.rec.MinVal[v], lo);
                EXPECT_EQ(after.rec.MaxVal[v], hi);
            }
            // The same mode copies the stored codes: every value is the same float.
            const bool exact = bytes == g.mode;
            // Builds the whole line, so wording and punctuation are fixed too. From a 1-byte file,
            // 1 ends in "stored codes copied", 2 gives the computed difference and the note on
            // truncation, and 4 gives the difference without that note.
            EXPECT_EQ(r.out, printed("%s: 6 grids from %s (%s), %d byte%s per point; ", out.c_str(),
                                     in.c_str(), g.format.c_str(), bytes, bytes == 1 ? "" : "s") +
                                 (exact ? std::string("largest difference 0 (stored codes copied)")
                                        : difference_report(before, after)) +
                                 (exact || bytes == 4 ? "" : "; quantised anew by truncation, so "
                                                             "values lie up to one step low") +
                                 "\n");
            if (exact) {
                for (int t = 0; t < kTimes; ++t)
                    for (int v = 0; v < kVars; ++v) {
                        const std::vector<float> &a = before.grids[static_cast<std::size_t>(t)]
                                                                  [static_cast<std::size_t>(v)];
                        const std::vector<float> &b = after.grids[static_cast<std::size_t>(t)]
                                                                 [static_cast<std::size_t>(v)];
                        ASSERT_EQ(a.size(), b.size());
                        // Compares bits rather than values, so that a NaN equals its own copy and
                        // 0 differs from -0.
                        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                            << "step " << t << " variable " << v;
                    }
            } else if (bytes == 4) {  // floats are stored as they are
                // The line break straight after the 0 rules out any addition, such as a count of
                // points changed between missing and present.
                EXPECT_NE(r.out.find("largest difference 0\n"), std::string::npos);
            } else {
                // Quantised anew, whichever way the tool goes about it, OUT holds
                // the scales and codes the library gives the values of IN.
                qgdstruct o;
                captured([&] { ASSERT_NE(qgdOpenFile(out.c_str(), &o), nullptr); });
                for (int t = 0; t < kTimes; ++t)
                    for (int v = 0; v < kVars; ++v) {
                        const std::vector<float> &a = before.grids[static_cast<std::size_t>(t)]
                                                                  [static_cast<std::size_t>(v)];
                        const std::size_t n = a.size() * static_cast<std::size_t>(bytes);
                        std::vector<unsigned char> want(n), got(n);
                        float wa[MAXLEVELS], wb[MAXLEVELS], ga[MAXLEVELS], gb[MAXLEVELS], lo, hi;
                        // The expected codes come from the decoded values of the input, not from
                        // its stored codes. The two range results are required by the call but not
                        // used here.
                        qgdCompressGrid(o.Nr, o.Nc, o.Nl[v], bytes, a.data(), want.data(), wa, wb,
                                        &lo, &hi);
                        captured([&] {
                            // Reads the stored codes and scales without decoding them, so the
                            // comparison is not blurred by turning them back into floats.
                            ASSERT_EQ(qgdReadCompressedGrid(&o, t, v, ga, gb, got.data()), 1);
                        });
                        EXPECT_EQ(got, want) << "step " << t << " variable " << v;
                        // The scale arrays have room for MAXLEVELS, but a grid fills one entry per
                        // level. Comparing more would read values that were never set.
                        const std::size_t scales = sizeof(float) * static_cast<std::size_t>(o.Nl[v]);
                        EXPECT_EQ(std::memcmp(ga, wa, scales), 0) << "step " << t << " variable " << v;
                        EXPECT_EQ(std::memcmp(gb, wb, scales), 0) << "step " << t << " variable " << v;
                    }
                captured([&] { qgdCloseFile(&o); });
            }
        }
    }
}

// A 1-byte level whose codes decode to NaN, to infinities or across the
// missing threshold has no table of 256 codes to go by: the grid takes the
// general way, and OUT still holds what the library gives IN's values.
TEST(CliConvert, LevelsNoCodeTableServesAreQuantisedAsTheirValues) {
    struct Case {
        const char *what;
        float ga, gb;  // level 0's scale; level 1 stays ordinary
    };
    const Case cases[] = {
        {"a NaN step", 1.0f, std::nanf("")},
        {"an infinite offset", -INFINITY, 1.0f},
        {"codes across the missing threshold", 9.9e29f, 1.0e27f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string in = dir.path("in.qgd"), out = dir.path("out.qgd");
        // One step, one variable and two levels of 4 by 5 points, which is why 40 one-byte codes
        // are prepared below.
        qgdstruct r = small_record(1, 1, 4, 5, 2, 1);
        ASSERT_EQ(qgdCreateFile(in.c_str(), &r), 1);
        std::vector<unsigned char> codes(4 * 5 * 2);
        // Every seventh point gets code 255 and the others stay below 250: p = 5 gives 55, p = 6
        // gives 255, p = 23 gives 253 % 250 = 3.
        for (std::size_t p = 0; p < codes.size(); ++p)
            codes[p] = static_cast<unsigned char>(p % 7 == 6 ? 255 : p * 11 % 250);
        const float ga[2] = {c.ga, -3.0f}, gb[2] = {c.gb, 0.5f};
        // Hands over finished codes and scales, which lets level 0 carry a NaN or an infinity in
        // its scale.
        ASSERT_EQ(qgdWriteCompressedGrid(&r, 0, 0, ga, gb, codes.data()), 1);
        ASSERT_EQ(qgdCloseFile(&r), 1);
        // Asking for 2 bytes from a 1-byte file forces new quantising; the same mode would copy
        // the codes and bypass the path under test.
        const ToolRun run = atmora({"convert", in, out, "--bytes", "2"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<float> values(codes.size());
        qgdstruct i, o;
        captured([&] { ASSERT_NE(qgdOpenFile(in.c_str(), &i), nullptr); });
        captured([&] { ASSERT_EQ(qgdReadGrid(&i, 0, 0, values.data()), 1); });
        captured([&] { ASSERT_NE(qgdOpenFile(out.c_str(), &o), nullptr); });
        std::vector<unsigned char> want(codes.size() * 2), got(codes.size() * 2);
        float wa[2], wb[2], oa[2], ob[2], lo, hi;
        qgdCompressGrid(4, 5, 2, 2, values.data(), want.data(), wa, wb, &lo, &hi);
        captured([&] { ASSERT_EQ(qgdReadCompressedGrid(&o, 0, 0, oa, ob, got.data()), 1); });
        EXPECT_EQ(got, want);
        // A byte comparison is needed, since a scale that comes out as NaN would not equal itself
        // as a float.
        EXPECT_EQ(std::memcmp(oa, wa, sizeof wa), 0);
        EXPECT_EQ(std::memcmp(ob, wb, sizeof wb), 0);
        qgdCloseFile(&i);
        qgdCloseFile(&o);
    }
}

// Without --bytes the output takes over the input's mode, here 1 byte per point, even though the
// file moves from the legacy format to the tagged one.
TEST(CliConvert, KeepsTheInputsModeByDefault) {
    const Files &f = Files::get();
    const std::string in = f.path("legacy83.cg"), out = f.path("default-mode.qgd");
    const ToolRun r = atmora({"convert", in, out});
    ASSERT_EQ(r.status, 0);
    const Opened o = open_and_read(out);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.rec.CompressMode, 1);
    EXPECT_EQ(atmora({"verify", out}).status, 0);
}

// Goes through unreadable inputs, unusable outputs, an empty name and an output equal to the
// input. In each case the message must match to the letter, and files that were there before must
// stay as they were.
TEST(CliConvert, FailuresLeaveNoOutputBehind) {
    const Files &f = Files::get();
    const std::string out = f.path("never.qgd");
    struct Case {
        std::string in, err;
    } cases[] = {
        {f.path("absent.qgd"), "atmora: %s: cannot open: No such file or directory\n"},
        {f.path("corrupt.qgd"),
         "atmora: %s: unreadable header: Error while reading header, premature EOF\n"},
        {f.path("truncated.qgd"),
         "%s: Error in qgdReadCompressedGrid: read failed, bad file?\n"
         "atmora: %s: cannot read step 3 variable 2 V2\n"},
        {f.path("invalid.qgd"),
         "%s: Column Increment (ProjArgs[3]) = 0  (must be >=0.0)\n"
         "atmora: %s: the description is not valid for a tagged file (Column Increment "
         "(ProjArgs[3]) = 0  (must be >=0.0))\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const ToolRun r = atmora({"convert", c.in, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The path is passed twice because some templates name it twice. Templates with a single
        // %s ignore the surplus argument.
        EXPECT_EQ(r.err, printed(c.err.c_str(), c.in.c_str(), c.in.c_str()));
        EXPECT_FALSE(exists(out));
    }
    // Looks through the whole shared directory, since a temporary file left by a failed run would
    // carry a different name from the output itself.
    for (const std::string &name : files_in(f.dir()))
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;

    // One line each, with the system's reason.
    const std::string nowhere = f.path("no-such-dir/out.qgd");
    ToolRun r = atmora({"convert", f.path("writer1.qgd"), nowhere});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "atmora: " + nowhere + ": cannot create: No such file or directory\n");
    TempDir dir;
    // The output path is an existing directory here. The listing below also shows that no
    // temporary file was left inside it.
    r = atmora({"convert", f.path("writer1.qgd"), dir.root()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "atmora: " + dir.root() + ": cannot write: Is a directory\n");
    EXPECT_EQ(files_in(dir.root()), std::vector<std::string>{});
    // A device or a pipe as OUT (/dev/null run as root) must not be renamed over.
    const std::string pipe = dir.path("pipe");
    // No process reads from this pipe, so a tool that simply opened it for writing would wait for
    // a reader. The refusal has to come first.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const char *to : {"qgd", "netcdf"}) {
        SCOPED_TRACE(to);
        r = atmora({"convert", f.path("writer1.qgd"), pipe, "--to", to});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "atmora: " + pipe + ": cannot replace: not a regular file\n");
        struct stat st;
        // A rename would have put a regular file in the pipe's place under the same name, so the
        // type is checked and not just the name.
        EXPECT_TRUE(stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_EQ(files_in(dir.root()), std::vector<std::string>{"pipe"});
    }

    // An empty OUT is refused before any work, by every command that writes.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"convert", f.path("writer1.qgd"), ""},
          {"convert", f.path("writer1.qgd"), "", "--to", "netcdf"}, {"demo", ""}}) {
        // The three commands have 3, 5 and 2 arguments, so the count is enough to tell which one
        // failed.
        SCOPED_TRACE(args.size());
        r = atmora(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "atmora: cannot create a file with an empty name\n");
    }

    // Converting a file onto itself would destroy it.
    const std::string self = f.path("writer2.qgd");
    const std::vector<std::uint8_t> bytes = read_file(self);
    r = atmora({"convert", self, self});
    // Naming the input as output is treated as a usage mistake, hence 2, while the failures above
    // give 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "atmora: " + self + ": is the input file; choose another output\n");
    EXPECT_EQ(read_file(self), bytes);
}

// A pseudo-terminal for the tool's standard error, `cols` columns wide.
struct Pty {
    // -1 means not open. The destructor goes by it, and the tests check slave to learn whether the
    // setup worked.
    int master = -1, slave = -1;
    explicit Pty(int cols) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process, which could then receive signals from it.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side cannot be opened until access is granted and the lock is lifted, so both
        // calls come first. On failure slave stays at -1.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = static_cast<unsigned short>(cols);
        // The size is set before any tool is started, so the tool finds the intended width from
        // its first drawing on.
        ioctl(slave, TIOCSWINSZ, &ws);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // Suspends output, as ^S does: the tool's next write to the terminal waits.
    void stop() { tcflow(slave, TCOOFF); }
    // Collects all that was written to the terminal. Call it after the tool has ended: read stops
    // when no process holds the slave side any more, which is why this side is closed first, and
    // it would wait for as long as another holder remained.
    std::string drain() {
        close(slave);
        // Marks the descriptor as closed, so the destructor does not close the same number a
        // second time.
        slave = -1;
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
};

bool wait_for_temp_file(const std::string &dir) {
    // Polls up to 20000 times with a pause of 0.5 ms, so it gives up after 10 seconds plus the
    // time spent listing the directory.
    for (int i = 0; i < 20000; ++i) {
        for (const std::string &name : files_in(dir))
            if (name.find(".part-") != std::string::npos) return true;
        usleep(500);
    }
    return false;
}

// A signal in the middle of a convert leaves the earlier OUT as it was and
// no temporary file. The tool is held mid-run by a stopped terminal: its
// progress bar, first drawn once the new file is created, cannot be written.
TEST(CliConvert, InterruptedConvertLeavesTheOldOutputUntouched) {
    const Files &f = Files::get();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::string out = dir.path("out.qgd");
        // The old output comes from writer4.qgd and the conversion reads writer2.qgd, so a
        // replaced file would not pass for the old one.
        write_file(out, read_file(f.path("writer4.qgd")));
        const std::vector<std::uint8_t> before = read_file(out);
        Pty tty(80);
        ASSERT_GE(tty.slave, 0);
        // Output is stopped before the tool starts; otherwise it could finish before the signal is
        // sent.
        tty.stop();
        const int sink = scratch_fd();
        const pid_t pid =
            spawn_tool({"convert", f.path("writer2.qgd"), out, "--progress"}, sink, tty.slave);
        // Must be fatal: kill with -1 would signal every process the test may reach, and with 0
        // its own process group.
        ASSERT_GT(pid, 0);
        const bool started = wait_for_temp_file(dir.root());
        // Sent before the result of the wait is judged, so the tool is ended and collected even if
        // no temporary file ever appeared.
        kill(pid, sig);
        EXPECT_TRUE(started);
        // Follows the shell's convention for death by signal: SIGINT is 2 and gives 130, SIGTERM
        // is 15 and gives 143.
        EXPECT_EQ(wait_status(pid), 128 + sig);
        close(sink);
        EXPECT_EQ(read_file(out), before);
        EXPECT_EQ(files_in(dir.root()), std::vector<std::string>{"out.qgd"});
    }
}

// Under a terminal the bar fits its width, with a long file name too.
TEST(CliConvert, ProgressBarFitsTheTerminal) {
    TempDir dir;
    // With its ending the name has 124 characters, more than either terminal width, so the bar has
    // to shorten or drop it.
    const std::string in = dir.path(std::string(120, 'n') + ".qgd"), out = dir.path("out.qgd");
    write_file(in, read_file(Files::get().path("writer2.qgd")));
    for (int cols : {40, 80}) {
        SCOPED_TRACE(cols);
        Pty tty(cols);
        ASSERT_GE(tty.slave, 0);
        const int sink = scratch_fd();
        const pid_t pid = spawn_tool({"convert", in, out, "--progress"}, sink, tty.slave);
        // The tool has to be finished before drain, which reads until the last holder of the
        // terminal is gone.
        ASSERT_EQ(wait_status(pid), 0);
        close(sink);
        std::string screen = tty.drain();
        // Each redraw starts with a carriage return and may clear to the line's end.
        for (std::string::size_type k; (k = screen.find("\x1b[K")) != std::string::npos;)
            screen.erase(k, 3);
        int bars = 0;
        std::stringstream in_text(screen);
        for (std::string part; std::getline(in_text, part, '\r');) {
            // Parts made up of nothing but blanks show no bar and are not counted.
            if (part.empty() || part.find_first_not_of(' ') == std::string::npos) continue;
            ++bars;
            // Strictly narrower than the terminal: text that fills the last column can make the
            // cursor wrap, and a carriage return would then go back to the wrong line.
            EXPECT_LT(part.size(), static_cast<std::size_t>(cols)) << part;
            EXPECT_EQ(part.find('\n'), std::string::npos) << part;
            EXPECT_NE(part.find('%'), std::string::npos) << part;
        }
        // At least two drawings show that the bar was updated and not just printed once at the
        // end.
        EXPECT_GE(bars, 2);
    }
}

TEST(CliConvert, WritesTheChosenStepsAndVariables) {
    const Files &f = Files::get();
    const std::string in = f.path("writer2.qgd"), out = f.path("subset.qgd");
    // Two steps of one variable make the 2 grids in the report. No --bytes is given, so the 2-byte
    // codes of the input can be copied.
    const ToolRun r = atmora({"convert", in, out, "--time", "1,3", "--var", "V2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + ": 2 grids from " + in +
                         " (qgd 4.3), 2 bytes per point; 2 of 3 steps, 1 of 2 variables; largest "
                         "difference 0 (stored codes copied)\n");
    const Opened a = open_and_read(in), b = open_and_read(out);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.rec.NumTimes, 2);
    ASSERT_EQ(b.rec.NumVars, 1);
    EXPECT_STREQ(b.rec.VarName[0], "V2");
    EXPECT_EQ(b.rec.Nl[0], a.rec.Nl[1]);
    for (int k = 0; k < 2; ++k) {
        // Maps the output step to its source: 0 comes from step 1 and 1 from step 3, which is
        // index 2. V2 moves from variable index 1 to 0.
        const int t = k == 0 ? 0 : 2;
        EXPECT_EQ(b.rec.DateStamp[k], a.rec.DateStamp[t]);
        EXPECT_EQ(b.rec.TimeStamp[k], a.rec.TimeStamp[t]);
        EXPECT_EQ(b.grids[static_cast<std::size_t>(k)][0], a.grids[static_cast<std::size_t>(t)][1]);
    }
}

// One run of levels: each variable keeps the part of it that it has.
TEST(CliConvert, WritesTheChosenLevels) {
    const Files &f = Files::get();
    const std::string in = f.path("writer1.qgd"), out = f.path("levels.qgd");
    ToolRun r = atmora({"convert", in, out, "--level", "2-3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Opened a = open_and_read(in), b = open_and_read(out);
    ASSERT_TRUE(b.ok);
    const std::size_t plane = kRows * kCols;
    // Levels 2-3 leave V1 with its level 2 alone, while V2 keeps both.
    const int want_levels[kVars] = {1, 2};  // V1 has 2 levels, V2 has 3
    for (int v = 0; v < kVars; ++v) {
        EXPECT_EQ(b.rec.Nl[v], want_levels[v]);
        // The first level kept is the second of the input, so the lowest level moves up by one for
        // both variables.
        EXPECT_EQ(b.rec.LowLev[v], a.rec.LowLev[v] + 1);
        for (int t = 0; t < kTimes; ++t) {
            // The expected slice skips one plane. For V1 it covers the second plane, for V2 the
            // second and third.
            const std::vector<float> &g = a.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)];
            EXPECT_EQ(b.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)],
                      std::vector<float>(g.begin() + plane, g.begin() + plane * (1 + want_levels[v])));
        }
    }
    // LowLev and Nl describe a start and a count, which cannot express the gap between levels 1
    // and 3.
    r = atmora({"convert", in, out, "--level", "1,3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "atmora: " + in + ": --level 1,3: convert keeps one run of levels, such as 2-4\n");
}

// A selection written as netCDF, read back through the tool's import.
TEST(CliConvert, WritesTheChosenGridsAsNetcdf) {
    TempDir dir;
    const std::string in = Files::get().path("writer2.qgd"), nc = dir.path("part.nc"),
                      back = dir.path("back.qgd");
    // No --to is given, so the tool has to tell the format from the name of the output.
    ToolRun r = atmora({"convert", in, nc, "--time", "2", "--var", "V2"});
    // Checked before the status, since a tool built without netCDF support should skip this test
    // and not fail it.
    if (r.err.find("built without the netCDF exchange") != std::string::npos)
        GTEST_SKIP() << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with start 0 can match at the very beginning alone, so this is a test for a prefix.
    EXPECT_EQ(r.out.rfind(nc + ": 1 grid from " + in, 0), 0u) << r.out;
    EXPECT_EQ(files_in(dir.root()), std::vector<std::string>{"part.nc"});
    r = atmora({"convert", nc, back});
    ASSERT_EQ(r.status, 0) << r.err;
    const Opened a = open_and_read(in), b = open_and_read(back);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.rec.NumTimes, 1);
    ASSERT_EQ(b.rec.NumVars, 1);
    EXPECT_STREQ(b.rec.VarName[0], "V2");
    EXPECT_EQ(b.rec.DateStamp[0], a.rec.DateStamp[1]);
    EXPECT_EQ(b.rec.TimeStamp[0], a.rec.TimeStamp[1]);
}

// Checks the sample through verify, info and dump in each mode: 5 variables at 8 steps make the 40
// grids that verify counts.
TEST(CliDemo, WritesAPlausibleSampleFile) {
    TempDir dir;
    for (int bytes : {1, 2, 4}) {
        SCOPED_TRACE(bytes);
        const std::string p = dir.path(printed("demo%d.qgd", bytes));
        ToolRun r = atmora({"demo", p, "--bytes", std::to_string(bytes)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(p + ": 5 variables (T, U, V, PSL, RH), 8 steps", 0), 0u) << r.out;
        r = atmora({"verify", p});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, p + ": OK (qgd 4.3, 8 steps, 5 variables, 40 grids)\n");

        r = atmora({"info", "--json", p});
        ASSERT_EQ(r.status, 0);
        const nlohmann::json j = nlohmann::json::parse(r.out)[0];
        EXPECT_EQ(j["valid"], true);
        EXPECT_EQ(j["bytes_per_point"], bytes);
        EXPECT_EQ(j["projection"]["name"], "cylindrical equidistant");
        EXPECT_EQ(j["vertical"]["name"], "unequally spaced mb");
        const std::vector<float> want_p = {1000, 850, 700, 500, 300, 200};
        ASSERT_EQ(j["vertical"]["pressures_mb"].size(), want_p.size());
        for (std::size_t k = 0; k < want_p.size(); ++k)
            EXPECT_NEAR(j["vertical"]["pressures_mb"][k].get<double>(), want_p[k], 0.01);
        EXPECT_EQ(j["steps"][0]["datetime"], "2024-01-01T00:00:00");
        // Eight steps of 6 hours: the last lies 7 * 6 = 42 hours after the first, at 18:00 on the
        // next day.
        EXPECT_EQ(j["steps"][7]["datetime"], "2024-01-02T18:00:00");
        // Physically sensible ranges per variable: {name, units, levels, lowest, highest}.
        struct Range {
            const char *name, *units;
            int levels;
            double lo, hi;
        } ranges[] = {{"T", "K", 6, 180, 320},
                      {"U", "m/s", 6, -30, 80},
                      {"V", "m/s", 6, -40, 40},
                      {"PSL", "mb", 1, 950, 1060},
                      {"RH", "%", 4, 0, 100}};
        ASSERT_EQ(j["variables"].size(), 5u);
        for (std::size_t v = 0; v < 5; ++v) {
            const nlohmann::json &jv = j["variables"][v];
            EXPECT_EQ(jv["name"], ranges[v].name);
            EXPECT_EQ(jv["units"], ranges[v].units);
            EXPECT_EQ(jv["levels"], ranges[v].levels);
            EXPECT_GE(jv["min"].get<double>(), ranges[v].lo);
            EXPECT_LE(jv["max"].get<double>(), ranges[v].hi);
            // A strict comparison, so a field with one constant value would not pass.
            EXPECT_LT(jv["min"].get<double>(), jv["max"].get<double>());
        }
        // Humidity is missing only where the 1000 mb level lies below the surface.
        r = atmora({"dump", p, "--var", "RH", "--format", "csv"});
        ASSERT_EQ(r.status, 0);
        int missing_low = 0, missing_above = 0;
        // A missing point has an empty value in the CSV. Level 1 is the 1000 mb level; anything
        // missing higher up goes to the second counter.
        for (const CsvPoint &pt : parse_csv(r.out, open_and_read(p).rec))
            if (pt.value.empty()) ++(pt.level == 1 ? missing_low : missing_above);
        EXPECT_GT(missing_low, 0);
        EXPECT_EQ(missing_above, 0);
    }
}

TEST(CliUsage, BadCommandLinesGiveOneErrorLineAndStatus2) {
    const std::string file = Files::get().path("writer1.qgd");
    // Covers no command, an unknown one, missing arguments and bad option values. Step 0 is among
    // them because steps count from 1.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"dump"},
        {"dump", file, "--format", "xml"},
        {"dump", file, "--time", "0"},
        {"dump", file, "--time", "x"},
        {"convert", file},
        {"convert", file, file + ".out", "--bytes", "3"},
        {"demo"},
    };
    for (const std::vector<std::string> &args : cases) {
        std::string joined;
        for (const std::string &a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const ToolRun r = atmora(args);
        EXPECT_EQ(r.status, 2);
        // Nothing may reach standard output, so a script that reads it does not mistake an error
        // for data.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("atmora: ", 0), 0u) << r.err;
    }
}

TEST(CliUsage, EverySubcommandHasHelp) {
    // The same list of commands stands again below for the top-level help; a new command belongs
    // in both.
    for (const char *sub : {"info", "verify", "dump", "stats", "diff", "convert", "cat", "merge", "split", "edit", "series", "demo"}) {
        SCOPED_TRACE(sub);
        const ToolRun r = atmora({sub, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(sub), std::string::npos);
        // The tool's own options work after every command, and its help says so.
        EXPECT_NE(r.out.find("--verbose"), std::string::npos);
        EXPECT_NE(r.out.find("--progress"), std::string::npos);
    }
    const ToolRun top = atmora({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char *sub : {"info", "verify", "dump", "stats", "diff", "convert", "cat", "merge", "split", "edit", "series", "demo"})
        EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
    EXPECT_NE(atmora({"dump", "--help"}).out.find("numbered from 1"), std::string::npos);
#ifdef ATMORA_MAN_PAGE
    // The manual page is the help of every command.
    std::ifstream man(ATMORA_MAN_PAGE);
    const std::string page((std::istreambuf_iterator<char>(man)), std::istreambuf_iterator<char>());
    EXPECT_EQ(page.rfind(".\\\" DO NOT MODIFY", 0), 0u) << page.substr(0, 80);
    EXPECT_NE(page.find(".TH ATMORA \"1\""), std::string::npos);
    // One section per command, holding that command's options.
    struct Section {
        // Options are spelled as in the page's source, where each hyphen is written with a
        // backslash. A command appears twice when two of its options are checked.
        const char *sub, *option;
    } sections[] = {{"info", "\\-\\-brief"},      {"verify", "\\-\\-verbose"},
                    {"dump", "\\-\\-precision"},  {"dump", "\\-\\-rows"},
                    {"stats", "\\-\\-format"},    {"stats", "\\-\\-box"},
                    {"diff", "\\-\\-tolerance"},  {"diff", "\\-\\-relative"},
                    {"convert", "\\-\\-deflate"}, {"convert", "\\-\\-box"},
                    {"convert", "\\-\\-cols"},    {"cat", "IN... OUT"},
                    {"merge", "IN... OUT"},       {"split", "\\-\\-by"},
                    {"edit", "\\-\\-rename"},     {"edit", "\\-\\-units"},
                    {"edit", "\\-\\-shift\\-time"}, {"edit", "\\-\\-set\\-time"},
                    {"series", "\\-\\-at"},       {"series", "\\-\\-level"},
                    {"demo", "\\-\\-bytes"}};
    for (const Section &s : sections) {
        SCOPED_TRACE(s.sub);
        std::string head = std::string("\n.SH \"ATMORA ") + s.sub + "\"\n";
        // Headings in the page are in capitals, so the text for info turns into ATMORA INFO. The
        // cast to unsigned char is needed because toupper is undefined for negative values.
        for (char &ch : head) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const std::size_t at = page.find(head);
        ASSERT_NE(at, std::string::npos);
        // The search for the next heading starts one character further on, or it would find this
        // one again. After the last section it returns npos, and substr then stops at the end of
        // the page.
        const std::string body = page.substr(at + head.size(), page.find("\n.SH ", at + 1) - at);
        EXPECT_NE(body.find(".SS Options"), std::string::npos);
        EXPECT_NE(body.find(s.option), std::string::npos);
    }
#endif
    const ToolRun version = atmora({"--version"});
    EXPECT_EQ(version.status, 0);
    // The numbers are compiled into the test, so tool and test have to be built from the same
    // version.
    EXPECT_EQ(version.out, printed("%d.%d.%d\n", ATMORA_VERSION_MAJOR, ATMORA_VERSION_MINOR,
                                   ATMORA_VERSION_PATCH));
}

}  // namespace
}  // namespace cli_test
