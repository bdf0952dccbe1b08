// Opening tagged files: the tag table, old tags, repeats, unknown tags,
// truncation, refusals of headers outside the record's limits, and the
// resources of a failed open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using atmora_test::ByteBuilder;
using atmora_test::captured;
using atmora_test::TagBuilder;

// Result of one open. After a success rec still holds the descriptor's number, but the descriptor
// itself is already closed, so rec serves for looking at fields and not for reading grids.
struct Opened {
    bool ok = false;
    std::string out;
    qgdstruct rec{};
    // Stays -1 when the open fails.
    std::int64_t offset = -1;  // descriptor offset after a successful open
};

class HeaderRead : public ::testing::Test {
protected:
    // Writes the bytes to a file, opens it into a fresh record and gathers result, printed text
    // and final offset. Each call overwrites the same file, which is fine because the descriptor
    // is closed before returning.
    Opened open_bytes(const std::vector<std::uint8_t> &bytes) {
        const std::string path = dir_.path("f.qgd");
        atmora_test::write_file(path, bytes);
        Opened r;
        qgdInitStruct(&r.rec);
        r.out = captured([&] { r.ok = qgdOpenFile(path.c_str(), &r.rec) != nullptr; });
        if (r.ok) {
            // The offset has to be asked for before the close. It shows that a successful open
            // leaves the descriptor at the start of the grid area.
            r.offset = lseek(r.rec.FileHandle, 0, SEEK_CUR);
            close(r.rec.FileHandle);
        } else {
            // Checked here so that every failing case in the tests using this helper also proves
            // that the record is left without a descriptor and without an access mode.
            EXPECT_EQ(r.rec.FileHandle, -1);
            EXPECT_EQ(r.rec.AccessMode, 0);
        }
        return r;
    }
    atmora_test::TempDir dir_;
};

// A header of a valid record with one extra tag spliced in before the end tag.
std::vector<std::uint8_t> valid_with(const std::vector<std::uint8_t> &extra, int numvars = 2) {
    // The record is complete, so the extra tag is what makes such a header fail. It follows the
    // regular tags, and since the last value of a field counts, it overrides theirs.
    qgdstruct r = atmora_test::small_record(2, numvars, 3, 4, 2);
    std::vector<std::uint8_t> h = atmora_test::tagged_header(r, 0);
    // The end tag is a number and a length of four bytes each, and with 0 reserved bytes nothing
    // follows it. Eight bytes before the end is therefore the place just ahead of it.
    h.insert(h.end() - 8, extra.begin(), extra.end());
    return h;
}

TEST_F(HeaderRead, WriterLayoutRestoresEveryStoredField) {
    qgdstruct src = atmora_test::small_record(3, 2, 4, 5, 3, 2);
    std::strcpy(src.Units[1], "m/s");
    src.LowLev[1] = 4;
    src.MinVal[0] = -3.5f;
    src.MaxVal[0] = 12.25f;
    // The last elements of both argument arrays are set, so a reader that stops one short is
    // noticed.
    src.VertArgs[100] = 7.5f;
    src.ProjArgs[99] = -1.5f;
    src.QuarvoFile[0][0] = 9;  // not stored in the tagged format

    const Opened o = open_bytes(atmora_test::tagged_file(src));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.out, "");
    const qgdstruct &r = o.rec;
    EXPECT_EQ(r.NumTimes, 3);
    EXPECT_EQ(r.NumVars, 2);
    EXPECT_EQ(r.Nr, 4);
    EXPECT_EQ(r.Nc, 5);
    // Whole arrays are compared, not just the slots in use, so elements beyond NumVars or NumTimes
    // must also come back as the source record has them.
    EXPECT_EQ(0, std::memcmp(r.Nl, src.Nl, sizeof r.Nl));
    EXPECT_EQ(0, std::memcmp(r.LowLev, src.LowLev, sizeof r.LowLev));
    EXPECT_EQ(0, std::memcmp(r.VarName, src.VarName, sizeof r.VarName));
    EXPECT_EQ(0, std::memcmp(r.Units, src.Units, sizeof r.Units));
    EXPECT_EQ(0, std::memcmp(r.TimeStamp, src.TimeStamp, sizeof r.TimeStamp));
    EXPECT_EQ(0, std::memcmp(r.DateStamp, src.DateStamp, sizeof r.DateStamp));
    EXPECT_EQ(0, std::memcmp(r.MinVal, src.MinVal, sizeof r.MinVal));
    EXPECT_EQ(0, std::memcmp(r.MaxVal, src.MaxVal, sizeof r.MaxVal));
    EXPECT_EQ(0, std::memcmp(r.VertArgs, src.VertArgs, sizeof r.VertArgs));
    EXPECT_EQ(0, std::memcmp(r.ProjArgs, src.ProjArgs, sizeof r.ProjArgs));
    EXPECT_EQ(r.QuarvoFile[0][0], 0);
    EXPECT_EQ(r.VerticalSystem, 1);
    EXPECT_EQ(r.Projection, 1);
    EXPECT_EQ(r.CompressMode, 2);
    EXPECT_STREQ(r.FileVersion, "4.3");
    EXPECT_EQ(r.FileFormat, 0);
    EXPECT_EQ(r.AccessMode, 'r');
    EXPECT_EQ(r.FilePos, 0);
    // 946 + 118 * 2 + 32 * 3 header bytes, then 10000 reserved.
    EXPECT_EQ(r.GridAreaStart, 1278 + 10000);
    EXPECT_EQ(o.offset, r.GridAreaStart);
    // A grid holds 8 bytes of coefficients per level and then its codes: 8 * 3 + 4 * 5 * 3 * 2 =
    // 144 bytes. Two equal variables make a step of 288.
    EXPECT_EQ(r.GridBytes[0], 8 * 3 + 4 * 5 * 3 * 2);
    EXPECT_EQ(r.GridBytes[1], 8 * 3 + 4 * 5 * 3 * 2);
    EXPECT_EQ(r.StepBytes, 2 * (8 * 3 + 4 * 5 * 3 * 2));
}

TEST_F(HeaderRead, LargestHeaderOpensSilently) {
    // By the layout sum of the test above, 30 variables and 400 steps take 946 + 118 * 30 + 32 *
    // 400 = 17286 bytes. The 10000 reserved bytes bring the grid area to 27286.
    const qgdstruct src = atmora_test::small_record(MAXTIMES, MAXVARS, 2, 2, 1);
    const Opened o = open_bytes(atmora_test::tagged_header(src));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.rec.GridAreaStart, 27286);
    EXPECT_EQ(o.offset, 27286);
    EXPECT_EQ(o.rec.DateStamp[399], src.DateStamp[399]);
    EXPECT_STREQ(o.rec.VarName[29], "V30");
}

