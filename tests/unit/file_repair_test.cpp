// qgdRepairFile on files built to show each case; the crash-point tests
// repair the files that real crashes leave.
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

using Bytes = std::vector<std::uint8_t>;
using atmora_test::captured;
using atmora_test::read_file;
using atmora_test::TempDir;
using atmora_test::write_file;

// Makes small grid files through the library, edits their bytes into the states an interrupted
// header rewrite can leave, and runs qgdRepairFile on them. A rewrite under way shows as a 1 in
// byte 7, and its rescue copy lies at the end of the file. The tests cover three outcomes: a sound
// file is left alone, a file with a usable or leftover copy is mended, and one that cannot be
// mended is refused with a message. The file is read back and compared byte by byte, so a repair
// that changes too much fails as well.
std::string grid_file(const TempDir &dir, bool with_grids = true) {
    const std::string path = dir.path(with_grids ? "f.qgd" : "empty.qgd");
    qgdstruct r = atmora_test::small_record(2, 1, 3, 4, 2);
    EXPECT_EQ(qgdCreateFile(path.c_str(), &r), 1);
    // The grid has 24 values, and those after the first three are zero.
    const float g[3 * 4 * 2] = {1, 2, 3};
    if (with_grids) {
        EXPECT_EQ(qgdWriteGrid(&r, 1, 0, g), 1);
    }
    EXPECT_EQ(qgdCloseFile(&r), 1);
    return path;
}

TEST(RepairFile, AWholeFileIsLeftAsItIs) {
    TempDir dir;
    const std::string path = grid_file(dir);
    const Bytes before = read_file(path);
    // Both start at values the call has to change: success sets ok to 1, and an untouched file
    // sets repaired to 0.
    int repaired = -1, ok = 0;
    EXPECT_EQ(captured([&] { ok = qgdRepairFile(path.c_str(), &repaired); }), "");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(repaired, 0);
    EXPECT_TRUE(read_file(path) == before);
    // The repaired flag is optional and may be null.
    EXPECT_EQ(qgdRepairFile(path.c_str(), nullptr), 1);
}

// The rescue copy a guarded rewrite puts past the grids: the header image,
// its size and "QGDR".
Bytes rescue_of(const Bytes &file, std::size_t header_bytes) {
    // The image comes from a file whose byte 7 is unguarded, so putting it back also clears the
    // guard. With the 4-byte size and the 4-byte mark, the copy is 8 bytes longer than the header.
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header_bytes));
    const Bytes trailer = atmora_test::ByteBuilder()
                              .i32(static_cast<std::int32_t>(header_bytes))
                              .u32(0x51474452)
                              .bytes();
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

