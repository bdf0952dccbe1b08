// atmora stats and atmora diff against what the library reads.
#include <iterator>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace cli_test {
namespace {

// Runs the stats and diff commands and checks exit status, standard output and standard error
// against values worked out in the test. The stats tests take their expected numbers from grids
// read through open_and_read, from the text dump prints for the same points, or from the output
// for an uncut file. The diff test writes changed copies of a float file through variant and
// compares them with the original. All tests share the directory behind Files::get(), so each file
// written there needs a name of its own.
TEST(CliStats, MatchTheValuesTheLibraryReads) {
    for (const char *name : {"writer1.qgd", "writer4.qgd", "legacy82.cg"}) {
        SCOPED_TRACE(name);
        const std::string p = Files::get().path(name);
        const Opened o = open_and_read(p);
        ASSERT_TRUE(o.ok);
        const ToolRun r = atmora({"stats", p, "--format", "json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json all = nlohmann::json::parse(r.out);
        // Walks the JSON array in the order step, variable, level, so the order of the rows is
        // tested too. In writer1.qgd V1 has 2 levels and V2 has 3, which makes 5 rows a step and
        // 15 in all.
        std::size_t row = 0;
        for (int t = 0; t < kTimes; ++t)
            for (int v = 0; v < kVars; ++v)
                for (int l = 0; l < o.rec.Nl[v]; ++l, ++row) {
                    // Has to stop the test: indexing a const JSON array past its end is undefined
                    // behaviour, not an error that could be caught.
                    ASSERT_LT(row, all.size());
                    const nlohmann::json &j = all[row];
                    const std::vector<float> &g =
                        o.grids[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)];
                    float lo = 0, hi = 0;
                    double sum = 0;
                    long long present = 0, n = kRows * kCols;
                    // A grid holds its levels one after another, n points each, so level l runs
                    // from l * n up to, but not including, (l + 1) * n.
                    for (long long k = l * n; k < (l + 1) * n; ++k) {
                        const float x = g[static_cast<std::size_t>(k)];
                        if (x >= MISSING) continue;
                        // The first present value replaces the starting 0, which would otherwise
                        // pass for the minimum of a field that stays above 0.
                        lo = present ? std::min(lo, x) : x;
                        hi = present ? std::max(hi, x) : x;
                        sum += x;
                        ++present;
                    }
                    EXPECT_EQ(j["step"], t + 1);
                    EXPECT_EQ(j["time"], iso_instant_of(o.rec.DateStamp[t], o.rec.TimeStamp[t]));
                    EXPECT_EQ(j["level"], l + 1);
                    // Levels 0.5 km apart from the ground up, for the tagged files.
                    if (o.rec.FileFormat == 0) {
                        EXPECT_EQ(j["height_km"], 0.5 * l);
                    }
                    EXPECT_EQ(j["points"], n);
                    EXPECT_EQ(j["missing"], n - present);
                    EXPECT_EQ(j["min"].get<float>(), lo);
                    EXPECT_EQ(j["max"].get<float>(), hi);
                    // The mean is a rounded result, so it gets the few units in the last place
                    // that EXPECT_DOUBLE_EQ allows. Each level needs at least one present point,
                    // since 0 / 0 would match nothing.
                    EXPECT_DOUBLE_EQ(j["mean"].get<double>(), sum / static_cast<double>(present));
                }
        EXPECT_EQ(row, all.size());
        // The same rows as CSV and as text, under their headers.
        const ToolRun csv = atmora({"stats", p, "--format", "csv"});
        ASSERT_EQ(lines(csv.out).size(), all.size() + 1);
        EXPECT_EQ(lines(csv.out)[0],
                  "step,time,variable,level,height_km,points,missing,min,mean,max");
        // One variable, one step and one level leave a single row under the header. Steps count
        // from 1 on the command line, so --time 3 is index 2 in the record.
        const ToolRun text = atmora({"stats", p, "--var", "2", "--time", "3", "--level", "2"});
        ASSERT_EQ(lines(text.out).size(), 2u);
        EXPECT_NE(lines(text.out)[0].find("  level     height_km  "), std::string::npos)
            << text.out;
        EXPECT_NE(lines(text.out)[1].find(iso_instant_of(o.rec.DateStamp[2], o.rec.TimeStamp[2])),
                  std::string::npos);
    }
}

// stats gives each minimum and maximum as dump gives that value, the shortest
// decimal that reads back as the float, in every form.
TEST(CliStats, MinimaAndMaximaArePrintedAsDumpPrintsThem) {
    const std::string p = Files::get().path("stats-digits.qgd");
    ASSERT_EQ(atmora({"demo", p}).status, 0);
    const std::vector<std::string> choice{"--var", "T", "--time", "2", "--level", "1-4"};
    // EXPECT_EQ rather than ASSERT_EQ, because a fatal assertion cannot be used in a function that
    // returns a value.
    auto run = [&](const char *command, const char *form) {
        std::vector<std::string> args{command, p, "--format", form};
        args.insert(args.end(), choice.begin(), choice.end());
        const ToolRun r = atmora(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // Per level, the extremes as dump prints them.
    std::map<std::string, std::pair<std::string, std::string>> printed_extremes;
    // The floats decide which value is the extreme, the strings keep how dump wrote it. Both maps
    // are keyed by the level as text, the fourth column of dump and stats alike.
    std::map<std::string, std::pair<float, float>> extremes;
    const std::vector<std::string> dumped = lines(run("dump", "csv"));
    for (std::size_t i = 1; i < dumped.size(); ++i) {
        const std::vector<std::string> f = csv_fields(dumped[i]);
        // An empty field would read as 0 and become the minimum, so the selection must hold no
        // missing points.
        const float x = std::strtof(f[9].c_str(), nullptr);
        auto [at, fresh] = extremes.try_emplace(f[3], x, x);
        auto &text = printed_extremes[f[3]];
        // try_emplace has already stored x for a new level, so neither comparison can be true
        // then; fresh makes sure its text is recorded as well.
        if (fresh || x < at->second.first) at->second.first = x, text.first = f[9];
        if (fresh || x > at->second.second) at->second.second = x, text.second = f[9];
    }
    ASSERT_EQ(extremes.size(), 4u);
    // At least one needs more than seven digits, which %.7g would round.
    bool long_one = false;
    // For a positive value written plainly, seven digits and a point take 8 characters, as in
    // 250.1234, so a longer text has more than seven digits.
    for (const auto &[level, t] : printed_extremes)
        long_one = long_one || t.first.size() > 8 || t.second.size() > 8;
    EXPECT_TRUE(long_one);
    const std::vector<std::string> csv = lines(run("stats", "csv"));
    ASSERT_EQ(csv.size(), 5u);
    for (std::size_t i = 1; i < csv.size(); ++i) {
        const std::vector<std::string> f = csv_fields(csv[i]);
        SCOPED_TRACE(csv[i]);
        EXPECT_EQ(f[7], printed_extremes[f[3]].first);
        EXPECT_EQ(f[9], printed_extremes[f[3]].second);
    }
    const std::vector<std::string> text = lines(run("stats", "text"));
    ASSERT_EQ(text.size(), 5u);
    for (std::size_t i = 1; i < text.size(); ++i) {
        std::istringstream in(text[i]);
        // Splits at blanks, which works as long as no column is empty or holds a blank. The ten
        // words follow the CSV columns: index 3 is the level, 7 the minimum, 9 the maximum.
        std::vector<std::string> w{std::istream_iterator<std::string>(in), {}};
        SCOPED_TRACE(text[i]);
        ASSERT_EQ(w.size(), 10u);
        EXPECT_EQ(w[7], printed_extremes[w[3]].first);
        EXPECT_EQ(w[9], printed_extremes[w[3]].second);
    }
    const std::string json = run("stats", "json");
    for (const nlohmann::json &row : nlohmann::json::parse(json)) {
        const std::string level = std::to_string(row["level"].get<int>());
        SCOPED_TRACE(level);
        // Searches the raw text, because parsing would turn the digits into a number. The comma
        // and the brace end the match: without them 250.1 would also be found in 250.12. The brace
        // also requires max to be the last key of its row.
        EXPECT_NE(json.find("\"min\": " + printed_extremes[level].first + ","), std::string::npos);
        EXPECT_NE(json.find("\"max\": " + printed_extremes[level].second + "}"), std::string::npos);
        EXPECT_EQ(row["min"].get<float>(), extremes[level].first);
        EXPECT_EQ(row["max"].get<float>(), extremes[level].second);
    }
}

// A cut file: every row that can be computed, then the error, and exit 1.
TEST(CliStats, ACutFileGivesEveryRowItCanThenTheError) {
    const std::string p = Files::get().path("truncated.qgd");  // the last grid cut short
    for (const char *form : {"text", "csv", "json"}) {
        SCOPED_TRACE(form);
        const ToolRun r = atmora({"stats", p, "--format", form});
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> err = lines(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), "atmora: " + p + ": cannot read step 3 variable 2 V2");
        const ToolRun whole = atmora({"stats", Files::get().path("writer2.qgd"), "--format", form});
        ASSERT_EQ(whole.status, 0);
        // The rows of grid (3, 2) are missing, all others are there.
        if (std::string(form) == "json") {
            // parse throws on an array that is not closed, so the output has to stay valid JSON
            // despite the failure.
            const nlohmann::json got = nlohmann::json::parse(r.out),
                                 all = nlohmann::json::parse(whole.out);
            // V2 has 3 levels and so 3 rows. The lost grid is the last one, which leaves the
            // remaining rows as a prefix of the full output, with the same index in both.
            EXPECT_EQ(got.size(), all.size() - 3);
            for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["mean"], all[i]["mean"]);
        } else {
            EXPECT_EQ(lines(r.out).size(), lines(whole.out).size() - 3);
        }
    }
}

// A copy of the writer's float file, with one point or the units changed.
std::string variant(const std::string &name, float change, const char *units) {
    qgdstruct r = writer_record(4);
    if (units) std::snprintf(r.Units[0], sizeof r.Units[0], "%s", units);
    const std::string p = Files::get().path(name);
    captured([&] {
        EXPECT_EQ(qgdCreateFile(p.c_str(), &r), 1);
        for (int t = 0; t < kTimes; ++t)
            for (int v = 0; v < kVars; ++v) {
                std::vector<float> g = written_grid(r, t, v);
                // Steps and variables count from 0 here, so the change lands in step 2, variable 1
                // of the report. A change of 0 leaves the values equal to the original's.
                if (t == 1 && v == 0) g[27] += change;  // level 2, row 2, column 3
                EXPECT_EQ(qgdWriteGrid(&r, t, v, g.data()), 1);
            }
        EXPECT_EQ(qgdCloseFile(&r), 1);
    });
    return p;
}

TEST(CliDiff, EqualFilesAgreeAndDifferencesAreNamed) {
    const std::string a = Files::get().path("writer4.qgd");
    const std::string same = variant("same.qgd", 0, nullptr);
    const std::string point = variant("point.qgd", 0.5f, nullptr);
    const std::string units = variant("units.qgd", 0, "K");
    // point.qgd runs twice: its difference of 0.5 fails with tolerance 0 and passes with tolerance
    // 0.5, so a difference equal to the tolerance still counts as within it.
    struct Case {
        std::string b, tolerance;
        int status;
        std::string out;
    } cases[] = {
        {same, "0", 0, a + " and " + same + " agree: 6 grids, largest difference 0 (tolerance 0)\n"},
        {point, "0", 1,
         "variable V1: largest difference 0.5 (step 2, level 2, row 2, column 3); 1 point in 1 "
         "grid beyond the tolerance\n" +
             a + " and " + point +
             " differ: 1 of 6 grids beyond tolerance 0, first step 2 variable 1 V1\n"},
        {point, "0.5", 0,
         "variable V1: largest difference 0.5 (step 2, level 2, row 2, column 3); within the "
         "tolerance\n" +
             a + " and " + point + " agree: 6 grids, largest difference 0.5 (tolerance 0.5)\n"},
        {units, "0", 1,
         "description: variable 1 units: U1 | K\n" + a + " and " + units +
             " differ: 1 description difference\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.b + " " + c.tolerance);
        const ToolRun r = atmora({"diff", a, c.b, "--tolerance", c.tolerance});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace cli_test