TEST_F(HeaderRead, FirstEightBytesDecideTheFormat) {
    const std::string eof = "Error while reading header, premature EOF\n";
    // Files whose first word and length are not recognised are turned down without a message. Once
    // the magic tag has been accepted, the same kind of shortage is reported as a premature end.
    // The two words around the legacy range are followed by 4000 zeros, so they are not refused
    // for being short.
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::string out;
    } cases[] = {
        {"empty file", {}, ""},
        {"four bytes of magic", ByteBuilder().u32(0x5147440A).bytes(), ""},
        {"magic with length 4", ByteBuilder().u32(0x5147440A).i32(4).i32(0).i32(0).bytes(), ""},
        {"word after the legacy range", ByteBuilder().u32(0x80808084).zeros(4000).bytes(), ""},
        {"word before the legacy range", ByteBuilder().u32(0x8080807F).zeros(4000).bytes(), ""},
        {"legacy word without its length", ByteBuilder().u32(0x80808082).bytes(), ""},
        {"magic tag alone", TagBuilder().magic().bytes(), eof},
        {"magic and half a tag", TagBuilder().magic().zeros(6).bytes(), eof},
        {"tag number without length", TagBuilder().magic().builder().i32(1001).bytes(), eof},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Opened o = open_bytes(c.bytes);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.out, c.out);
    }
}

TEST_F(HeaderRead, MagicAndEndTagOpenWithDefaults) {
    const Opened o = open_bytes(TagBuilder().magic().end_tag(0).bytes());
    ASSERT_TRUE(o.ok);
    // Validation runs after the header has been read and only prints: these complaints about
    // default values do not stop the open.
    EXPECT_EQ(o.out,
              "Too few rows: 0 (2 is minimum)\n"
              "Too few columns: 0 (2 is minimum)\n"
              "VerticalSystem = -1, must be in 0..3\n"
              "Projection = -1, must be in 0..4\n");
    // Eight bytes of magic tag, eight of end tag and no reserve.
    EXPECT_EQ(o.rec.GridAreaStart, 16);
    EXPECT_EQ(o.offset, 16);
    EXPECT_EQ(o.rec.StepBytes, 0);
    EXPECT_EQ(o.rec.CompressMode, 1);
    EXPECT_STREQ(o.rec.FileVersion, "4.3");
}

TEST_F(HeaderRead, LegacyWordGoesToTheLegacyReader) {
    atmora_test::LegacyFile f = atmora_test::legacy_sample(0x80808082u, 1, 1, 2, 2, 2);
    const Opened o = open_bytes(atmora_test::legacy_bytes(f));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.out, "");  // no validation on this path
    // A legacy file keeps its first word in FileFormat, where a tagged file has 0. The field is
    // signed, hence the cast before comparing.
    EXPECT_EQ(static_cast<std::uint32_t>(o.rec.FileFormat), 0x80808082u);
}

