// Files whose header reads but does not account for every byte: a flipped tag
// byte, two files joined end to end, bytes appended. verify and info call
// them what they are and fail.
#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace cli_test {
namespace {

// Builds damaged variants of one good file by joining and altering byte vectors, then expects four
// reports on each, from verify and from info in its plain, brief and JSON forms, to carry the same
// damage text and exit with 1. The number of surplus bytes is worked out from the opened record
// rather than written into the cases. A last test runs verify and the JSON report over the
// undamaged files and expects success. The left operand here is a copy, so the good file's bytes
// can be reused for the next case.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One damaged file with what the tools should say of it. The damage text is a printf format with a
// single %lld, filled in once the surplus is known. The counts are those the reports should print,
// so a flipped tag gives 0 there although the grids are still in the file.
struct Damaged {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string damage;  // after "<extra> bytes after the grid area"
    int steps, vars;
};

std::vector<Damaged> damaged_files() {
    const Files &f = Files::get();
    const std::vector<std::uint8_t> whole = read_file(f.path("writer2.qgd"));
    std::vector<std::uint8_t> no_vars = whole, no_steps = whole, noise(1000);
    // The tag numbers of NumTimes and NumVars, one byte each flipped.
    no_steps[27] = 0x10;
    no_vars[39] = 0x10;
    std::uint32_t x = 12345;
    // Unsigned arithmetic wraps, so the sequence is the same on every run; the shift keeps the top
    // byte of each 32-bit state.
    for (std::uint8_t &b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    noise[0] = 0xAB;
    return {
        {"novars.qgd", no_vars, "no variables in the header; %lld bytes after the grid area (the "
                                "header is damaged)", kTimes, 0},
        {"nosteps.qgd", no_steps, "no time steps in the header; %lld bytes after the grid area "
                                  "(the header is damaged)", 0, kVars},
        {"joined.qgd", whole + read_file(f.path("writer1.qgd")),
         "%lld bytes after the grid area: a second file follows (join files with atmora cat)",
         kTimes, kVars},
        {"joinedlegacy.qgd", whole + read_file(f.path("legacy82.cg")),
         "%lld bytes after the grid area: a second file follows (join files with atmora cat)",
         kTimes, kVars},
        {"appended.qgd", whole + noise,
         "%lld bytes after the grid area (a damaged header, or bytes appended)", kTimes, kVars},
    };
}

TEST(CliWholeFile, VerifyAndInfoFailFilesWithBytesTheHeaderDoesNotDescribe) {
    TempDir dir;
    for (const Damaged &d : damaged_files()) {
        SCOPED_TRACE(d.name);
        const std::string p = dir.path(d.name);
        write_file(p, d.bytes);
        const Opened o = open_and_read(p);
        ASSERT_TRUE(o.ok);
        // Surplus is the file size less the start of the grid area and less the steps the header
        // admits to. With NumTimes at 0 the product vanishes and the entire grid area counts as
        // surplus. The cast comes before the multiplication so that it is done in 64 bits.
        const long long extra = static_cast<long long>(d.bytes.size()) - o.rec.GridAreaStart -
                                static_cast<long long>(o.rec.NumTimes) * o.rec.StepBytes;
        ASSERT_GT(extra, 0);
        const std::string damage = printed(d.damage.c_str(), extra);
        const long long grids = static_cast<long long>(d.steps) * d.vars;

        ToolRun r = atmora({"verify", p});
        EXPECT_EQ(r.status, 1);
        // The plural s is dropped for exactly 1, so a count of 0 reads "0 variables" and "0
        // grids".
        EXPECT_EQ(r.out, printed("%s: FAILED (qgd 4.3, %d step%s, %d variable%s, %lld grid%s; %s)\n",
                                 p.c_str(), d.steps, d.steps == 1 ? "" : "s", d.vars,
                                 d.vars == 1 ? "" : "s", grids, grids == 1 ? "" : "s",
                                 damage.c_str()));

        r = atmora({"info", p});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\nValidation: invalid: " + damage + "\n"), std::string::npos)
            << r.out;
        // A find result of 0 means the name begins with "joined", which picks out joined.qgd and
        // joinedlegacy.qgd; the others expect no mention of a second file.
        EXPECT_NE(r.out.find(printed("(complete, %lld bytes after it%s)\n", extra,
                                     d.name.find("joined") == 0 ? ", a second file" : "")),
                  std::string::npos)
            << r.out;

        r = atmora({"info", "--brief", p});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(", INVALID: " + damage + "\n"), std::string::npos) << r.out;

        r = atmora({"info", "--json", p});
        EXPECT_EQ(r.status, 1);
        // The report is an array with an entry per file, and one file was given.
        const nlohmann::json j = nlohmann::json::parse(r.out)[0];
        EXPECT_EQ(j["valid"], false);
        // The header passes on its own even here; it is the file as a whole that is invalid.
        EXPECT_EQ(j["header_valid"], true);
        EXPECT_EQ(j["damage"], damage);
        EXPECT_EQ(j["grid_area"]["bytes_after"], extra);
        EXPECT_EQ(j["grid_area"]["second_file_follows"], d.name.find("joined") == 0);
        EXPECT_FALSE(j["file_problems"].empty());
    }
}

// The same files whole pass, so the failures above are the damage's.
TEST(CliWholeFile, WholeFilesOfEveryFormatPass) {
    for (const GoodFile &g : Files::get().good()) {
        SCOPED_TRACE(g.name);
        const std::string p = Files::get().path(g.name);
        EXPECT_EQ(atmora({"verify", p}).status, 0);
        const ToolRun r = atmora({"info", "--json", p});
        EXPECT_EQ(r.status, 0);
        const nlohmann::json j = nlohmann::json::parse(r.out)[0];
        EXPECT_EQ(j["valid"], true);
        // The key has to be present and null: on a const object this library's operator[] must not
        // be given a missing key.
        EXPECT_EQ(j["damage"], nullptr);
        EXPECT_EQ(j["grid_area"]["bytes_after"], 0);
    }
}

}  // namespace
}  // namespace cli_test
