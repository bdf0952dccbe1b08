// atmora convert, atmora demo and the command line itself.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace cli_test {
namespace {

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

bool missing(float f) {
    return f >= MISSING || std::isnan(f);
}

// What the report line should say about IN and OUT, worked out from the values.
std::string difference_report(const Opened &in, const Opened &out) {
    double largest = 0;
    int at_t = -1, at_v = -1, at_l = -1;
    long long changed = 0;
    for (int t = 0; t < in.rec.NumTimes; ++t)
        for (int v = 0; v < in.rec.NumVars; ++v) {
            const std::vector<float> &a =
                in.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)];
            const std::vector<float> &b =
                out.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)];
            EXPECT_EQ(a.size(), b.size());
            for (std::size_t p = 0; p < a.size() && p < b.size(); ++p) {
                if (missing(a[p]) || missing(b[p])) {
                    changed += missing(a[p]) != missing(b[p]);
                    continue;
                }
                const double d = std::fabs(static_cast<double>(a[p]) - b[p]);
                if (d > largest) {
                    largest = d;
                    at_t = t;
                    at_v = v;
                    at_l = static_cast<int>(p / static_cast<std::size_t>(kRows * kCols));
                }
            }
        }
    std::string s = printed("largest difference %g", largest);
    if (largest > 0) {
        std::string name(in.rec.VarName[at_v]);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        s += printed(" (step %d, variable %s, level %d)", at_t + 1, name.c_str(), at_l + 1);
    }
    if (changed) s += printed("; %lld points changed between missing and present", changed);
    return s;
}

void expect_same_description(const qgdstruct &in, const qgdstruct &out) {
    EXPECT_EQ(out.NumTimes, in.NumTimes);
    EXPECT_EQ(out.NumVars, in.NumVars);
    EXPECT_EQ(out.Nr, in.Nr);
    EXPECT_EQ(out.Nc, in.Nc);
    for (int v = 0; v < in.NumVars; ++v) {
        EXPECT_EQ(out.Nl[v], in.Nl[v]);
        EXPECT_EQ(out.LowLev[v], in.LowLev[v]);
        EXPECT_EQ(std::string(out.VarName[v]), std::string(in.VarName[v]));
        EXPECT_EQ(std::string(out.Units[v]), std::string(in.Units[v]));
    }
    for (int t = 0; t < in.NumTimes; ++t) {
        EXPECT_EQ(out.TimeStamp[t], in.TimeStamp[t]);
        EXPECT_EQ(out.DateStamp[t], in.DateStamp[t]);
    }
    EXPECT_EQ(out.VerticalSystem, in.VerticalSystem);
    EXPECT_EQ(std::memcmp(out.VertArgs, in.VertArgs, sizeof in.VertArgs), 0);
    EXPECT_EQ(out.Projection, in.Projection);
    EXPECT_EQ(std::memcmp(out.ProjArgs, in.ProjArgs, sizeof in.ProjArgs), 0);
}

TEST(CliConvert, RewritesEveryReadableFileInEachMode) {
    const Files &f = Files::get();
    for (const GoodFile &g : f.good()) {
        const std::string in = f.path(g.name);
        const Opened before = open_and_read(in);
        ASSERT_TRUE(before.ok);
        for (int bytes : {1, 2, 4}) {
            SCOPED_TRACE(g.name + " to " + std::to_string(bytes) + " bytes");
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
                float lo = 1.0e30f, hi = -1.0e30f;
                for (int t = 0; t < kTimes; ++t)
                    for (float x :
                         before.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)])
                        if (x < MISSING) lo = std::min(lo, x), hi = std::max(hi, x);
                EXPECT_EQ(after.rec.MinVal[v], lo);
                EXPECT_EQ(after.rec.MaxVal[v], hi);
            }
            EXPECT_EQ(r.out, printed("%s: 6 grids from %s (%s), %d byte%s per point; ", out.c_str(),
                                     in.c_str(), g.format.c_str(), bytes, bytes == 1 ? "" : "s") +
                                 difference_report(before, after) + "\n");
            if (bytes == 4) {  // floats are stored as they are
                EXPECT_NE(r.out.find("largest difference 0\n"), std::string::npos);
            }
        }
    }
}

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
        EXPECT_EQ(r.err, printed(c.err.c_str(), c.in.c_str(), c.in.c_str()));
        EXPECT_FALSE(exists(out));
    }

    const std::string nowhere = f.path("no-such-dir/out.qgd");
    ToolRun r = atmora({"convert", f.path("writer1.qgd"), nowhere});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, nowhere + ": Error in qgdCreateFile: open failed\natmora: " + nowhere +
                         ": cannot create the file\n");

    // Converting a file onto itself would destroy it.
    const std::string self = f.path("writer2.qgd");
    const std::vector<std::uint8_t> bytes = read_file(self);
    r = atmora({"convert", self, self});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "atmora: " + self + ": is the input file; choose another output\n");
    EXPECT_EQ(read_file(self), bytes);
}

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
            EXPECT_LT(jv["min"].get<double>(), jv["max"].get<double>());
        }
        // Humidity is missing only where the 1000 mb level lies below the surface.
        r = atmora({"dump", p, "--var", "RH", "--format", "csv"});
        ASSERT_EQ(r.status, 0);
        int missing_low = 0, missing_above = 0;
        for (const CsvPoint &pt : parse_csv(r.out))
            if (pt.value == "MISSING") ++(pt.level == 1 ? missing_low : missing_above);
        EXPECT_GT(missing_low, 0);
        EXPECT_EQ(missing_above, 0);
    }
}

TEST(CliUsage, BadCommandLinesGiveOneErrorLineAndStatus2) {
    const std::string file = Files::get().path("writer1.qgd");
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
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("atmora: ", 0), 0u) << r.err;
    }
}

TEST(CliUsage, EverySubcommandHasHelp) {
    for (const char *sub : {"info", "verify", "dump", "convert", "demo"}) {
        SCOPED_TRACE(sub);
        const ToolRun r = atmora({sub, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(sub), std::string::npos);
    }
    const ToolRun top = atmora({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char *sub : {"info", "verify", "dump", "convert", "demo"})
        EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
    EXPECT_NE(atmora({"dump", "--help"}).out.find("numbered from 1"), std::string::npos);
    const ToolRun version = atmora({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, printed("%d.%d.%d\n", ATMORA_VERSION_MAJOR, ATMORA_VERSION_MINOR,
                                   ATMORA_VERSION_PATCH));
}

}  // namespace
}  // namespace cli_test