TEST_F(HeaderRead, UndefinedTagsAreReportedAndSkipped) {
    // The third row repeats the magic number inside the header, where it has no meaning any more
    // and is skipped like any undefined tag.
    struct Case {
        std::int32_t tag;
        std::string out;
    } cases[] = {
        {4000, "Unknown tag: 4000  length=12\n"},
        {1009, "Unknown tag: 1009  length=12\n"},
        {0x5147440A, "Unknown tag: " + std::to_string(0x5147440A) + "  length=12\n"},
        {-7, "Unknown tag: -7  length=12\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        // The skipped payload looks like a tag that would change NumTimes.
        TagBuilder t;
        t.magic().int_tag(1001, 1);
        // The payload is a complete tag 1001 with value 99. A reader that skipped only the number
        // and length would take it for real and set NumTimes to 99. The tag 1002 that follows
        // shows that the skip ends at exactly the right byte.
        t.raw_tag(c.tag, 12, ByteBuilder().i32(1001).i32(4).i32(99));
        t.int_tag(1002, 1).end_tag(0);
        const Opened o = open_bytes(t.bytes());
        ASSERT_TRUE(o.ok);
        // Only the start of the output is compared, because validation adds its own lines about
        // the fields this short header leaves out.
        EXPECT_EQ(o.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(o.rec.NumTimes, 1);
        EXPECT_EQ(o.rec.NumVars, 1);
    }
}

TEST_F(HeaderRead, BadProjectionStopsAtOnce) {
    TagBuilder t;
    // The undefined tag after the bad projection would print a line of its own, so its absence
    // from the output shows that reading stopped there.
    t.magic().int_tag(3000, 7).raw_tag(4000, 0, ByteBuilder()).end_tag(0);
    const Opened o = open_bytes(t.bytes());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.out, "Error while reading header, bad projection (7)\n");
    EXPECT_EQ(o.rec.Projection, 7);  // fields read so far stay
}

TEST_F(HeaderRead, BadVerticalSystemIsReportedTwiceAndOpens) {
    qgdstruct r = atmora_test::small_record(1, 1, 2, 2, 1);
    r.VerticalSystem = 5;
    const Opened o = open_bytes(atmora_test::tagged_header(r, 0));
    ASSERT_TRUE(o.ok);
    // The first line comes from reading the tag and the second from validation afterwards. Unlike
    // a bad projection, a bad vertical system does not end the open.
    EXPECT_EQ(o.out,
              "Error: bad vertical coordinate system: 5\n"
              "VerticalSystem = 5, must be in 0..3\n");
    EXPECT_EQ(o.rec.VerticalSystem, 5);
}

TEST_F(HeaderRead, VersionNewerThanOursDrawsTheWarning) {
    const std::string warn1 = "Warning: Trying to read a version ";
    const std::string warn2 = " file, you should upgrade Atmora.\n";
    // The expected results are those of comparing text with "4.3" character by character, not of
    // comparing numbers. "4.10" draws no warning because '1' sorts before '3', and "10.0" none
    // because '1' sorts before '4'. "4.3.1" counts as newer since it continues "4.3".
    struct Case {
        const char *text;
        bool warns;
    } cases[] = {{"5.0", true},  {"4.3.1", true}, {"4.4", true},  {"4.10", false},
                 {"4.2", false}, {"", false},     {"4.3", false}, {"10.0", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TagBuilder t;
        t.magic().version(c.text).end_tag(0);
        const Opened o = open_bytes(t.bytes());
        ASSERT_TRUE(o.ok);
        EXPECT_STREQ(o.rec.FileVersion, c.text);
        const std::string expect = c.warns ? warn1 + c.text + warn2 : "";
        EXPECT_EQ(o.out.substr(0, expect.size()), expect);
        // For a version without a warning the prefix compared above is empty and matches anything,
        // so this search is what proves the silence.
        EXPECT_EQ(o.out.find("Warning") != std::string::npos, c.warns);
    }
}

TEST_F(HeaderRead, TextFieldsWithoutAZeroByteKeepAllTheirBytes) {
    // Ten characters fill FileVersion to its last byte and leave no room for a terminator.
    const std::string ten = "4.3456789X";
    ByteBuilder units;
    // The payload is a four-byte index and twenty letters, 'a' to 't', which makes the 24 bytes
    // that tag 1015 requires.
    units.i32(2);
    for (int k = 0; k < 20; ++k) units.u8(static_cast<std::uint8_t>('a' + k));
    ByteBuilder tail;  // a zero byte, then bytes that stay in the field
    tail.i32(1).u8('Q').u8(0).u8('x').u8('y').zeros(6);
    TagBuilder t;
    t.magic().version(ten).name(0, "ABCDEFGHIJ").raw_tag(1003, 14, tail).raw_tag(1015, 24, units);
    t.end_tag(0);
    const Opened o = open_bytes(t.bytes());
    ASSERT_TRUE(o.ok);
    // The fields are stored whole; whoever prints or copies them bounds them by their width.
    const std::string warning =
        "Warning: Trying to read a version 4.3456789X file, you should upgrade Atmora.\n";
    EXPECT_EQ(o.out.substr(0, warning.size()), warning);
    // Compared by width, since a string comparison would run past fields that have no zero byte.
    EXPECT_EQ(0, std::memcmp(o.rec.FileVersion, ten.data(), 10));
    EXPECT_EQ(0, std::memcmp(o.rec.VarName[0], "ABCDEFGHIJ", 10));
    EXPECT_EQ(0, std::memcmp(o.rec.Units[2], "abcdefghijklmnopqrst", 20));
    const char field[10] = {'Q', 0, 'x', 'y', 0, 0, 0, 0, 0, 0};
    // All ten bytes count: the 'x' and 'y' behind the zero must survive too, so the reader may not
    // stop copying at the terminator.
    EXPECT_EQ(0, std::memcmp(o.rec.VarName[1], field, 10));
}

TEST_F(HeaderRead, SkipsPastTheEndOfTheFileEndAtTheNextTag) {
    const std::string eof = "Error while reading header, premature EOF\n";
    // A skip beyond the end of the file is no error in itself: the unknown tag is still reported,
    // and the end is noticed when the next tag is wanted. With length 13 and 12 bytes present the
    // outcome is the same as with an exact fit. The largest length shows that adding it to the
    // position must not overflow.
    struct Case {
        const char *name;
        std::int32_t length;
        std::size_t payload;  // bytes present after the length
        std::string out;
    } cases[] = {
        {"to the last byte", 12, 12, "Unknown tag: 4000  length=12\n" + eof},
        {"one byte beyond", 13, 12, "Unknown tag: 4000  length=13\n" + eof},
        {"largest length", INT_MAX, 20, "Unknown tag: 4000  length=2147483647\n" + eof},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TagBuilder t;
        t.magic().int_tag(1001, 2).raw_tag(4000, c.length, ByteBuilder().zeros(c.payload));
        const Opened o = open_bytes(t.bytes());
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.out, c.out);
        // What was read before the failure stays in the record.
        EXPECT_EQ(o.rec.NumTimes, 2);
    }
}

TEST_F(HeaderRead, OldVerticalTagsFillTheirElements) {
    TagBuilder t;
    // Tags 2001 and 2002 each stand for one fixed element, 0 and 1, while 2003 carries its own
    // index. The second 2001 replaces the value of the first.
    t.magic().float_tag(2001, 1.5f).float_tag(2002, -0.25f).index_float_tag(2003, 100, 8.0f);
    t.float_tag(2001, 2.5f).end_tag(0);
    const Opened o = open_bytes(t.bytes());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.rec.VertArgs[0], 2.5f);
    EXPECT_EQ(o.rec.VertArgs[1], -0.25f);
    EXPECT_EQ(o.rec.VertArgs[100], 8.0f);
}

TEST_F(HeaderRead, VertArgListFillsItsCountOnly) {
    TagBuilder t;
    // Element 5 is set before a list of three arrives. The list must write elements 0 to 2 and
    // leave 5 alone, so it may not clear the rest of the array.
    t.magic().index_float_tag(2003, 5, 9.0f).float_list(2100, {1.0f, 2.0f, 3.0f}).end_tag(0);
    const Opened o = open_bytes(t.bytes());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.rec.VertArgs[0], 1.0f);
    EXPECT_EQ(o.rec.VertArgs[2], 3.0f);
    EXPECT_EQ(o.rec.VertArgs[3], 0.0f);
    EXPECT_EQ(o.rec.VertArgs[5], 9.0f);

    // The largest counts allowed, 101 and 100, which fill both arrays completely. One more is
    // refused in the limits test.
    TagBuilder full;
    full.magic()
        .float_list(2100, std::vector<float>(101, 4.0f))
        .float_list(3100, std::vector<float>(100, -2.0f))
        .end_tag(0);
    const Opened f = open_bytes(full.bytes());
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.rec.VertArgs[100], 4.0f);
    EXPECT_EQ(f.rec.ProjArgs[99], -2.0f);
}

TEST_F(HeaderRead, LevelCountOfOldHeadersUsesNumVarsAsKnown) {
    TagBuilder after;
    // Tag 1006 gives one level count for all variables, and it goes to as many as are known when
    // it is read. With NumVars already 2, elements 0 and 1 become 5 and element 2 keeps its 0.
    after.magic().int_tag(1002, 2).int_tag(1006, 5).end_tag(0);
    const Opened a = open_bytes(after.bytes());
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.rec.Nl[0], 5);
    EXPECT_EQ(a.rec.Nl[1], 5);
    EXPECT_EQ(a.rec.Nl[2], 0);

    TagBuilder before;
    // Here NumVars is still 0 when the count arrives, so it reaches no variable, and the later tag
    // 1002 does not apply it afterwards. The order of these two tags matters to whoever writes
    // them.
    before.magic().int_tag(1006, 5).int_tag(1002, 2).end_tag(0);
    const Opened b = open_bytes(before.bytes());
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.rec.Nl[0], 0);
    EXPECT_EQ(b.rec.Nl[1], 0);
}

