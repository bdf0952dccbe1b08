// Reading grids of tagged files: the three compress modes, any order,
// bad arguments, truncated files and records the reader must refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using atmora_test::captured;
using atmora_test::TaggedGrid;

// Fixture run once for each compress mode in the Values list at the end of the suite. A test
// builds a source record, writes it as a tagged file, opens that file into rec_ and compares what
// the reader returns with the values computed from the same source.
class GridRead : public ::testing::TestWithParam<int> {
protected:
    // The destructor looks at FileHandle, so the record must be initialised even for a test that
    // fails before it opens anything.
    GridRead() { qgdInitStruct(&rec_); }
    // The body runs before the members are destroyed, so the descriptor is closed before dir_
    // goes.
    ~GridRead() override {
        if (rec_.FileHandle >= 0) close(rec_.FileHandle);
    }
    // Three steps of three variables with 2, 1 and 4 levels.
    static qgdstruct source(int mode) {
        // The uneven level counts give every variable its own grid size: 8 bytes per level plus 3
        // * 4 * levels * mode. In mode 1 that is 40, 20 and 80 bytes, so an offset computed from
        // the wrong variable lands on other data.
        qgdstruct r = atmora_test::small_record(3, 3, 3, 4, 2, mode);
        r.Nl[1] = 1;
        r.Nl[2] = 4;
        return r;
    }
    // Reuses one file name and overwrites rec_ without closing a handle it already holds, so a
    // test that opens twice must close the first one itself. The ASSERT leaves only this helper;
    // the test body goes on after it.
    void open_bytes(const std::vector<std::uint8_t> &bytes) {
        const std::string path = dir_.path("g.qgd");
        atmora_test::write_file(path, bytes);
        ASSERT_NE(qgdOpenFile(path.c_str(), &rec_), nullptr);
    }
    atmora_test::TempDir dir_;
    qgdstruct rec_;
};

TEST_P(GridRead, EveryGridDecodesInAnyOrder) {
    const int mode = GetParam();
    const qgdstruct src = source(mode);
    open_bytes(atmora_test::tagged_file(src));
    // Backwards, then forwards: each read stands on its own.
    std::vector<std::pair<int, int>> order;
    for (int t = 2; t >= 0; --t)
        for (int v = 2; v >= 0; --v) order.emplace_back(t, v);
    for (int t = 0; t < 3; ++t)
        for (int v = 0; v < 3; ++v) order.emplace_back(t, v);
    for (auto [t, v] : order) {
        SCOPED_TRACE(testing::Message() << "step " << t << " var " << v);
        const TaggedGrid g = atmora_test::sample_grid(src, t, v);
        // The expected floats are worked out from the source grid, not read back from the file, so
        // the comparison is independent of the reader.
        const std::vector<float> want = atmora_test::expected_values(g, 3, 4, mode);
        std::vector<float> data(want.size(), -1.0f);
        const std::string out =
            captured([&] { ASSERT_EQ(qgdReadGrid(&rec_, t, v, data.data()), 1); });
        EXPECT_EQ(out, "");
        // Values are compared by their bits, which is stricter than float equality: 0.0 and -0.0
        // would differ here.
        for (std::size_t p = 0; p < want.size(); ++p)
            ASSERT_EQ(atmora_test::float_bits(data[p]), atmora_test::float_bits(want[p])) << p;
    }
}

TEST_P(GridRead, CompressedGridArrivesInHostOrder) {
    const int mode = GetParam();
    const qgdstruct src = source(mode);
    open_bytes(atmora_test::tagged_file(src));
    const TaggedGrid g = atmora_test::sample_grid(src, 1, 2);
    const std::size_t n = g.codes.size();
    // Eight guard bytes follow the codes. Variable 2 has 3 * 4 * 4 = 48 codes, so mode 2 uses 96
    // bytes and byte 96 must still hold 0xEE afterwards.
    std::vector<unsigned char> buf(n * static_cast<std::size_t>(mode) + 8, 0xEE);
    float ga[4], gb[4];
    ASSERT_EQ(qgdReadCompressedGrid(&rec_, 1, 2, ga, gb, buf.data()), 1);
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(ga[l], g.ga[static_cast<std::size_t>(l)]);
        EXPECT_EQ(gb[l], g.gb[static_cast<std::size_t>(l)]);
    }
    // Each code is taken from the buffer as a native integer of mode bytes. memcpy is used because
    // the buffer is a plain byte array, and reading it through a wider pointer would break the
    // aliasing rules.
    for (std::size_t p = 0; p < n; ++p) {
        std::uint32_t c = 0;
        if (mode == 1) c = buf[p];
        if (mode == 2) {
            std::uint16_t s;
            std::memcpy(&s, &buf[2 * p], 2);
            c = s;
        }
        if (mode == 4) std::memcpy(&c, &buf[4 * p], 4);
        ASSERT_EQ(c, g.codes[p]) << p;
    }
    EXPECT_EQ(buf[n * static_cast<std::size_t>(mode)], 0xEE);  // nothing past the grid
}

