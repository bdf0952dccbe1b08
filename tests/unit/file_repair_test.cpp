// qgdRepairFile on files it must leave alone or refuse: what it mends is
// proven on the files real crashes leave (the crash-point tests).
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

std::string grid_file(const TempDir &dir) {
    const std::string path = dir.path("f.qgd");
    qgdstruct r = atmora_test::small_record(2, 1, 3, 4, 2);
    EXPECT_EQ(qgdCreateFile(path.c_str(), &r), 1);
    const float g[3 * 4 * 2] = {1, 2, 3};
    EXPECT_EQ(qgdWriteGrid(&r, 1, 0, g), 1);
    EXPECT_EQ(qgdCloseFile(&r), 1);
    return path;
}

TEST(RepairFile, AWholeFileIsLeftAsItIs) {
    TempDir dir;
    const std::string path = grid_file(dir);
    const Bytes before = read_file(path);
    int repaired = -1, ok = 0;
    EXPECT_EQ(captured([&] { ok = qgdRepairFile(path.c_str(), &repaired); }), "");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(repaired, 0);
    EXPECT_TRUE(read_file(path) == before);
    EXPECT_EQ(qgdRepairFile(path.c_str(), nullptr), 1);
}

// A file it cannot mend is refused with one line and left as it was.
TEST(RepairFile, WhatCannotBeMendedIsRefusedAndLeftAlone) {
    TempDir dir;
    const Bytes whole = read_file(grid_file(dir));
    Bytes guarded = whole;  // cut short, but with no copy to put back
    guarded[7] = 1;
    Bytes other_length = whole;
    other_length[7] = 4;
    struct Case {
        const char *what;
        Bytes bytes;
        const char *why;
    };
    const Case cases[] = {
        {"empty", {}, "is no tagged grid file"},
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'g', 'r', 'i', 'd', ' ', 'f', 'i', 'l', 'e'},
         "is no tagged grid file"},
        {"magic with another length", other_length, "is no tagged grid file"},
        {"cut short, no copy", guarded,
         "was cut short in a header rewrite and holds no whole copy to put back"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("bad.qgd");
        write_file(path, c.bytes);
        int repaired = -1, ok = 1;
        EXPECT_EQ(captured([&] { ok = qgdRepairFile(path.c_str(), &repaired); }),
                  "Error in qgdRepairFile: " + path + " " + c.why + "\n");
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(repaired, 0);
        EXPECT_TRUE(read_file(path) == c.bytes);
    }
    int ok = 1;
    const std::string missing = dir.path("missing.qgd");
    EXPECT_EQ(captured([&] { ok = qgdRepairFile(missing.c_str(), nullptr); }),
              "Error in qgdRepairFile: cannot open " + missing + ": No such file or directory\n");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(captured([&] { ok = qgdRepairFile(nullptr, nullptr); }),
              "Error in qgdRepairFile: no path\n");
    EXPECT_EQ(ok, 0);
}

}  // namespace
