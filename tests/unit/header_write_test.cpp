// The tagged header as written: at creation with the reserved space, and
// rewritten in place on close with the end tag absorbing the difference.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"
#include "write_test_support.h"

namespace {

using atmora_test::be32_at;
using atmora_test::captured;
using atmora_test::read_file;
using atmora_test::small_record;
using atmora_test::tagged_header;
using atmora_test::TempDir;

TEST(HeaderFirstWrite, BeginsWithMagicAndVersionWhateverTheRecordsVersion) {
    TempDir dir;
    qgdstruct r = small_record(3, 2, 4, 5, 2);
    std::strcpy(r.FileVersion, "5.0");
    const std::string path = dir.path("a.qgd");
    int ok = 0;
    EXPECT_EQ(captured([&] { ok = qgdCreateFile(path.c_str(), &r); }), "");
    ASSERT_EQ(ok, 1);
    const std::vector<std::uint8_t> b = read_file(path);
    const std::vector<std::uint8_t> expected = {
        0x51, 0x47, 0x44, 0x0A, 0x00, 0x00, 0x00, 0x00,  // magic
        0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x0A,  // version tag
        0x34, 0x2E, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x03, 0xE9, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03,  // NumTimes 3
    };
    ASSERT_GE(b.size(), expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 38), expected);
    EXPECT_STREQ(r.FileVersion, "5.0");  // the record is not rewritten
    EXPECT_EQ(qgdCloseFile(&r), 1);
}

TEST(HeaderFirstWrite, LaysOutEveryTagAndReservesTenThousandBytes) {
    struct Case {
        int numvars, numtimes, nr, nc, nl, mode;
        int header_bytes, grid_area;
    };
    const Case cases[] = {
        {1, 1, 2, 2, 1, 1, 1096, 11096},
        {2, 3, 4, 5, 3, 2, 946 + 236 + 96, 10946 + 236 + 96},
        {30, 400, 3, 2, 5, 4, 17286, 27286},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.numvars << " vars, " << c.numtimes << " steps");
        TempDir dir;
        const std::string path = dir.path("h.qgd");
        qgdstruct r = small_record(c.numtimes, c.numvars, c.nr, c.nc, c.nl, c.mode);
        r.Units[0][0] = 'K';  // bytes after the terminator travel too
        r.Units[0][15] = 'z';
        int ok = 0;
        EXPECT_EQ(captured([&] { ok = qgdCreateFile(path.c_str(), &r); }), "");
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(r.AccessMode, 'w');
        EXPECT_EQ(r.GridAreaStart, c.grid_area);
        EXPECT_EQ(r.FilePos, c.grid_area);
        EXPECT_EQ(lseek(r.FileHandle, 0, SEEK_CUR), c.grid_area);
        const int grid = 8 * c.nl + c.nr * c.nc * c.nl * c.mode;
        for (int i = 0; i < c.numvars; ++i) EXPECT_EQ(r.GridBytes[i], grid);
        EXPECT_EQ(r.StepBytes, grid * c.numvars);

        // Right after creation the file holds the header only; the reserved
        // bytes are not written.
        const std::vector<std::uint8_t> b = read_file(path);
        ASSERT_EQ(b.size(), static_cast<std::size_t>(c.header_bytes));
        EXPECT_EQ(be32_at(b, b.size() - 8), 9999u);
        EXPECT_EQ(be32_at(b, b.size() - 4), 10000u);
        EXPECT_EQ(b, tagged_header(r, 10000));
        EXPECT_EQ(qgdCloseFile(&r), 1);
    }
}