TEST_P(GridRead, TruncatedLastGridFailsAndEarlierGridsStillRead) {
    const int mode = GetParam();
    const qgdstruct src = source(mode);
    std::vector<std::uint8_t> bytes = atmora_test::tagged_file(src);
    // Size of the grid of step 2, variable 2, the last one in the file: 80 bytes in mode 1 and 224
    // in mode 4. Each cut is shorter than this, so it damages no other grid.
    const std::size_t last_grid = 8 * 4 + 3 * 4 * 4 * static_cast<std::size_t>(mode);
    const std::string failed = "Error in qgdReadCompressedGrid: read failed, bad file?\n";
    // Cutting last_grid - 40 bytes leaves 40: the 32 bytes of ga and gb and 8 bytes of codes.
    // Cutting last_grid - 10 leaves 10, which end among the coefficients.
    for (std::size_t cut : {std::size_t{1}, last_grid - 40, last_grid - 10}) {
        SCOPED_TRACE(cut);  // inside the codes, and inside ga or gb
        std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - static_cast<long>(cut));
        // The previous round's descriptor must be closed here, since the next open replaces the
        // number stored in rec_.
        if (rec_.FileHandle >= 0) close(rec_.FileHandle);
        open_bytes(shorter);
        std::vector<float> data(48, -1.0f);
        std::string out = captured([&] { EXPECT_EQ(qgdReadGrid(&rec_, 2, 2, data.data()), 0); });
        EXPECT_EQ(out, failed);
        EXPECT_EQ(data[0], -1.0f);  // no expansion after a failed read
        // The failed read must not spoil the descriptor: the grid just before the damaged one and
        // one from the first step are still read through it.
        out = captured([&] {
            EXPECT_EQ(qgdReadGrid(&rec_, 2, 1, data.data()), 1);
            EXPECT_EQ(qgdReadGrid(&rec_, 0, 2, data.data()), 1);
        });
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GridRead, ::testing::Values(1, 2, 4));

// These tests use TEST_F, which supplies no parameter, so they must pass a mode to source()
// themselves and never call GetParam().
class GridReadArgs : public GridRead {};

TEST_F(GridReadArgs, BadIndicesAreReportedWithTheirNumber) {
    open_bytes(atmora_test::tagged_file(source(1)));
    std::vector<float> data(48, -1.0f);
    float ga[4], gb[4];
    unsigned char codes[48];
    // Steps and variables both run from 0 to 2. The row with step -1 and variable 9 fixes the
    // order of the checks: the step is judged first and is the only one reported.
    struct Case {
        int time, var;
        bool compressed;
        std::string out;
    } cases[] = {
        {3, 0, false, "Error in qgdReadGrid: bad timestep argument (3)\n"},
        {-1, 0, false, "Error in qgdReadGrid: bad timestep argument (-1)\n"},
        {-1, 9, false, "Error in qgdReadGrid: bad timestep argument (-1)\n"},
        {0, 3, false, "Error in qgdReadGrid: bad variable argument (3)\n"},
        {2, -1, false, "Error in qgdReadGrid: bad variable argument (-1)\n"},
        {3, 0, true, "Error in qgdReadCompressedGrid: bad timestep argument (3)\n"},
        {0, -1, true, "Error in qgdReadCompressedGrid: bad var argument (-1)\n"},
        {1, 3, true, "Error in qgdReadCompressedGrid: bad var argument (3)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        const std::string out = captured([&] {
            const int r = c.compressed ? qgdReadCompressedGrid(&rec_, c.time, c.var, ga, gb, codes)
                                       : qgdReadGrid(&rec_, c.time, c.var, data.data());
            EXPECT_EQ(r, 0);
        });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(data[0], -1.0f);
    }
}

