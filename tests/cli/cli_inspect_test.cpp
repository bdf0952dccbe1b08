// atmora info and atmora verify on good, invalid and broken files.
#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace cli_test {
namespace {

// Expected last line of a listing, built from the sizes worked out in Files rather than from
// anything the tool reports. In tagged_area a two-level variable of a mode-2 file takes 8 * 2 + 4
// * 5 * 2 * 2 = 96 bytes per step. The state is the text in parentheses, so short files can pass
// their own wording.
std::string area_line(const GoodFile &g, const std::string &state) {
    return printed("Grid area: %d grids, %lld bytes from offset %lld (%s)\n", kTimes * kVars,
                   static_cast<long long>(g.bytes), static_cast<long long>(g.offset),
                   state.c_str());
}

// The listing and the dates come from the library run inside this process, so the tool's text is
// compared with what the library makes of the same file. The match is on the whole output: one
// extra blank line fails it.
TEST(CliInfo, ListsEveryKindOfFileWithVerdictAndGridArea) {
    for (const GoodFile &g : Files::get().good()) {
        SCOPED_TRACE(g.name);
        const std::string p = Files::get().path(g.name);
        const ToolRun r = atmora({"info", p});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, listing_of(p) + dates_line(p) + "\nValidation: valid\n" +
                             area_line(g, "complete"));
    }
}

TEST(CliInfo, SeveralFilesAreHeadedByName) {
    // Files adds the writer files first and the legacy ones last, so these two are writer1.qgd and
    // legacy83.cg, one of each format.
    const GoodFile &a = Files::get().good()[0], &b = Files::get().good().back();
    const std::string pa = Files::get().path(a.name), pb = Files::get().path(b.name);
    const ToolRun r = atmora({"info", pa, pb});
    EXPECT_EQ(r.status, 0);
    // The blank line goes before the second heading only; the output starts with the first heading
    // and has no blank line at its end.
    EXPECT_EQ(r.out, "==> " + pa + " <==\n" + listing_of(pa) + dates_line(pa) +
                         "\nValidation: valid\n" + area_line(a, "complete") + "\n==> " + pb +
                         " <==\n" + listing_of(pb) + dates_line(pb) + "\nValidation: valid\n" +
                         area_line(b, "complete"));
}