TEST(HeaderFirstWrite, RangesOfAFreshRecordAreWrittenAsNoValueKnown) {
    TempDir dir;
    const std::string path = dir.path("r.qgd");
    qgdstruct r = small_record(1, 1, 2, 2, 1);
    ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
    const std::vector<std::uint8_t> b = read_file(path);
    // 1012 and 1013 for variable 0 follow magic, version, 1001, 1002,
    // 1003, 1015, 1010, 1011, 1004, 1005, 1007 and 1008.
    const std::size_t at = 8 + 18 + 12 + 12 + 22 + 32 + 16 + 16 + 12 + 12 + 16 + 16;
    EXPECT_EQ(be32_at(b, at), 1012u);
    EXPECT_EQ(be32_at(b, at + 12), atmora_test::float_bits(1.0e35f));
    EXPECT_EQ(be32_at(b, at + 16), 1013u);
    EXPECT_EQ(be32_at(b, at + 28), atmora_test::float_bits(-1.0e35f));
    EXPECT_EQ(qgdCloseFile(&r), 1);
}

// A record used for another file before starts its new file from scratch:
// whatever grid area it holds, the header gets the reserved space of a new
// file, and a grid written then lands behind it.
TEST(HeaderFirstWrite, ARecordUsedBeforeCreatesAFileFromScratch) {
    struct Case {
        const char *what;
        int numtimes;
        void (*use)(qgdstruct *, const std::string &dir);
    };
    const Case cases[] = {
        {"grid area of 2000 left behind", 1,
         [](qgdstruct *r, const std::string &) { r->GridAreaStart = 2000; }},
        {"grid area too small for the header", 1,
         [](qgdstruct *r, const std::string &) { r->GridAreaStart = 1095; }},
        {"closed file of 1 step, now 400 steps", 400,
         [](qgdstruct *r, const std::string &dir) {
             const int steps = r->NumTimes;
             r->NumTimes = 1;
             ASSERT_EQ(qgdCreateFile((dir + "/earlier.qgd").c_str(), r), 1);
             ASSERT_EQ(qgdCloseFile(r), 1);
             r->NumTimes = steps;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path("s.qgd");
        qgdstruct r = small_record(c.numtimes, 1, 2, 2, 1);
        c.use(&r, dir.root());
        int ok = -1;
        EXPECT_EQ(captured([&] { ok = qgdCreateFile(path.c_str(), &r); }), "");
        ASSERT_EQ(ok, 1);
        const int header = 1096 + 32 * (c.numtimes - 1);
        EXPECT_EQ(r.AccessMode, 'w');
        EXPECT_EQ(r.GridAreaStart, header + 10000);
        EXPECT_EQ(r.FilePos, header + 10000);
        EXPECT_EQ(read_file(path), tagged_header(r, 10000));
        const float data[4] = {1, 2, 3, 4};
        const int last = c.numtimes - 1;
        ASSERT_EQ(qgdWriteGrid(&r, last, 0, data), 1);
        EXPECT_EQ(qgdCloseFile(&r), 1);
        EXPECT_EQ(read_file(path).size(),
                  static_cast<std::size_t>(header + 10000) + 12 * c.numtimes);

        float ga[1], gb[1], min, max;
        unsigned char codes[4];
        qgdCompressGrid(2, 2, 1, 1, data, codes, ga, gb, &min, &max);
        qgdstruct in;
        ASSERT_EQ(qgdOpenFile(path.c_str(), &in), &in);
        EXPECT_EQ(in.GridAreaStart, header + 10000);
        float rga[1], rgb[1];
        unsigned char rcodes[4];
        ASSERT_EQ(qgdReadCompressedGrid(&in, last, 0, rga, rgb, rcodes), 1);
        EXPECT_EQ(rga[0], ga[0]);
        EXPECT_EQ(rgb[0], gb[0]);
        EXPECT_EQ(std::memcmp(rcodes, codes, 4), 0);
        EXPECT_EQ(qgdCloseFile(&in), 1);
    }
}

TEST(HeaderRewrite, CloseWithoutGridsRewritesTheSameHeader) {
    TempDir dir;
    const std::string path = dir.path("c.qgd");
    qgdstruct r = small_record(1, 1, 2, 2, 1);
    ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
    const std::vector<std::uint8_t> before = read_file(path);
    int ok = 0;
    EXPECT_EQ(captured([&] { ok = qgdCloseFile(&r); }), "");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(before.size(), 1096u);
    EXPECT_EQ(r.GridAreaStart, 11096);
    EXPECT_EQ(r.FilePos, 11096);
}

// The header grows into the reserved space by the given numbers of
// variables and steps; the grid area stays where creation put it.
TEST(HeaderRewrite, GrowthUpToTheFreeSpaceFitsAndBeyondItLeavesTheFileAlone) {
    struct Case {
        int more_vars, more_steps;
        bool fits;
        std::uint32_t end_length;
    };
    const Case cases[] = {
        {0, 10, true, 10000 - 320},
        {8, 283, true, 0},  // 8 * 118 + 283 * 32 = 10000
        {0, 313, false, 0},
        {11, 272, false, 0},  // 2 bytes too many
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "+" << c.more_vars << " vars, +" << c.more_steps << " steps");
        TempDir dir;
        const std::string path = dir.path("g.qgd");
        qgdstruct r = small_record(1 + c.more_steps, 1 + c.more_vars, 3, 4, 2);
        r.NumTimes = 1;
        r.NumVars = 1;
        ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
        // Variables come only into a file that holds no grid yet: the grids
        // of one that does keep their layout.
        const bool with_grid = c.more_vars == 0;
        std::vector<float> data(3 * 4 * 2);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = 0.5f * static_cast<float>(i);
        if (with_grid) {
            ASSERT_EQ(qgdWriteGrid(&r, 0, 0, data.data()), 1);
        }
        const std::vector<std::uint8_t> before = read_file(path);
        ASSERT_EQ(before.size(), with_grid ? 11096u + 8 * 2 + 24 : 1096u);

        r.NumTimes += c.more_steps;
        r.NumVars += c.more_vars;
        int ok = 0;
        const std::string out = captured([&] { ok = qgdCloseFile(&r); });
        EXPECT_EQ(r.AccessMode, 0);
        EXPECT_EQ(r.FileHandle, -1);
        EXPECT_EQ(r.GridAreaStart, 11096);
        const std::vector<std::uint8_t> after = read_file(path);
        if (!c.fits) {
            EXPECT_EQ(out, "Error: out of header space!\n");
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(out, "");
        EXPECT_EQ(ok, 1);
        const std::size_t size = 1096 + 118 * c.more_vars + 32 * c.more_steps;
        ASSERT_EQ(after.size(), with_grid ? before.size() : size);
        const std::vector<std::uint8_t> header = tagged_header(r, c.end_length);
        ASSERT_EQ(header.size(), size);
        EXPECT_EQ(std::vector<std::uint8_t>(after.begin(), after.begin() + size), header);
        EXPECT_EQ(be32_at(after, size - 4), c.end_length);
        EXPECT_EQ(size + c.end_length, 11096u);
        // Nothing between the header and the grid area, nor the grid, moved.
        EXPECT_TRUE(std::equal(after.begin() + size, after.end(), before.begin() + size));
    }
}

TEST(HeaderRewrite, ReopenedFileSeesTheGrownHeaderAndTheSameGrid) {
    TempDir dir;
    const std::string path = dir.path("o.qgd");
    qgdstruct r = small_record(15, 1, 2, 3, 1);
    r.NumTimes = 5;
    ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
    const float data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(qgdWriteGrid(&r, 4, 0, data), 1);
    r.NumTimes = 15;
    ASSERT_EQ(qgdCloseFile(&r), 1);

    qgdstruct in;
    ASSERT_EQ(qgdOpenFile(path.c_str(), &in), &in);
    EXPECT_EQ(in.NumTimes, 15);
    EXPECT_EQ(in.GridAreaStart, 11096 + 4 * 32);
    EXPECT_EQ(in.TimeStamp[14], r.TimeStamp[14]);
    EXPECT_EQ(in.MinVal[0], 1.0f);
    EXPECT_EQ(in.MaxVal[0], 6.0f);
    float back[6];
    ASSERT_EQ(qgdReadGrid(&in, 4, 0, back), 1);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], data[i], 5.0 / 254) << i;
    EXPECT_EQ(qgdCloseFile(&in), 1);
}

