// qgdCheckFile: a file holds exactly the grids its header describes, or the
// check says what it holds besides or lacks (a damaged header, files joined
// end to end, a file cut short), with the figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using namespace atmora_test;

// Builds grid files as byte vectors, damages or extends some of them, and compares what
// qgdCheckFile returns, fills in and prints with exact figures. The path is the same for files on
// disk: write_file puts the bytes into a temporary directory, and check() opens them, runs the
// check, closes the file and hands the three results back in one Checked. The main table covers
// whole, cut, extended and joined files and damaged headers. Legacy files and a record without an
// open file have tests of their own.
struct Checked {
    // Neither 0 nor 1, so a check that did not run cannot pass for either answer.
    int ok = -1;
    qgdextent e{};
    std::string said;
};

Checked check(const std::string &path) {
    Checked c;
    qgdstruct r;
    // ASSERT_NE needs a function that returns void, which the lambda is and check() is not. What
    // opening and closing print is captured and dropped, so that said holds the text of
    // qgdCheckFile alone.
    captured([&] { ASSERT_NE(qgdOpenFile(path.c_str(), &r), nullptr); });
    c.said = captured([&] { c.ok = qgdCheckFile(&r, &c.e); });
    captured([&] { qgdCloseFile(&r); });
    return c;
}

// The first operand is taken by value, so the bytes are appended to a copy and whole can be reused
// from one table row to the next.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CheckFile, SaysWhatAFileHoldsBesidesOrLacks) {
    TempDir dir;
    const qgdstruct rec = small_record(3, 2, 4, 5, 2, 2);
    const std::vector<std::uint8_t> whole = tagged_file(rec);
    // The grids start 10000 bytes past the end of the header.
    const long long start = tagged_header_size(2, 3) + 10000;
    const long long area = static_cast<long long>(whole.size()) - start;
    // Three time steps of two variables make six grids of equal size.
    const long long grid = area / 6;
    // The first tag after the version (NumTimes) and the next (NumVars) with
    // one byte changed: the reader skips them as unknown tags.
    std::vector<std::uint8_t> no_steps = whole, no_vars = whole;
    // Without its count the header describes zero grids, so the whole grid area is reported as
    // extra bytes while its start stays where it was.
    no_steps[27] = 0x10;
    no_vars[39] = 0x10;
    const LegacyFile legacy = legacy_sample(0x80808082u, 1, 1, 4, 5, 1);
    // Seven bytes less than a whole file damage the last grid alone, which leaves 5 of 6 whole.
    std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 7);
    const std::vector<std::uint8_t> noise{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        int ok;
        long long missing, extra, whole_grids;
        int second;
        std::string said;
    } cases[] = {
        {"whole", whole, 1, 0, 0, 6, 0, ""},
        {"cut", cut, 0, 7, 0, 5, 0,
         "File cut short: 7 bytes of the grid area missing, 5 of 6 grids whole\n"},
        {"noise", whole + noise, 0, 0, 9, 6, 0, "9 bytes after the grid area\n"},
        {"short noise", whole + std::vector<std::uint8_t>{'Q', 'G', 'D'}, 0, 0, 3, 6, 0,
         "3 bytes after the grid area\n"},
        {"joined", whole + whole, 0, 0, static_cast<long long>(whole.size()), 6, 1,
         std::to_string(whole.size()) +
             " bytes after the grid area, beginning with the header of another grid file\n"},
        {"joined legacy", whole + legacy_bytes(legacy), 0, 0,
         static_cast<long long>(legacy_bytes(legacy).size()), 6, 1,
         std::to_string(legacy_bytes(legacy).size()) +
             " bytes after the grid area, beginning with the header of another grid file\n"},
        {"no steps", no_steps, 0, 0, area, 0, 0,
         "Header describes no time steps\n" + std::to_string(area) + " bytes after the grid area\n"},
        {"no variables", no_vars, 0, 0, area, 0, 0,
         "Header describes no variables\n" + std::to_string(area) + " bytes after the grid area\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = dir.path(c.name);
        write_file(p, c.bytes);
        const Checked got = check(p);
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.said, c.said);
        EXPECT_EQ(got.e.file_bytes, static_cast<long long>(c.bytes.size()));
        EXPECT_EQ(got.e.area_start, start);
        EXPECT_EQ(got.e.missing, c.missing);
        EXPECT_EQ(got.e.extra, c.extra);
        EXPECT_EQ(got.e.whole_grids, c.whole_grids);
        EXPECT_EQ(got.e.second_file, c.second);
        // The space in "no " matters: it picks "no steps" and "no variables" but not "noise".
        const bool described = c.name.rfind("no ", 0) != 0;
        EXPECT_EQ(got.e.grids, described ? 6 : 0);
        // This is the size the header calls for, not what the file holds, so the cut file reports
        // six full grids here too.
        EXPECT_EQ(got.e.area_bytes, described ? 6 * grid : 0);
    }
}

TEST(CheckFile, LegacyFilesAreWholeAsWritten) {
    TempDir dir;
    // The four header words each go through the same path, and each file holds 3 steps of 2
    // variables, thus 6 grids.
    for (std::uint32_t word : {0x80808080u, 0x80808081u, 0x80808082u, 0x80808083u}) {
        SCOPED_TRACE(word);
        const std::string p = dir.path("legacy.cg");
        write_file(p, legacy_bytes(legacy_sample(word, 3, 2, 4, 5, 2)));
        const Checked got = check(p);
        EXPECT_EQ(got.ok, 1) << got.said;
        EXPECT_EQ(got.e.grids, 6);
        EXPECT_EQ(got.e.whole_grids, 6);
    }
}

TEST(CheckFile, WithoutAnOpenFileFailsWithAMessage) {
    qgdstruct r;
    qgdInitStruct(&r);
    qgdextent e;
    // A leftover figure, which the call must reset to 0 even though it fails.
    e.extra = 99;
    int ok = -1;
    EXPECT_EQ(captured([&] { ok = qgdCheckFile(&r, &e); }),
              "Error in qgdCheckFile: no file is open\n");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(e.extra, 0);
    // A null record fails without a message, unlike a record with no file open.
    EXPECT_EQ(captured([&] { ok = qgdCheckFile(nullptr, nullptr); }), "");
    EXPECT_EQ(ok, 0);
}

}  // namespace