TEST_F(HeaderRead, RepeatedTagsKeepTheLastValue) {
    TagBuilder t;
    // Indices 5 and 3 are each written twice with another tag between, so the second value has to
    // replace the first even when the repeats are not neighbours.
    t.magic().int_tag(1002, 6).name(5, "first").index_int_tag(1011, 3, 99001);
    t.name(5, "second").index_int_tag(1011, 3, 99002).int_tag(1002, 6).end_tag(0);
    const Opened o = open_bytes(t.bytes());
    ASSERT_TRUE(o.ok);
    EXPECT_STREQ(o.rec.VarName[5], "second");
    EXPECT_EQ(o.rec.DateStamp[3], 99002);
}

TEST_F(HeaderRead, OldProjectionTagsFollowTheCurrentProjection) {
    // Slot of ProjArgs for tags 3001..3013 under projections 0..4; -1: skipped.
    const int slots[13][5] = {
        {0, 0, -1, -1, 0},   {1, 1, -1, -1, 1},   {2, 2, -1, -1, 2},   {3, 3, 5, 4, 3},
        {-1, -1, 0, -1, -1}, {-1, -1, 1, -1, -1}, {-1, -1, 2, -1, -1}, {-1, -1, 3, -1, -1},
        {-1, -1, 4, 1, 5},   {-1, -1, -1, 0, 4},  {-1, -1, -1, 2, -1}, {-1, -1, -1, 3, -1},
        {-1, -1, -1, -1, 6},
    };
    // -1 stands for a header without tag 3000. The projection is then unknown and all thirteen
    // tags are skipped.
    for (int p = -1; p <= 4; ++p) {
        for (int tag = 3001; tag <= 3013; ++tag) {
            SCOPED_TRACE(testing::Message() << "projection " << p << " tag " << tag);
            TagBuilder t;
            t.magic();
            // The projection tag has to come first, because the slot is chosen when the old tag is
            // read.
            if (p >= 0) t.int_tag(3000, p);
            t.float_tag(tag, 42.5f).int_tag(1001, 3).end_tag(0);
            const Opened o = open_bytes(t.bytes());
            ASSERT_TRUE(o.ok);
            const int slot = p >= 0 ? slots[tag - 3001][p] : -1;
            // Every slot is looked at, so a value that lands in the right place and also in a
            // wrong one is caught.
            for (int i = 0; i < MAXPROJARGS; ++i)
                EXPECT_EQ(o.rec.ProjArgs[i], i == slot ? 42.5f : 0.0f) << "slot " << i;
            EXPECT_EQ(o.rec.NumTimes, 3);  // skipped payloads are exactly 4 bytes
        }
    }
}

TEST_F(HeaderRead, GridAreaFollowsTheEndTagLength) {
    qgdstruct r = atmora_test::small_record(1, 1, 2, 2, 1);
    std::vector<std::uint8_t> bytes = atmora_test::tagged_file(r);
    // By the layout sum the header of one variable and one step is 946 + 118 + 32 = 1096 bytes, so
    // its end tag starts at 1088. Its own 8 bytes and the 10000 reserved ones put the grid area at
    // 11096.
    const std::int64_t end_tag_at = atmora_test::tagged_header_size(1, 1) - 8;
    const Opened o = open_bytes(bytes);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.rec.GridAreaStart, end_tag_at + 10008);
    EXPECT_EQ(o.offset, end_tag_at + 10008);

    // Reserved space beyond the end of the file: the seek still succeeds.
    TagBuilder t;
    t.magic().int_tag(1001, 0).end_tag(1 << 30);
    const Opened far = open_bytes(t.bytes());
    ASSERT_TRUE(far.ok);
    // One int tag of 12 bytes, the magic and the end tag of 8 each, then the reserve: 28 +
    // 1073741824 = 1073741852, which still fits in an int.
    EXPECT_EQ(far.rec.GridAreaStart, 12 + 8 + 8 + (1 << 30));
    EXPECT_EQ(far.offset, far.rec.GridAreaStart);
}