TEST_F(GridReadArgs, RecordsWithoutASafeBufferSizeAreRefused) {
    open_bytes(atmora_test::tagged_file(source(2)));
    std::vector<float> data(48, -1.0f);
    struct Case {
        void (*change)(qgdstruct &);
        std::string out;
    } cases[] = {
        {[](qgdstruct &r) { r.CompressMode = 3; }, "Error in qgdReadGrid: bad CompressMode (3)\n"},
        {[](qgdstruct &r) { r.CompressMode = 0; }, "Error in qgdReadGrid: bad CompressMode (0)\n"},
        {[](qgdstruct &r) { r.Nl[0] = 101; },
         "Error in qgdReadGrid: bad number of levels for variable 0: 101\n"},
        {[](qgdstruct &r) { r.Nl[0] = -1; },
         "Error in qgdReadGrid: bad number of levels for variable 0: -1\n"},
        {[](qgdstruct &r) { r.Nr = 1000; },
         "Error in qgdReadGrid: bad grid size (1000 rows, 4 columns)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        // Each case damages its own copy, so rec_ stays valid for the next one. The copy shares
        // the descriptor, which only the fixture closes.
        qgdstruct r = rec_;
        c.change(r);
        const std::string out = captured([&] { EXPECT_EQ(qgdReadGrid(&r, 0, 0, data.data()), 0); });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(data[0], -1.0f);
    }
    // The compressed read fails on an unknown mode without transferring values.
    qgdstruct r = rec_;
    r.CompressMode = 3;
    float ga[2], gb[2];
    unsigned char codes[200];
    const std::string out =
        captured([&] { EXPECT_EQ(qgdReadCompressedGrid(&r, 0, 0, ga, gb, codes), 0); });
    EXPECT_EQ(out, "Error in qgdReadCompressedGrid: read failed, bad file?\n");
}

TEST_F(GridReadArgs, WriteOnlyDescriptorCannotBeRead) {
    const std::string path = dir_.path("w.qgd");
    atmora_test::write_file(path, atmora_test::tagged_file(source(1)));
    open_bytes(atmora_test::read_file(path));
    // The copy keeps the grid offsets of rec_, which fit w.qgd because both files hold the same
    // bytes. Only the descriptor differs, so the failure comes from the read itself.
    qgdstruct w = rec_;
    w.FileHandle = open(path.c_str(), O_WRONLY);
    ASSERT_GE(w.FileHandle, 0);
    std::vector<float> data(48);
    const std::string out = captured([&] { EXPECT_EQ(qgdReadGrid(&w, 0, 0, data.data()), 0); });
    EXPECT_EQ(out, "Error in qgdReadCompressedGrid: read failed, bad file?\n");
    close(w.FileHandle);
}

TEST_F(GridReadArgs, SameGridTwiceGivesTheSameValues) {
    open_bytes(atmora_test::tagged_file(source(1)));
    std::vector<float> a(48), b(48), other(48);
    ASSERT_EQ(qgdReadGrid(&rec_, 1, 0, a.data()), 1);
    // A read of another grid in between moves the file position, so the third read must find its
    // own place again.
    ASSERT_EQ(qgdReadGrid(&rec_, 2, 2, other.data()), 1);
    ASSERT_EQ(qgdReadGrid(&rec_, 1, 0, b.data()), 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
}

TEST_F(GridReadArgs, RecordWithoutLevelsReadsAnEmptyGrid) {
    qgdstruct src = atmora_test::small_record(1, 2, 2, 2, 1);
    // With no levels the grid takes 8 * 0 + 2 * 2 * 0 = 0 bytes, so variable 1 starts at the very
    // offset of variable 0 and must still decode.
    src.Nl[0] = 0;  // only validation objects to it
    open_bytes(atmora_test::tagged_file(src));
    float data[4] = {-1, -1, -1, -1};
    captured([&] { EXPECT_EQ(qgdReadGrid(&rec_, 0, 0, data), 1); });
    EXPECT_EQ(data[0], -1.0f);
    const std::vector<float> want =
        atmora_test::expected_values(atmora_test::sample_grid(src, 0, 1), 2, 2, 1);
    ASSERT_EQ(qgdReadGrid(&rec_, 0, 1, data), 1);
    EXPECT_EQ(std::vector<float>(data, data + 4), want);
}

}  // namespace