// A record the writer refuses is refused before the path is touched: a file
// that was not there is not made, one that was keeps every byte. The record
// holds no file afterwards, so it takes no grid and has nothing to close.
TEST(HeaderWriteRefusal, RecordsTheWriterMustNotWriteLeaveThePathAlone) {
    struct Case {
        const char *what;
        void (*spoil)(qgdstruct *);
        const char *message;
    };
    const Case cases[] = {
        {"projection never set", [](qgdstruct *r) { r->Projection = -1; },
         "Projection = -1, must be in 0..4\n"},
        {"legacy record", [](qgdstruct *r) { r->FileFormat = static_cast<int>(0x80808081u); },
         "Error: qgd library can't write cgrid format files.\n"},
        {"too many rows", [](qgdstruct *r) { r->Nr = 201; },
         "Too many rows: 201 (200 is maximum)\n"},
        {"compression mode 3", [](qgdstruct *r) { r->CompressMode = 3; },
         "Bad CompressMode: 3 (must be 1, 2 or 4)\n"},
        {"two faults, reported in order",
         [](qgdstruct *r) {
             r->Nc = 1;
             r->Projection = 9;
         },
         "Too few columns: 1 (2 is minimum)\nProjection = 9, must be in 0..4\n"},
    };
    for (const Case &c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (existing ? ", over a file" : ""));
            TempDir dir;
            const std::string path = dir.path("x.qgd");
            std::vector<std::uint8_t> before;
            if (existing) {
                qgdstruct first = small_record(2, 2, 3, 3, 1);
                ASSERT_EQ(qgdCreateFile(path.c_str(), &first), 1);
                const float data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
                ASSERT_EQ(qgdWriteGrid(&first, 1, 1, data), 1);
                ASSERT_EQ(qgdCloseFile(&first), 1);
                before = read_file(path);
            }
            qgdstruct r = small_record(2, 2, 3, 3, 1);
            c.spoil(&r);
            int ok = 1;
            EXPECT_EQ(captured([&] { ok = qgdCreateFile(path.c_str(), &r); }), c.message);
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(r.AccessMode, 0);
            EXPECT_EQ(r.FileHandle, -1);
            EXPECT_EQ(r.GridAreaStart, 0);
            struct stat st;
            EXPECT_EQ(stat(path.c_str(), &st) == 0, existing);
            if (existing) {
                EXPECT_EQ(read_file(path), before);
            }
            const float data[9] = {};
            EXPECT_EQ(captured([&] { ok = qgdWriteGrid(&r, 0, 0, data); }),
                      "Error in qgdWriteGrid: file opened for reading, not writing.\n");
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(captured([&] { ok = qgdCloseFile(&r); }),
                      "Error in qgdCloseFile: bad qgdstruct argument\n");
            EXPECT_EQ(ok, 0);
        }
    }
}