// Runs of time and date tags, which the reader takes a pair at a time where
// it can: pairs that do not match (indices, order, lengths, an index out of
// range) are read tag by tag, with the same outcome.
TEST_F(HeaderRead, TimeAndDatePairsThatDoNotMatchAreReadTagByTag) {
    const std::string e = "Error while reading header, ";
    struct Case {
        const char *what;
        std::vector<std::uint8_t> tags;
        bool ok;
        std::string out;
        // These are meant for the rows that open. In the refused rows the zeros are only fillers
        // and are not compared.
        int time5, date5, date6;  // TimeStamp[5], DateStamp[5], DateStamp[6] when ok
    };
    // A refusal must name the tag at fault as if no pairing took place: the wrong length is
    // charged to 1011 although its time tag was good, and a bad step is charged to 1010, the first
    // tag of the pair.
    const Case cases[] = {
        {"a matching pair",
         TagBuilder().index_int_tag(1010, 5, 120000).index_int_tag(1011, 5, 24005).bytes(), true,
         "", 120000, 24005, 0},
        {"indices that differ",
         TagBuilder().index_int_tag(1010, 5, 120000).index_int_tag(1011, 6, 24006).bytes(), true,
         "", 120000, 0, 24006},
        {"date before time",
         TagBuilder().index_int_tag(1011, 5, 24005).index_int_tag(1010, 5, 120000).bytes(), true,
         "", 120000, 24005, 0},
        {"a pair after a lone time",
         TagBuilder()
             .index_int_tag(1010, 6, 1)
             .index_int_tag(1010, 5, 120000)
             .index_int_tag(1011, 5, 24005)
             .bytes(),
         true, "", 120000, 24005, 0},
        {"the date of a pair with another length",
         TagBuilder()
             .index_int_tag(1010, 5, 120000)
             .raw_tag(1011, 12, ByteBuilder().i32(5).i32(24005).i32(0))
             .bytes(),
         false, e + "bad length for tag 1011: 12 (8 expected)\n", 0, 0, 0},
        {"a pair of step 400",
         TagBuilder().index_int_tag(1010, 400, 1).index_int_tag(1011, 400, 24001).bytes(), false,
         e + "bad time step index in tag 1010: 400 (0 to 399 allowed)\n", 0, 0, 0},
        {"a pair of step -1",
         TagBuilder().index_int_tag(1010, -1, 1).index_int_tag(1011, -1, 24001).bytes(), false,
         e + "bad time step index in tag 1010: -1 (0 to 399 allowed)\n", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case's tags stand between a common start and end. NumTimes is 7, so steps 5 and 6
        // belong to the record.
        std::vector<std::uint8_t> bytes = TagBuilder().magic().int_tag(1001, 7).bytes();
        bytes.insert(bytes.end(), c.tags.begin(), c.tags.end());
        const std::vector<std::uint8_t> end = TagBuilder().end_tag(0).bytes();
        bytes.insert(bytes.end(), end.begin(), end.end());
        const Opened o = open_bytes(bytes);
        EXPECT_EQ(o.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(o.out, c.out);
            continue;
        }
        // The header has no rows, columns or projection, so validation prints complaints here. The
        // test only asks that no reading error is among them.
        EXPECT_EQ(o.out.find("Error while reading header"), std::string::npos) << o.out;
        EXPECT_EQ(o.rec.TimeStamp[5], c.time5);
        EXPECT_EQ(o.rec.DateStamp[5], c.date5);
        EXPECT_EQ(o.rec.DateStamp[6], c.date6);
    }
}

// Names and units in runs, which the reader takes without the tag-by-tag
// path where each is whole and its index valid: interleaved and repeated
// (the last one counts); a name cut off by the end of the file is met as
// the end of the header.
TEST_F(HeaderRead, RunsOfNamesAndUnitsLandInTheirFields) {
    TagBuilder t;
    t.magic();
    // Names go upwards while units go downwards from 29, so neighbouring tags never share an index
    // and each must be placed by its own. Units[i] ends up with the number 29 - i.
    for (int i = 0; i < MAXVARS; ++i)
        t.name(i, "N" + std::to_string(i)).units(MAXVARS - 1 - i, "U" + std::to_string(i));
    // These repeats come after the full runs and must win. The int tag between them breaks the run
    // of text tags.
    t.name(7, "again").int_tag(1001, 2).units(3, "later");
    t.end_tag(0);
    std::vector<std::uint8_t> bytes = t.bytes();
    // A last name of which only its index and three bytes arrive.
    const std::vector<std::uint8_t> cut = TagBuilder().name(4, "cutoff").bytes();
    bytes.insert(bytes.end() - 8, cut.begin(), cut.end());
    // Drops the 8 bytes of the end tag and the last 7 of the cut name. A name tag has 22 bytes, so
    // 15 remain: 8 for number and length, 4 for the index and 3 letters.
    bytes.resize(bytes.size() - 8 - 7);
    const Opened o = open_bytes(bytes);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.out, "Error while reading header, premature EOF\n");
    // Read whole, without the cut name: every field as its last tag says.
    const Opened w = open_bytes(t.bytes());
    ASSERT_TRUE(w.ok);
    for (int i = 0; i < MAXVARS; ++i) {
        const std::string name = i == 7 ? "again" : "N" + std::to_string(i);
        const std::string units = i == 3 ? "later" : "U" + std::to_string(MAXVARS - 1 - i);
        // strnlen keeps the search for a terminator within the field's width, 10 for names and 20
        // for units.
        EXPECT_EQ(std::string(w.rec.VarName[i], strnlen(w.rec.VarName[i], 10)), name) << i;
        EXPECT_EQ(std::string(w.rec.Units[i], strnlen(w.rec.Units[i], 20)), units) << i;
    }
    EXPECT_EQ(w.rec.NumTimes, 2);
}

// The per-step and per-variable tags in runs as the writer lays them out,
// broken up at random (an index out of turn, a time and date of different
// steps or in the other order, a tag of another kind in between, a repeat)
// and spread over more than one read window: every field ends up as applying
// the tags one by one says, whichever way the reader takes them.
TEST_F(HeaderRead, IndexedTagsLandAsAppliedOneByOne) {
    // One tag of the random header. For 1004, which has no index on file, the index is ignored.
    struct Tag {
        int number, index;
        std::uint32_t value;  // the int, or the float's bits
    };
    // The fixed seed makes every run build the same headers, so a failing round can be repeated.
    // The generator's output is prescribed by the standard, and reducing it by remainder keeps the
    // choices equal across libraries.
    std::mt19937 random(20261221);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Pairs the writer puts side by side, with the limit of their index.
    const int pairs[][3] = {{1010, 1011, MAXTIMES}, {1007, 1008, MAXVARS}, {1012, 1013, MAXVARS}};
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        std::vector<Tag> tags;
        const int runs = 1 + below(12);
        for (int r = 0; r < runs; ++r) {
            const int *pair = pairs[below(3)];
            const int limit = pair[2];
            const int first = below(limit);
            // A pair takes 32 bytes on file, so twelve runs of 120 pairs would reach 46080 bytes,
            // well beyond a read window of 20480. Per-variable runs are kept shorter, as there are
            // only MAXVARS indices.
            const int count = 1 + below(limit == MAXTIMES ? 120 : 12);
            for (int k = 0; k < count && first + k < limit; ++k) {
                Tag a{pair[0], first + k, static_cast<std::uint32_t>(random())};
                Tag b{pair[1], first + k, static_cast<std::uint32_t>(random())};
                // Five of the 24 outcomes disturb the pair and the others leave it as the writer
                // would. Long regular stretches therefore remain, with breaks at unforeseeable
                // places between them.
                switch (below(24)) {
                    case 0:
                        a.index = below(limit);
                        break;
                    case 1:
                        b.index = below(limit);
                        break;
                    case 2:
                        std::swap(a, b);
                        break;
                    case 3:
                        // The row count is drawn below MAXROWS because it is checked against its
                        // limit, and a larger one would make the open fail.
                        tags.push_back({1004, 0, static_cast<std::uint32_t>(below(MAXROWS))});
                        break;
                    case 4:
                        tags.push_back(a);
                        break;
                    default:
                        break;
                }
                tags.push_back(a);
                tags.push_back(b);
            }
        }
        qgdstruct expected;
        qgdInitStruct(&expected);
        // No tag 1001 or 1002 is written, so NumTimes and NumVars stay 0. The random level counts,
        // many of them negative, then belong to no counted variable and the header still opens;
        // adding tag 1002 here would get them refused.
        TagBuilder t;
        t.magic();
        for (const Tag &g : tags) {
            t.raw_tag(g.number, g.number == 1004 ? 4 : 8,
                      g.number == 1004 ? ByteBuilder().u32(g.value)
                                       : ByteBuilder().i32(g.index).u32(g.value));
            // The model: the tags are applied to an initialised record in file order, so a later
            // one overwrites an earlier one. A new tag number in this test needs its own case, or
            // the copy below would go to a null pointer.
            void *field = nullptr;
            switch (g.number) {
                case 1004:
                    field = &expected.Nr;
                    break;
                case 1007:
                    field = &expected.Nl[g.index];
                    break;
                case 1008:
                    field = &expected.LowLev[g.index];
                    break;
                case 1010:
                    field = &expected.TimeStamp[g.index];
                    break;
                case 1011:
                    field = &expected.DateStamp[g.index];
                    break;
                case 1012:
                    field = &expected.MinVal[g.index];
                    break;
                case 1013:
                    field = &expected.MaxVal[g.index];
                    break;
            }
            // Int and float fields are both four bytes wide, so the raw bits can be copied without
            // knowing the type.
            std::memcpy(field, &g.value, 4);
        }
        t.end_tag(0);
        const Opened o = open_bytes(t.bytes());
        ASSERT_TRUE(o.ok) << o.out;
        EXPECT_EQ(o.rec.Nr, expected.Nr);
        EXPECT_EQ(0, std::memcmp(o.rec.Nl, expected.Nl, sizeof expected.Nl));
        EXPECT_EQ(0, std::memcmp(o.rec.LowLev, expected.LowLev, sizeof expected.LowLev));
        EXPECT_EQ(0, std::memcmp(o.rec.TimeStamp, expected.TimeStamp, sizeof expected.TimeStamp));
        EXPECT_EQ(0, std::memcmp(o.rec.DateStamp, expected.DateStamp, sizeof expected.DateStamp));
        // The limits were filled with random bits, some of which may form a NaN. A NaN is unequal
        // to itself as a float, so only the bytes can be compared.
        EXPECT_EQ(0, std::memcmp(o.rec.MinVal, expected.MinVal, sizeof expected.MinVal));
        EXPECT_EQ(0, std::memcmp(o.rec.MaxVal, expected.MaxVal, sizeof expected.MaxVal));
    }
    // A run that goes on to step 400 is refused there, and nothing lands
    // outside the steps' arrays on the way.
    TagBuilder t;
    t.magic();
    // Eight steps, 393 to 400. The first seven are valid and are stored, so TimeStamp[399] holds
    // 10399 before the time tag of step 400 ends the reading.
    for (int s = MAXTIMES - 7; s <= MAXTIMES; ++s)
        t.index_int_tag(1010, s, 10000 + s).index_int_tag(1011, s, 24001);
    t.end_tag(0);
    const Opened o = open_bytes(t.bytes());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(
        o.out,
        "Error while reading header, bad time step index in tag 1010: 400 (0 to 399 allowed)\n");
    EXPECT_EQ(o.rec.TimeStamp[MAXTIMES - 1], 10000 + MAXTIMES - 1);
    // No tag names date 0, so a value here would have been written by a store to a wrong place.
    EXPECT_EQ(o.rec.DateStamp[0], 0);
}