Bytes joined(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Guarded, its body half overwritten.
Bytes torn(const Bytes &whole, std::size_t header_bytes) {
    Bytes out = whole;
    // The first eight bytes survive apart from the guard in byte 7, so the file can still be told
    // for a grid file. From byte 8 to the middle of the header the contents are lost.
    out[7] = 1;
    for (std::size_t k = 8; k < header_bytes / 2; ++k) out[k] = 0xAB;
    return out;
}

TEST(RepairFile, ACutShortRewriteGetsItsHeaderBackAndACopyLeftBehindGoes) {
    TempDir dir;
    const Bytes whole = read_file(grid_file(dir));
    // Without grids, the file ends at its header and the copy lies in the reserved space.
    const Bytes empty = read_file(grid_file(dir, false));
    const auto header = static_cast<std::size_t>(atmora_test::tagged_header_size(1, 2));
    // The cases without grids rely on this: the rescue copy appended to such a file must begin
    // right where the header ends.
    ASSERT_EQ(empty.size(), header);
    // Each file gets a copy of its own header, as a copy counts as left behind only when it
    // matches the header in front.
    const Bytes rescue = rescue_of(whole, header), empty_rescue = rescue_of(empty, header);
    struct Case {
        const char *what;
        Bytes bytes, mended;
    };
    // In the first two cases the header is put back and the copy removed; in the last two the
    // header is sound and the copy just goes. Either way the file ends up as it was before the
    // rewrite, its length included.
    const Case cases[] = {
        {"cut short", joined(torn(whole, header), rescue), whole},
        {"cut short before any grid", joined(torn(empty, header), empty_rescue), empty},
        {"copy left behind", joined(whole, rescue), whole},
        {"copy left behind before any grid", joined(empty, empty_rescue), empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("cut.qgd");
        write_file(path, c.bytes);
        int repaired = -1, ok = 0;
        EXPECT_EQ(captured([&] { ok = qgdRepairFile(path.c_str(), &repaired); }), "");
        EXPECT_EQ(ok, 1);
        // Removing a leftover copy counts as a repair, just as restoring a header does.
        EXPECT_EQ(repaired, 1);
        EXPECT_TRUE(read_file(path) == c.mended);
    }
    // A copy of another header is none of its business.
    Bytes other = rescue;
    // One flipped bit makes the copy differ from the header. As the file is not guarded, nothing
    // needs restoring and the trailing bytes stay, with success returned and repaired at 0.
    other[20] ^= 1;
    const std::string path = dir.path("other.qgd");
    write_file(path, joined(whole, other));
    int repaired = -1;
    EXPECT_EQ(qgdRepairFile(path.c_str(), &repaired), 1);
    EXPECT_EQ(repaired, 0);
    EXPECT_TRUE(read_file(path) == joined(whole, other));
}

// A file it cannot mend is refused with one line and left as it was.
TEST(RepairFile, WhatCannotBeMendedIsRefusedAndLeftAlone) {
    TempDir dir;
    const Bytes whole = read_file(grid_file(dir));
    const Bytes rescue =
        rescue_of(whole, static_cast<std::size_t>(atmora_test::tagged_header_size(1, 2)));
    Bytes guarded = whole;  // cut short, but with no copy to put back
    guarded[7] = 1;
    Bytes other_length = whole;
    // Byte 7 is where the guard sits, but 4 is not the guard value, so the file is refused as no
    // grid file and not treated as cut short.
    other_length[7] = 4;
    struct Case {
        const char *what;
        Bytes bytes;
        const char *why;
    };
    // In the last case the copy loses its first 8 bytes but keeps its size and mark, so finding
    // the mark at the end is not enough: the whole image has to be there.
    const Case cases[] = {
        {"empty", {}, "is no tagged grid file"},
        {"text",
         {'n', 'o', 't', ' ', 'a', ' ', 'g', 'r', 'i', 'd', ' ', 'f', 'i', 'l', 'e'},
         "is no tagged grid file"},
        {"magic with another length", other_length, "is no tagged grid file"},
        {"cut short, no copy", guarded,
         "was cut short in a header rewrite and holds no whole copy to put back"},
        {"cut short, its copy cut", joined(guarded, Bytes(rescue.begin() + 8, rescue.end())),
         "was cut short in a header rewrite and holds no whole copy to put back"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("bad.qgd");
        write_file(path, c.bytes);
        // ok starts at 1 and repaired at -1, so a refusal has to set both to 0.
        int repaired = -1, ok = 1;
        EXPECT_EQ(captured([&] { ok = qgdRepairFile(path.c_str(), &repaired); }),
                  "Error in qgdRepairFile: " + path + " " + c.why + "\n");
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(repaired, 0);
        EXPECT_TRUE(read_file(path) == c.bytes);
    }
    int ok = 1;
    const std::string missing = dir.path("missing.qgd");
    // A file that cannot be opened is reported with the system's reason, and the null flag is
    // accepted on this path too.
    EXPECT_EQ(captured([&] { ok = qgdRepairFile(missing.c_str(), nullptr); }),
              "Error in qgdRepairFile: cannot open " + missing + ": No such file or directory\n");
    EXPECT_EQ(ok, 0);
    // Without a path there is no file name to put into the message.
    EXPECT_EQ(captured([&] { ok = qgdRepairFile(nullptr, nullptr); }),
              "Error in qgdRepairFile: no path\n");
    EXPECT_EQ(ok, 0);
}

}  // namespace