TEST(HeaderWriteFailure, FullDeviceFailsCreationAndClose) {
    qgdstruct r = small_record(1, 1, 2, 2, 1);
    int ok = 1;
    const int descriptors = atmora_test::open_descriptor_count();
    EXPECT_EQ(captured([&] { ok = qgdCreateFile("/dev/full", &r); }),
              "Error: header write failed, disk full?\n");
    EXPECT_EQ(ok, 0);
    // A failed create keeps no descriptor: the record holds no file.
    EXPECT_EQ(atmora_test::open_descriptor_count(), descriptors);
    EXPECT_EQ(r.AccessMode, 0);
    EXPECT_EQ(r.FileHandle, -1);
    EXPECT_EQ(r.GridAreaStart, 0);
    EXPECT_EQ(r.FilePos, 0);
    EXPECT_EQ(captured([&] { ok = qgdCloseFile(&r); }),
              "Error in qgdCloseFile: bad qgdstruct argument\n");
    EXPECT_EQ(ok, 0);
}

// FilePos counts every tag whose number and length reached the file, with
// its payload: tag 1001 lies at 26..38, tag 2100 at 248..664. The failed
// create closes its file; a new create with the same record, without the
// limit, writes the header whole.
TEST(HeaderWriteFailure, ShortWriteAtCreationFailsAndALaterCreateCompletesIt) {
    struct Case {
        int limit, file_pos;
    };
    const Case cases[] = {{0, 0}, {26, 26}, {30, 26}, {34, 38}, {500, 664}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        TempDir dir;
        const std::string path = dir.path("short.qgd");
        qgdstruct r = small_record(1, 1, 2, 2, 1);
        int ok = 1;
        // The limit ends before the captured message leaves the stdio buffer.
        EXPECT_EQ(captured([&] {
                      atmora_test::FileSizeLimit limit(static_cast<rlim_t>(c.limit));
                      ok = qgdCreateFile(path.c_str(), &r);
                  }),
                  "Error: header write failed, disk full?\n");
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(r.GridAreaStart, 0);
        EXPECT_EQ(r.FilePos, c.file_pos);
        EXPECT_EQ(r.AccessMode, 0);
        EXPECT_EQ(r.FileHandle, -1);
        EXPECT_EQ(read_file(path).size(), static_cast<std::size_t>(c.limit));
        const float data[4] = {1, 2, 3, 4};
        EXPECT_EQ(captured([&] { ok = qgdWriteGrid(&r, 0, 0, data); }),
                  "Error in qgdWriteGrid: file opened for reading, not writing.\n");
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(captured([&] { ok = qgdCreateFile(path.c_str(), &r); }), "");
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(r.GridAreaStart, 11096);
        EXPECT_EQ(r.FilePos, 11096);
        EXPECT_EQ(read_file(path), tagged_header(r, 10000));
        EXPECT_EQ(qgdCloseFile(&r), 1);
    }
}