TEST_F(HeaderRead, TagsStraddlingReadChunksParseLikeAnyOther) {
    TagBuilder t;
    t.magic();
    // A large undefined tag, then thousands of small tags.
    t.raw_tag(4242, 50001, ByteBuilder().zeros(50001));
    // The indices go round every 400 tags, and the last write counts. Index 0 is last written at i
    // = 4800 and index 399 at i = 4799, which gives the dates 5800 and 5799 below.
    for (int i = 0; i < 5000; ++i) t.index_int_tag(1011, i % MAXTIMES, 1000 + i);
    t.int_tag(1001, 7).end_tag(3);
    const Opened o = open_bytes(t.bytes());
    ASSERT_TRUE(o.ok);
    // The report is exactly 32 characters long including its newline; validation lines may follow
    // it.
    EXPECT_EQ(o.out.substr(0, 32), "Unknown tag: 4242  length=50001\n");
    EXPECT_EQ(o.rec.NumTimes, 7);
    EXPECT_EQ(o.rec.DateStamp[0], 1000 + 4800);
    EXPECT_EQ(o.rec.DateStamp[399], 1000 + 4799);
    EXPECT_EQ(o.rec.GridAreaStart, static_cast<int>(t.size()) + 3);
    EXPECT_EQ(o.offset, o.rec.GridAreaStart);
}