TEST(CliInfo, ShowsProblemsReaderMessagesAndShortGridArea) {
    const Files &f = Files::get();
    const GoodFile built2 = f.good()[4];  // the byte-built mode-2 file: same layout
    // The index holds only while Files keeps its order: three writer files, then the built ones in
    // modes 1, 2 and 4. The name check stops the test if that order changes, before the wrong
    // layout is used as the expectation.
    ASSERT_EQ(built2.name, "built2.qgd");
    GoodFile shifted = built2;
    shifted.offset += 20;  // the undefined tag's 8 + 12 bytes

    // What follows the listing: reader messages and verdict, then the grid area.
    struct Case {
        // For each file, the text between the dates line and the grid area line, then the two
        // inputs of area_line. The area is that of a whole file even for truncated.qgd: it is a
        // copy of writer2.qgd, so good()[1] gives the full size and the state tells what is
        // missing.
        const char *file;
        std::string after_listing;
        GoodFile area;
        const char *state;
    } cases[] = {
        {"invalid.qgd",
         "\nValidation: invalid, 1 problem\n"
         "  Column Increment (ProjArgs[3]) = 0  (must be >=0.0)\n",
         built2, "complete"},
        {"noisy.qgd",
         "\nReader messages:\n  Unknown tag: 4000  length=12\n"
         "Validation: valid\n",
         shifted, "complete"},
        // Not called valid: the last grid is cut short.
        {"truncated.qgd", "\nValidation: header valid, file cut short\n", f.good()[1],
         "7 bytes missing; 5 of 6 grids whole"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string p = f.path(c.file);
        const ToolRun r = atmora({"info", p});
        // Only a valid, whole file passes: `info f && use f` is safe.
        EXPECT_EQ(r.status, c.after_listing.find("Validation: valid\n") == std::string::npos);
        // The reader messages are expected in standard output, between the dates and the verdict,
        // and not as part of the listing.
        EXPECT_EQ(r.out, listing_of(p) + dates_line(p) + c.after_listing + area_line(c.area, c.state));
    }
}

TEST(CliInfo, UnopenableFilesGiveOneErrorLineEach) {
    const Files &f = Files::get();
    struct Case {
        // The reason after the file name. The two "cannot open" texts end in the system's own
        // error wording, so they depend on the platform's message strings.
        std::string file, why;
    } cases[] = {
        {f.path("absent.qgd"), "cannot open: No such file or directory"},
        {f.dir(), "cannot open: Is a directory"},
        {f.path("text.txt"), "not a grid file (no tagged or legacy header)"},
        {f.path("corrupt.qgd"), "unreadable header: Error while reading header, premature EOF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun r = atmora({"info", c.file});
        EXPECT_EQ(r.status, 1);
        // Nothing may be printed for a file that cannot be opened, not even a heading; the single
        // error line goes to standard error.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "atmora: " + c.file + ": " + c.why + "\n");
    }
    // A bad file among good ones: the good ones are still listed.
    const std::string good = f.path("writer1.qgd");
    // The absent file comes first, so finding the second file's listing shows that the run goes on
    // after a failure, while the exit status still reports it.
    const ToolRun r = atmora({"info", cases[0].file, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(listing_of(good)), std::string::npos);
}

TEST(CliInfo, JsonDescribesTheFileForScripts) {
    const Files &f = Files::get();
    // One tagged file, one legacy file and one whose header reads but is invalid. The three
    // together cover both values of "format" and both values of "valid".
    for (const char *name : {"writer2.qgd", "legacy82.cg", "invalid.qgd"}) {
        SCOPED_TRACE(name);
        const std::string p = f.path(name);
        const ToolRun r = atmora({"info", "--json", p});
        // An invalid header gives status 1, yet the JSON must still be complete, since the checks
        // below run on it as on the others.
        ASSERT_EQ(r.status, std::string(name) == "invalid.qgd" ? 1 : 0);
        const nlohmann::json all = nlohmann::json::parse(r.out);
        ASSERT_TRUE(all.is_array());
        // The top level is an array with an entry per file, even when a single file is given, so
        // scripts can read one file and many in the same way.
        ASSERT_EQ(all.size(), 1u);
        const nlohmann::json &j = all[0];
        const Opened o = open_and_read(p);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(j["file"], p);
        EXPECT_EQ(j["format"], o.rec.FileFormat == 0 ? "qgd" : "cgrid");
        EXPECT_EQ(j["bytes_per_point"], o.rec.CompressMode);
        EXPECT_EQ(j["rows"], kRows);
        EXPECT_EQ(j["columns"], kCols);
        ASSERT_EQ(j["variables"].size(), static_cast<std::size_t>(kVars));
        for (int v = 0; v < kVars; ++v) {
            const nlohmann::json &jv = j["variables"][static_cast<std::size_t>(v)];
            // The name without its trailing blanks, as the JSON gives it. It hides the outer name
            // inside this loop only; the validity check further down uses the file name again.
            std::string name(o.rec.VarName[v]);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            EXPECT_EQ(jv["number"], v + 1);
            EXPECT_EQ(jv["name"], name);
            EXPECT_EQ(jv["levels"], o.rec.Nl[v]);
            // A minimum above the maximum stands for a range that is not known, and the JSON then
            // has null instead of a number. Known values are read back as float, because the
            // record holds floats and the parsed number is a double.
            if (o.rec.MinVal[v] <= o.rec.MaxVal[v]) {
                EXPECT_EQ(jv["min"].get<float>(), o.rec.MinVal[v]);
                EXPECT_EQ(jv["max"].get<float>(), o.rec.MaxVal[v]);
            } else {
                EXPECT_TRUE(jv["min"].is_null());
            }
        }
        ASSERT_EQ(j["steps"].size(), static_cast<std::size_t>(kTimes));
        for (int t = 0; t < kTimes; ++t) {
            // Date and time are compared here as the packed integers of the record; the readable
            // "datetime" form has its own test.
            EXPECT_EQ(j["steps"][static_cast<std::size_t>(t)]["date"], o.rec.DateStamp[t]);
            EXPECT_EQ(j["steps"][static_cast<std::size_t>(t)]["time"], o.rec.TimeStamp[t]);
        }
        EXPECT_EQ(j["projection"]["number"], o.rec.Projection);
        EXPECT_EQ(j["vertical"]["system"], o.rec.VerticalSystem);
        EXPECT_EQ(j["grid_area"]["offset"], o.rec.GridAreaStart);
        // This holds for invalid.qgd too: only a projection argument was changed there, so the
        // header is wrong but the grids are all present.
        EXPECT_EQ(j["grid_area"]["complete"], true);
        const bool valid = std::string(name) != "invalid.qgd";
        EXPECT_EQ(j["valid"], valid);
        EXPECT_EQ(j["problems"].size(), valid ? 0u : 1u);
    }
}

TEST(CliInfo, JsonDatesAndMissingFiles) {
    const Files &f = Files::get();
    const std::string good = f.path("writer1.qgd"), absent = f.path("absent.qgd");
    const ToolRun r = atmora({"info", "--json", good, absent});
    EXPECT_EQ(r.status, 1);
    const nlohmann::json all = nlohmann::json::parse(r.out);
    // The absent file keeps its place in the array, with an "error" entry in place of a
    // description, so entries still line up with the arguments.
    ASSERT_EQ(all.size(), 2u);
    // small_record: 2024, day 1, 00:30:00 and on by the hour.
    EXPECT_EQ(all[0]["steps"][0]["datetime"], "2024-01-01T00:30:00");
    // Index 2 is the third step, two hours after the first: 00:30 becomes 02:30. The dates are
    // written out here instead of being taken from iso_instant_of, so a mistake in that helper
    // cannot hide one in the tool.
    EXPECT_EQ(all[0]["steps"][2]["datetime"], "2024-01-01T02:30:00");
    EXPECT_EQ(all[1]["file"], absent);
    EXPECT_EQ(all[1]["error"], "cannot open: No such file or directory");
    // The same reason also goes to standard error, which leaves standard output as JSON that
    // parses.
    EXPECT_EQ(r.err, "atmora: " + absent + ": cannot open: No such file or directory\n");
}

TEST(CliVerify, AcceptsEveryGoodFileInOneRun) {
    std::vector<std::string> args{"verify"};
    std::string want;
    for (const GoodFile &g : Files::get().good()) {
        args.push_back(Files::get().path(g.name));
        // The counts are written out, so this text has to follow kTimes and kVars: 3 steps times 2
        // variables give 6 grids.
        want += args.back() + ": OK (" + g.format + ", 3 steps, 2 variables, 6 grids)\n";
    }
    const ToolRun r = atmora(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
}

TEST(CliVerify, FailsEachBrokenFileWithItsReason) {
    const Files &f = Files::get();
    struct Case {
        // The summary is what follows the file name on standard output; err is the library's or
        // the validator's own message, without the file name that the tool puts before it. The
        // unreadable grid of truncated.qgd is step 3, variable 2, because the writer stores all
        // variables of a step before the next step and the cut is at the end.
        std::string file, summary, err;
    } cases[] = {
        {f.path("absent.qgd"), "FAILED (cannot open: No such file or directory)", ""},
        {f.path("text.txt"), "FAILED (not a grid file (no tagged or legacy header))", ""},
        {f.path("corrupt.qgd"),
         "FAILED (unreadable header: Error while reading header, premature EOF)",
         "Error while reading header, premature EOF\n"},
        {f.path("truncated.qgd"),
         "FAILED (qgd 4.3, 3 steps, 2 variables, 6 grids; 1 of 6 grids unreadable, first step 3 "
         "variable 2 V2)",
         "Error in qgdReadCompressedGrid: read failed, bad file?\n"},
        {f.path("invalid.qgd"), "FAILED (qgd 4.3, 3 steps, 2 variables, 6 grids; 1 header problem)",
         "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun r = atmora({"verify", c.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.file + ": " + c.summary + "\n");
        // An empty err means that standard error must stay empty: for those files the summary line
        // already holds the whole reason.
        EXPECT_EQ(r.err, c.err.empty() ? "" : c.file + ": " + c.err);
    }
}

TEST(CliVerify, OneBadFileFailsTheRunButEveryFileIsChecked) {
    const Files &f = Files::get();
    // The broken file stands between two good ones, so the third line can appear only if the run
    // carries on after the failure.
    const std::string a = f.path("legacy80.cg"), bad = f.path("truncated.qgd"),
                      b = f.path("writer4.qgd");
    const ToolRun r = atmora({"verify", a, bad, b});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], a + ": OK (cgrid 0x80808080, 3 steps, 2 variables, 6 grids)");
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The full reason is checked in the test above.
    EXPECT_EQ(out[1].rfind(bad + ": FAILED (", 0), 0u);
    EXPECT_EQ(out[2], b + ": OK (qgd 4.3, 3 steps, 2 variables, 6 grids)");
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// The field has a fixed width and may fill it with no terminating zero, so the length is bounded
// by the width before the trailing blanks are dropped.
std::string trimmed(const char *field, std::size_t width) {
    std::string s(field, strnlen(field, width));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST(CliInfo, BriefAndVarsGiveOneLineEach) {
    const Files &f = Files::get();
    for (const char *name : {"writer1.qgd", "legacy81.cg", "truncated.qgd", "invalid.qgd"}) {
        SCOPED_TRACE(name);
        const std::string p = f.path(name);
        qgdstruct r;
        // Both calls run inside captured() to keep what the library prints out of the test's
        // output. The record's fields are used after the file is closed.
        captured([&] { qgdOpenFile(p.c_str(), &r); });
        captured([&] { qgdCloseFile(&r); });
        std::string names;
        for (int v = 0; v < r.NumVars; ++v)
            names += (v ? "," : "") + trimmed(r.VarName[v], sizeof r.VarName[v]);
        // What the brief line adds for a file with a fault. It also decides the expected exit
        // status of both commands below: empty means 0, anything else 1.
        std::string tail;
        if (std::string(name) == "truncated.qgd") tail = ", grid area 7 bytes missing; 5 of 6 grids whole";
        if (std::string(name) == "invalid.qgd") tail = ", INVALID header";
        const std::string format =
            r.FileFormat ? printed("cgrid 0x%08X", static_cast<unsigned>(r.FileFormat)) : "qgd 4.3";
        ToolRun run = atmora({"info", "--brief", p});
        EXPECT_EQ(run.status, tail.empty() ? 0 : 1);
        // The byte count is the real size on disk, so truncated.qgd shows its shortened length.
        // "byte" is singular only for one byte per point, and the dates are those of the first and
        // the last step.
        EXPECT_EQ(run.out, printed("%s: %s, %d byte%s/point, %zu bytes, 3 steps ", p.c_str(),
                                   format.c_str(), r.CompressMode, r.CompressMode == 1 ? "" : "s",
                                   read_file(p).size()) +
                               iso_of(r.DateStamp[0], r.TimeStamp[0]) + " to " +
                               iso_of(r.DateStamp[2], r.TimeStamp[2]) +
                               printed(", 2 variables (%s), 4x5 cylindrical equidistant",
                                       names.c_str()) +
                               tail + "\n");
        // The rows of --vars carry no note about a fault, so for the truncated and the invalid
        // file only the exit status shows it.
        run = atmora({"info", "--vars", p});
        EXPECT_EQ(run.status, tail.empty() ? 0 : 1);
        const std::vector<std::string> out = lines(run.out);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(kVars));
        for (int v = 0; v < kVars; ++v) {
            const bool known = r.MinVal[v] <= r.MaxVal[v];
            char lo[32], hi[32];
            // These texts serve only as failure messages. Nine significant digits are enough to
            // tell any two floats apart, so a mismatch is visible in them.
            std::snprintf(lo, sizeof lo, "%.9g", static_cast<double>(r.MinVal[v]));
            std::snprintf(hi, sizeof hi, "%.9g", static_cast<double>(r.MaxVal[v]));
            // Only the part up to the range is matched as text; the numbers after it are compared
            // by value below. The record counts levels from 0 and the tool from 1, hence the added
            // 1.
            EXPECT_EQ(out[static_cast<std::size_t>(v)].rfind(
                          printed("%s: %d %s [%s], %d levels from %d, 3 steps, 4x5, range ", p.c_str(),
                                  v + 1, trimmed(r.VarName[v], sizeof r.VarName[v]).c_str(),
                                  trimmed(r.Units[v], sizeof r.Units[v]).c_str(), r.Nl[v],
                                  r.LowLev[v] + 1),
                          0),
                      0u)
                << out[static_cast<std::size_t>(v)];
            // The 8 is the length of ", range ", so what remains is either "unknown" or two
            // numbers joined by " to ".
            const std::string range = out[static_cast<std::size_t>(v)].substr(
                out[static_cast<std::size_t>(v)].find(", range ") + 8);
            if (!known) {
                EXPECT_EQ(range, "unknown");
            } else {
                const std::string::size_type to = range.find(" to ");
                ASSERT_NE(to, std::string::npos);
                // Reading the text back as a float makes this independent of how many digits are
                // printed, as long as they identify the stored value. The exact digits are the
                // subject of a later test.
                EXPECT_EQ(std::strtof(range.substr(0, to).c_str(), nullptr), r.MinVal[v]) << lo;
                EXPECT_EQ(std::strtof(range.substr(to + 4).c_str(), nullptr), r.MaxVal[v]) << hi;
            }
        }
    }
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

#ifdef ATMORA_WITH_CF
// Pressures as the CF description (and so the netCDF export) gives them, not
// the float that a round trip through heights leaves (500.00003).
TEST(CliInfo, JsonPressuresAreTheDescribedOnes) {
    TempDir dir;
    const std::string p = dir.path("demo.qgd");
    ASSERT_EQ(atmora({"demo", p}).status, 0);
    const ToolRun r = atmora({"info", "--json", p});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json v = nlohmann::json::parse(r.out)[0]["vertical"];
    // JSON comparison treats 500 and 500.0 as equal, so whole doubles pass, while 500.00003 does
    // not.
    EXPECT_EQ(v["pressures_mb"], nlohmann::json::parse("[1000, 850, 700, 500, 300, 200]"));
}
#endif

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// The shortest %g text that reads back as `f`, worked out by trying every
// precision.
std::string shortest(float f) {
    // For 1013.25 the texts with one to five digits read back as other values and the sixth gives
    // "1013.25". Nine digits are enough for any float, and that limit also ends the loop for a
    // NaN, which never equals itself.
    for (int digits = 1;; ++digits) {
        const std::string s = printed("%.*g", digits, static_cast<double>(f));
        if (std::strtof(s.c_str(), nullptr) == f || digits == 9) return s;
    }
}

// A JSON number's digits as printed, without the ".0" that marks a whole double.
std::string json_digits(const nlohmann::json &x) {
    std::string s = x.dump();
    // Turns "1000.0" into "1000", the way %g prints it. The length test comes first because size()
    // - 2 would wrap around on a shorter text.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

// A value range is the stored floats: --vars and --json give each as the
// shortest decimal that reads back as it (the listing rounds it to six
// digits by its fixed format), and the same digits in both.
TEST(CliInfo, RangesAreTheStoredFloatsAlikeInTextAndJson) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const GoodFile &g : Files::get().good()) paths.push_back(Files::get().path(g.name));
    const std::string demo = dir.path("demo.qgd"), one = dir.path("one.qgd");
    ASSERT_EQ(atmora({"demo", demo}).status, 0);
    // Converts the demo file just made, so the order of these two runs matters. The one-byte copy
    // adds a file whose ranges have passed through the converter.
    ASSERT_EQ(atmora({"convert", demo, one, "--bytes", "1"}).status, 0);
    paths.insert(paths.end(), {demo, one});
    for (const std::string &p : paths) {
        SCOPED_TRACE(p);
        const Opened o = open_and_read(p);
        ASSERT_TRUE(o.ok);
        const ToolRun text = atmora({"info", "--vars", p}), json = atmora({"info", "--json", p});
        ASSERT_EQ(text.status, 0) << text.err;
        ASSERT_EQ(json.status, 0) << json.err;
        const std::vector<std::string> rows = lines(text.out);
        const nlohmann::json vars = nlohmann::json::parse(json.out)[0]["variables"];
        // The listing's rows: the last two fields are the range.
        std::vector<std::vector<std::string>> listed;
        // True from the heading row until the next blank line. Lines before the table fall through
        // to the last branch and leave it false, so only the variable rows are collected.
        bool in_table = false;
        for (const std::string &line : lines(listing_of(p))) {
            if (line.rfind("Var  Name", 0) == 0) {
                in_table = true;
            } else if (in_table && !line.empty()) {
                std::istringstream fields(line);
                std::vector<std::string> f;
                // Splitting at blanks gives a varying number of fields if a name or a unit
                // contains blanks, so the range is taken from the end of the row.
                for (std::string w; fields >> w;) f.push_back(w);
                listed.push_back(f);
            } else {
                in_table = false;
            }
        }
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(o.rec.NumVars));
        ASSERT_EQ(listed.size(), rows.size());
        for (int v = 0; v < o.rec.NumVars; ++v) {
            // Written as a negated comparison so that a NaN bound is skipped as well as a minimum
            // above the maximum; neither has digits to compare.
            if (!(o.rec.MinVal[v] <= o.rec.MaxVal[v])) continue;
            const std::size_t i = static_cast<std::size_t>(v);
            const std::string range = rows[i].substr(rows[i].find(", range ") + 8);
            const std::string lo = range.substr(0, range.find(" to ")),
                              hi = range.substr(range.find(" to ") + 4);
            EXPECT_EQ(lo, shortest(o.rec.MinVal[v]));
            EXPECT_EQ(hi, shortest(o.rec.MaxVal[v]));
            // The parsed number is a double, and dump() prints the shortest text for that double.
            // It equals the float's short text only if the tool wrote the short decimal: a stored
            // 0.1 widened to double would come out as 0.10000000149011612.
            EXPECT_EQ(json_digits(vars[i]["min"]), lo);
            EXPECT_EQ(json_digits(vars[i]["max"]), hi);
            // The listing's six digits are the rounding of the same value.
            const std::vector<std::string> &f = listed[i];
            ASSERT_GE(f.size(), 2u);
            // The expected text is made from the digits of --vars, which ties the listing, the
            // text rows and the JSON to one value.
            EXPECT_EQ(f[f.size() - 2], printed("%g", std::strtod(lo.c_str(), nullptr)));
            EXPECT_EQ(f[f.size() - 1], printed("%g", std::strtod(hi.c_str(), nullptr)));
        }
    }
}

}  // namespace
}  // namespace cli_test