TEST(HeaderWriteFailure, RewriteOnAFullDiskFailsAndStillClosesTheFile) {
    struct Case {
        const char *what;
        bool dev_full;
    };
    for (const Case c : {Case{"write refused", true}, Case{"write cut short", false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path("w.qgd");
        qgdstruct r = small_record(15, 1, 2, 2, 1);
        r.NumTimes = 5;
        ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
        const std::vector<std::uint8_t> created = read_file(path);
        r.NumTimes = 15;  // the rewrite grows past the limit below
        const int fd = r.FileHandle;
        int ok = 1;
        std::string out;
        if (c.dev_full) {
            atmora_test::redirect_to_dev_full(fd);
            out = captured([&] { ok = qgdCloseFile(&r); });
        } else {
            atmora_test::FileSizeLimit limit(created.size() + 100);
            out = captured([&] { ok = qgdCloseFile(&r); });
        }
        EXPECT_EQ(out, "Error: header write failed, disk full?\n");
        EXPECT_EQ(ok, 0);
        // The space is asked for before anything is written: nothing of the
        // new header went out, and the header that was there is intact.
        EXPECT_EQ(r.FilePos, 0);
        EXPECT_EQ(r.AccessMode, 0);
        EXPECT_EQ(r.FileHandle, -1);
        EXPECT_FALSE(atmora_test::descriptor_is_open(fd));
        if (!c.dev_full) {
            EXPECT_EQ(read_file(path), created);
            qgdstruct back;
            ASSERT_NE(qgdOpenFile(path.c_str(), &back), nullptr);
            EXPECT_EQ(back.NumTimes, 5);
            qgdCloseFile(&back);
        }
    }
}

}  // namespace