TEST_F(HeaderRead, LongTagsAcrossTheReadWindowArriveWhole) {
    std::vector<float> vert(101), proj(100);
    for (int i = 0; i < 101; ++i) vert[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(i);
    for (int i = 0; i < 100; ++i) proj[static_cast<std::size_t>(i)] = -1.0f * static_cast<float>(i);
    // The undefined tag moves the following tags across the first 20480 bytes.
    for (int shift = 0; shift <= 840; shift += 13) {
        SCOPED_TRACE(shift);
        TagBuilder t;
        t.magic();
        // The undefined tag ends at 20480 - 840 + shift. The three tags behind it take 416, 32 and
        // 412 bytes, so at shift 0 the boundary lies 20 bytes before the end of the last list. As
        // shift grows it moves back through the units into the first list. Steps of 13 make it
        // fall at different places inside the four-byte values.
        const std::int32_t skipped = 20480 - 8 - 8 - 840 + shift;
        t.raw_tag(4000, skipped, ByteBuilder().zeros(static_cast<std::size_t>(skipped)));
        t.float_list(2100, vert).units(29, "kg m-2").float_list(3100, proj).end_tag(5);
        const Opened o = open_bytes(t.bytes());
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(0, std::memcmp(o.rec.VertArgs, vert.data(), sizeof o.rec.VertArgs));
        EXPECT_EQ(0, std::memcmp(o.rec.ProjArgs, proj.data(), sizeof o.rec.ProjArgs));
        EXPECT_STREQ(o.rec.Units[29], "kg m-2");
        // The final offset proves that the reader's count of consumed bytes is right even when it
        // had to refill in the middle of a tag: the whole header plus the 5 reserved bytes.
        EXPECT_EQ(o.offset, static_cast<std::int64_t>(t.size()) + 5);
    }
}

TEST_F(HeaderRead, TruncatedHeaderIsCaughtAtTheNextTag) {
    const qgdstruct src = atmora_test::small_record(2, 2, 3, 3, 1);
    const std::vector<std::uint8_t> full = atmora_test::tagged_header(src);
    // Offsets of the payloads of tags 2000 and 3000 in the writer layout:
    // 8 + 18 + 12 + 12 + 2 * 22 + 2 * 32 + 2 * 32 + 24 + 2 * 32 + 2 * 32 + 12.
    const std::size_t vert_payload = 8 + 18 + 12 + 12 + 44 + 64 + 64 + 24 + 64 + 64 + 12 + 8;
    // From there come 4 bytes of value, then tag 2100 with 8 + 4 + 101 * 4 = 416 bytes, then the 8
    // leading bytes of tag 3000: 822.
    const std::size_t proj_payload = vert_payload + 4 + 416 + 8;
    // Guards the two sums against a change of layout. Numbers are stored high byte first, so the
    // low byte of a tag number is the fourth of the eight leading bytes, five before the payload.
    ASSERT_EQ(full[vert_payload - 5], 0xD0);  // low byte of tag number 2000
    ASSERT_EQ(full[proj_payload - 5], 0xB8);  // low byte of tag number 3000
    const std::string eof = "Error while reading header, premature EOF\n";
    // Every length from the bare magic tag up to one byte short of the whole header is tried, so
    // each tag is cut at each of its bytes.
    for (std::size_t n = 8; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        const Opened o = open_bytes({full.begin(), full.begin() + static_cast<long>(n)});
        EXPECT_FALSE(o.ok);
        // When only the value of tag 2000 or 3000 is cut off, the field still has its default of
        // -1 and is judged with it. The vertical system is merely reported and the end is met at
        // the next tag, while the projection ends the open at once, with no message about the end
        // of the file.
        if (n >= vert_payload && n < vert_payload + 4)
            EXPECT_EQ(o.out, "Error: bad vertical coordinate system: -1\n" + eof);
        else if (n >= proj_payload && n < proj_payload + 4)
            EXPECT_EQ(o.out, "Error while reading header, bad projection (-1)\n");
        else
            EXPECT_EQ(o.out, eof);
    }
    // The whole header without its reserved bytes opens.
    EXPECT_TRUE(open_bytes(full).ok);
}

TEST_F(HeaderRead, HeadersOutsideTheLimitsAreRefused) {
    const std::string e = "Error while reading header, ";
    auto one = [](std::int32_t tag, std::int32_t value) {
        return TagBuilder().int_tag(tag, value).bytes();
    };
    // Both tags concern variable 1, which the valid header counts among its two, so its level
    // limits are enforced.
    auto levels = [](int nl, int lowlev) {
        return TagBuilder().index_int_tag(1007, 1, nl).index_int_tag(1008, 1, lowlev).bytes();
    };
    // Levels are judged as LowLev plus Nl: 60 and 50 make 110. A negative LowLev does not lower
    // the sum, so 101 levels with LowLev -5 are reported as 101, not 96. List tags must be as long
    // as their count says: three floats need 4 + 3 * 4 = 16 bytes.
    struct Case {
        std::vector<std::uint8_t> extra;
        std::string out;
    } cases[] = {
        {one(1002, 31), e + "too many variables: 31 (30 is maximum)\n"},
        {one(1002, -1), e + "negative number of variables: -1\n"},
        {one(1001, 401), e + "too many time steps: 401 (400 is maximum)\n"},
        {one(1001, -2), e + "negative number of time steps: -2\n"},
        {one(1004, 201), e + "too many rows: 201 (200 is maximum)\n"},
        {one(1004, -1), e + "negative number of rows: -1\n"},
        {one(1005, 201), e + "too many columns: 201 (200 is maximum)\n"},
        {one(1005, -3), e + "negative number of columns: -3\n"},
        {levels(-1, 0), e + "negative number of levels for variable 1: -1\n"},
        {levels(60, 50), e + "too many levels for variable 1: 110 (100 is maximum)\n"},
        {levels(101, -5), e + "too many levels for variable 1: 101 (100 is maximum)\n"},
        {TagBuilder().int_tag(1006, 101).bytes(),
         e + "too many levels for variable 0: 101 (100 is maximum)\n"},
        {TagBuilder().name(30, "X").bytes(),
         e + "bad variable index in tag 1003: 30 (0 to 29 allowed)\n"},
        {TagBuilder().units(-1, "X").bytes(),
         e + "bad variable index in tag 1015: -1 (0 to 29 allowed)\n"},
        {TagBuilder().index_int_tag(1007, 30, 1).bytes(),
         e + "bad variable index in tag 1007: 30 (0 to 29 allowed)\n"},
        {TagBuilder().index_int_tag(1008, -1, 1).bytes(),
         e + "bad variable index in tag 1008: -1 (0 to 29 allowed)\n"},
        {TagBuilder().index_int_tag(1010, 400, 1).bytes(),
         e + "bad time step index in tag 1010: 400 (0 to 399 allowed)\n"},
        {TagBuilder().index_int_tag(1011, -1, 1).bytes(),
         e + "bad time step index in tag 1011: -1 (0 to 399 allowed)\n"},
        {TagBuilder().index_float_tag(1012, 30, 1).bytes(),
         e + "bad variable index in tag 1012: 30 (0 to 29 allowed)\n"},
        {TagBuilder().index_float_tag(1013, INT_MIN, 1).bytes(),
         e + "bad variable index in tag 1013: -2147483648 (0 to 29 allowed)\n"},
        {TagBuilder().index_float_tag(2003, 101, 1).bytes(),
         e + "bad level index in tag 2003: 101 (0 to 100 allowed)\n"},
        {TagBuilder().float_list(2100, std::vector<float>(102, 1.0f)).bytes(),
         e + "bad count in tag 2100: 102 (0 to 101 allowed)\n"},
        {TagBuilder().float_list(3100, std::vector<float>(101, 1.0f)).bytes(),
         e + "bad count in tag 3100: 101 (0 to 100 allowed)\n"},
        {TagBuilder().raw_tag(3100, 4, ByteBuilder().i32(-1)).bytes(),
         e + "bad count in tag 3100: -1 (0 to 100 allowed)\n"},
        {TagBuilder().raw_tag(2100, 20, ByteBuilder().i32(3).zeros(16)).bytes(),
         e + "bad length for tag 2100: 20 (16 expected)\n"},
        {TagBuilder().raw_tag(1001, 8, ByteBuilder().i32(1).i32(1)).bytes(),
         e + "bad length for tag 1001: 8 (4 expected)\n"},
        {TagBuilder().raw_tag(1011, 12, ByteBuilder().i32(0).i32(1).i32(2)).bytes(),
         e + "bad length for tag 1011: 12 (8 expected)\n"},
        {TagBuilder().raw_tag(1003, 10, ByteBuilder().i32(0).zeros(6)).bytes(),
         e + "bad length for tag 1003: 10 (14 expected)\n"},
        {TagBuilder().raw_tag(1000, 9, ByteBuilder().zeros(9)).bytes(),
         e + "bad length for tag 1000: 9 (10 expected)\n"},
        {TagBuilder().raw_tag(3005, 8, ByteBuilder().zeros(8)).bytes(),
         e + "bad length for tag 3005: 8 (4 expected)\n"},
        {TagBuilder().raw_tag(4000, -8, ByteBuilder()).bytes(),
         e + "negative length for tag 4000: -8\n"},
        {TagBuilder().raw_tag(9999, -16, ByteBuilder()).bytes(),
         e + "negative length for tag 9999: -16\n"},
        {TagBuilder().end_tag(INT_MAX).bytes(), ""},  // message checked below
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        const Opened o = open_bytes(valid_with(c.extra));
        EXPECT_FALSE(o.ok);
        // The offset message ends in a number that depends on the header's size, so that case has
        // an empty text in the table and is checked by its beginning only.
        if (!c.out.empty())
            EXPECT_EQ(o.out, c.out);
        else
            EXPECT_EQ(o.out.rfind(e + "grid area offset too large: ", 0), 0u) << o.out;
    }
}

TEST_F(HeaderRead, HeadersInvalidOnlyForValidationStillOpen) {
    qgdstruct r = atmora_test::small_record(2, 2, 1, 3, 1);
    // Each of the changes from here on, together with the single row above, breaks one rule of
    // validation and yields one line in the output. Date and time of step 1 are both set equal to
    // step 0, since a change in either could make it later.
    r.VarName[1][0] = '\0';
    r.DateStamp[1] = r.DateStamp[0];
    r.TimeStamp[1] = r.TimeStamp[0];
    r.CompressMode = 3;
    r.LowLev[0] = -1;
    const Opened o = open_bytes(atmora_test::tagged_header(r, 0));
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.out,
              "Missing variable name: VarName[1]=\"\"\n"
              "Timestamp for step 1 must be later than step 0\n"
              "Too few rows: 1 (2 is minimum)\n"
              "Low level cannot be negative for var V1: -1\n"
              "Bad CompressMode: 3 (must be 1, 2 or 4)\n");
    // The mode is kept as it was read and not corrected, so such a record opens and it is left to
    // the grid reads to refuse it.
    EXPECT_EQ(o.rec.CompressMode, 3);
}

TEST_F(HeaderRead, OpenResetsTheCallersRecord) {
    const std::string a = dir_.path("a.qgd");
    const std::string b = dir_.path("b.qgd");
    atmora_test::write_file(a, atmora_test::tagged_file(atmora_test::small_record(2, 3, 4, 4, 2)));
    atmora_test::write_file(b, TagBuilder().magic().end_tag(0).bytes());
    qgdstruct r;
    qgdInitStruct(&r);
    ASSERT_NE(qgdOpenFile(a.c_str(), &r), nullptr);
    // The next open overwrites the handle without knowing of this one, so it has to be closed
    // first.
    close(r.FileHandle);
    // A field that no tag of the second file sets. It must be back at its default after the open.
    r.QuarvoGrid[3][3] = 5;
    captured([&] { ASSERT_EQ(qgdOpenFile(b.c_str(), &r), &r); });

    qgdstruct expect;
    qgdInitStruct(&expect);
    expect.FileHandle = r.FileHandle;
    expect.AccessMode = 'r';
    expect.GridAreaStart = 16;
    // The comparison covers the whole record, so any field left over from the first file fails it.
    // Only handle, access mode and grid area start may differ from a freshly initialised record.
    EXPECT_EQ(0, std::memcmp(&r, &expect, sizeof r));
    close(r.FileHandle);
}

TEST_F(HeaderRead, MissingFileLeavesTheRecordUntouched) {
    qgdstruct r;
    qgdInitStruct(&r);
    r.NumVars = 3;
    // A made-up handle: a failing open must neither reset nor replace it when the file cannot be
    // opened at all. A file that opens but has a bad header is different and leaves -1.
    r.FileHandle = 42;
    qgdstruct before = r;
    const std::string out = captured([&] {
        EXPECT_EQ(qgdOpenFile(dir_.path("absent.qgd").c_str(), &r), nullptr);
        EXPECT_EQ(qgdOpenFile(dir_.path("absent.qgd").c_str(), nullptr), nullptr);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(0, std::memcmp(&r, &before, sizeof r));
}

TEST_F(HeaderRead, NewRecordOnSuccess) {
    const std::string path = dir_.path("n.qgd");
    atmora_test::write_file(path,
                            atmora_test::tagged_file(atmora_test::small_record(1, 1, 2, 2, 1)));
    // Without a record from the caller the reader returns one of its own, which the caller has to
    // release.
    qgdstruct *r = qgdOpenFile(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->NumVars, 1);
    EXPECT_EQ(r->AccessMode, 'r');
    // The descriptor is closed first because its number is read from the record that the next call
    // frees.
    close(r->FileHandle);
    qgdFreeStruct(r);
}

// Counts the directory entries, which include "." and ".." and the descriptor that opendir itself
// uses. The surplus is the same in each call, so only differences between two counts mean
// anything. Gives -1 where the directory is not available.
int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

TEST_F(HeaderRead, ThousandFailingOpensLeakNoDescriptor) {
    // One file for each way to fail: an unknown first word, an end right after the magic, a value
    // over its limit, a bad projection and a legacy file that is cut short. They give up at
    // different points of the open, and each point has to release the descriptor.
    const std::vector<std::vector<std::uint8_t>> bad = {
        ByteBuilder().u32(0x12345678).i32(0).bytes(),
        TagBuilder().magic().bytes(),
        valid_with(TagBuilder().int_tag(1002, 31).bytes()),
        TagBuilder().magic().int_tag(3000, 9).bytes(),
        ByteBuilder().u32(0x80808081).i32(1).bytes(),
    };
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < bad.size(); ++i) {
        paths.push_back(dir_.path("bad" + std::to_string(i)));
        atmora_test::write_file(paths.back(), bad[i]);
    }
    qgdstruct r;
    qgdInitStruct(&r);
    // Different starting values, so the final comparison cannot succeed by accident if the
    // counting never ran.
    int before = -1, after = -2;
    captured([&] {  // counted inside, the capture holds descriptors of its own
        before = open_descriptors();
        for (int i = 0; i < 1000; ++i) {
            const char *p = paths[static_cast<std::size_t>(i) % paths.size()].c_str();
            // Odd rounds pass a record and even ones pass null. As there are five files, an odd
            // number, every file meets both forms, 100 times each.
            EXPECT_EQ(qgdOpenFile(p, i % 2 ? &r : nullptr), nullptr);
        }
        after = open_descriptors();
    });
    // Rules out the -1 that the count gives on failure, which would otherwise compare equal on
    // both sides.
    ASSERT_GT(before, 0);
    EXPECT_EQ(after, before);
    EXPECT_EQ(r.FileHandle, -1);
    EXPECT_EQ(r.AccessMode, 0);
}

}  // namespace
