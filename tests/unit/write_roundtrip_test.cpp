// Files written grid by grid and read back: the stored bytes, the value
// ranges in the header, any order of writing, updates, and offsets past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "capture_stdout.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"
#include "write_test_support.h"

namespace {

using atmora_test::ByteBuilder;
using atmora_test::captured;
using atmora_test::read_file;
using atmora_test::small_record;
using atmora_test::TempDir;

// Varied values with negative ones and, unless the seed says otherwise, one
// missing point; different seeds give different ranges.
std::vector<float> grid_values(std::size_t n, int seed) {
    // Each value is a residue from 0 to 100, scaled by 0.75 and shifted down by 4 * seed. For seed
    // 2, point 0 gives 22 * 0.75 - 8 = 8.5. Because 37 and 101 share no factor, 101 consecutive
    // points take each residue once.
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>((static_cast<int>(i) * 37 + seed * 11) % 101) * 0.75f -
               static_cast<float>(seed) * 4.0f;
    // 2.0e30 counts as missing because it is at or above 1.0e30. Only even seeds get it, so a test
    // chooses by seed whether a grid has a gap.
    if (n > 3 && seed % 2 == 0) v[3] = 2.0e30f;
    return v;
}

// ga and gb hold one entry per level, and the codes of all levels follow one another in a single
// byte vector.
struct Compressed {
    std::vector<float> ga, gb;
    std::vector<std::uint8_t> codes;  // host order, CompressMode bytes each
};

// The codec's encoding of a grid: what the file must hold.
Compressed compress(const qgdstruct &r, int var, const std::vector<float> &data) {
    Compressed c;
    // The scales have MAXLEVELS entries during the call and are cut to the variable's level count
    // afterwards. stored_bytes() writes out the whole vectors, so any entries left over would
    // shift the codes in the expected image.
    c.ga.resize(MAXLEVELS);
    c.gb.resize(MAXLEVELS);
    c.codes.resize(data.size() * static_cast<std::size_t>(r.CompressMode));
    // The codec's own range is dropped here; the tests work out theirs with widen(), so the two
    // stay independent.
    float min, max;
    qgdCompressGrid(r.Nr, r.Nc, r.Nl[var], r.CompressMode, data.data(), c.codes.data(), c.ga.data(),
                    c.gb.data(), &min, &max);
    c.ga.resize(static_cast<std::size_t>(r.Nl[var]));
    c.gb.resize(static_cast<std::size_t>(r.Nl[var]));
    return c;
}

// Builds a grid's image in file order: every ga, then every gb, then the codes, each number
// big-endian. Two levels of 6 points in mode 2 give 8 + 8 + 24 = 40 bytes.
std::vector<std::uint8_t> stored_bytes(const Compressed &c, int mode) {
    ByteBuilder b;
    for (float f : c.ga) b.f32(f);
    for (float f : c.gb) b.f32(f);
    for (std::size_t i = 0; i < c.codes.size(); i += static_cast<std::size_t>(mode)) {
        if (mode == 1) {
            b.u8(c.codes[i]);
        } else if (mode == 2) {
            std::uint16_t x;
            // The codes sit in a byte vector in host order, so they are copied into an integer
            // first; the builder then sets the byte order of the file.
            std::memcpy(&x, &c.codes[i], 2);
            b.u16(x);
        } else {
            std::uint32_t x;
            std::memcpy(&x, &c.codes[i], 4);
            b.u32(x);
        }
    }
    return b.bytes();
}

// Modes 1 and 2 quantise, so a grid read back is compared with this result and not with the floats
// first written. The point count comes from the codes: 120 bytes in mode 2 are 60 floats.
std::vector<float> decompress(const qgdstruct &r, int var, const Compressed &c) {
    std::vector<float> out(c.codes.size() / static_cast<std::size_t>(r.CompressMode));
    qgdDecompressGrid(r.Nr, r.Nc, r.Nl[var], r.CompressMode, c.codes.data(), c.ga.data(),
                      c.gb.data(), out.data());
    return out;
}

// Extremes of the non-missing values, found here without the codec.
void widen(float *min, float *max, const std::vector<float> &data) {
    for (float x : data) {
        // Missing points must not widen the range. A grid of nothing but missing points leaves the
        // caller's starting values as they were.
        if (x >= 1.0e30f) continue;
        *min = std::min(*min, x);
        *max = std::max(*max, x);
    }
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t> &b, std::int64_t at,
                                std::size_t n) {
    // A range outside the file gives an empty vector, so a file that is too short fails the
    // comparison instead of being read past its end.
    if (at < 0 || static_cast<std::size_t>(at) + n > b.size()) return {};
    return {b.begin() + at, b.begin() + at + static_cast<std::ptrdiff_t>(n)};
}

TEST(WriteRoundTrip, GridsInAnyOrderReadBackAsTheCodecEncodedThem) {
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        TempDir dir;
        const std::string path = dir.path("rt.qgd");
        qgdstruct w = small_record(3, 2, 4, 5, 3, mode);
        // With 3 levels in variable 0 and 2 in variable 1 the grids differ in size, so an offset
        // computed from one common grid size would miss its place.
        w.Nl[1] = 2;
        w.LowLev[1] = 4;
        ASSERT_EQ(qgdCreateFile(path.c_str(), &w), 1);

        struct Write {
            int time, var, seed;
        };
        // Last grid first, and grid (1, 1) twice: the second write replaces it.
        const Write order[] = {{2, 1, 1}, {0, 0, 2}, {1, 1, 9}, {0, 1, 4},
                               {2, 0, 5}, {1, 0, 6}, {1, 1, 7}};
        // Holds what each grid contains in the end; the second write to (1, 1) overwrites the
        // entry of the first.
        std::vector<float> final_data[3][2];
        float min[2] = {1.0e35f, 1.0e35f}, max[2] = {-1.0e35f, -1.0e35f};
        for (const Write &o : order) {
            const std::size_t n = static_cast<std::size_t>(4 * 5 * w.Nl[o.var]);
            final_data[o.time][o.var] = grid_values(n, o.seed);
            // The range covers replaced data too. The seed 9 grid written first to (1, 1) reaches
            // 1 * 0.75 - 36 = -35.25 and remains the minimum of variable 1, though seed 7, which
            // replaces it, cannot go below -28.
            widen(&min[o.var], &max[o.var], final_data[o.time][o.var]);
            ASSERT_EQ(qgdWriteGrid(&w, o.time, o.var, final_data[o.time][o.var].data()), 1);
        }
        for (int var = 0; var < 2; ++var) {
            // The ranges are already up to date in the record before the close; the reopened file
            // is checked for the same values further down.
            EXPECT_EQ(w.MinVal[var], min[var]);
            EXPECT_EQ(w.MaxVal[var], max[var]);
        }
        ASSERT_EQ(qgdCloseFile(&w), 1);

        // Grids lie time-major, without gaps, behind the reserved space.
        const std::int64_t grid_bytes[2] = {8 * 3 + 4 * 5 * 3 * mode, 8 * 2 + 4 * 5 * 2 * mode};
        const std::int64_t step = grid_bytes[0] + grid_bytes[1];
        // 946 bytes, 118 for each of 2 variables, 32 for each of 3 steps, and 10000 more: the
        // grids start at 11278.
        const std::int64_t area = 946 + 2 * 118 + 3 * 32 + 10000;
        const std::vector<std::uint8_t> file = read_file(path);
        // The very first write was the last grid, which already set the full length. The exact
        // size also shows that writing (1, 1) twice added nothing at the end.
        EXPECT_EQ(static_cast<std::int64_t>(file.size()), area + 3 * step);
        for (int t = 0; t < 3; ++t)
            for (int var = 0; var < 2; ++var) {
                SCOPED_TRACE(testing::Message() << "grid " << t << "," << var);
                const std::vector<std::uint8_t> expected =
                    stored_bytes(compress(w, var, final_data[t][var]), mode);
                // In mode 2 the grids take 144 and 96 bytes, so a step is 240. Grid (2, 1) then
                // starts at 11278 + 480 + 144 = 11902 and ends at 11998, the end of the file.
                EXPECT_EQ(slice(file, area + t * step + (var ? grid_bytes[0] : 0), expected.size()),
                          expected);
            }

        qgdstruct in;
        // Given a record by the caller, a successful open returns that same pointer.
        ASSERT_EQ(qgdOpenFile(path.c_str(), &in), &in);
        EXPECT_EQ(in.CompressMode, mode);
        EXPECT_EQ(in.LowLev[1], 4);
        for (int var = 0; var < 2; ++var) {
            EXPECT_EQ(in.MinVal[var], min[var]);
            EXPECT_EQ(in.MaxVal[var], max[var]);
        }
        for (int t : {1, 2, 0, 1})  // any order, one grid twice
            for (int var : {1, 0}) {
                SCOPED_TRACE(testing::Message() << "read " << t << "," << var);
                const Compressed c = compress(in, var, final_data[t][var]);
                // The fill makes elements that the reader leaves untouched stand out.
                std::vector<float> back(final_data[t][var].size(), -7.0f);
                ASSERT_EQ(qgdReadGrid(&in, t, var, back.data()), 1);
                EXPECT_EQ(back, decompress(in, var, c));
            }
        EXPECT_EQ(qgdCloseFile(&in), 1);
    }
}

// Grids wide enough for every vector loop of the reordering on the way into
// and out of the file: the caller's floats stay as they were, the file holds
// the big-endian image of the codec's codes, and both readers give back
// exactly the codes and the floats of the codec.
TEST(WriteRoundTrip, WideGridsTravelThroughTheFileBitForBit) {
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        TempDir dir;
        const std::string path = dir.path("wide.qgd");
        // A level has 61 * 67 = 4087 points and the grid 12261, both odd, so a loop taking an even
        // number of values at a time always has a remainder to handle.
        qgdstruct w = small_record(2, 1, 61, 67, 3, mode);
        ASSERT_EQ(qgdCreateFile(path.c_str(), &w), 1);
        const std::size_t n = 61 * 67 * 3;
        // Step 0 contains a missing point (even seed), step 1 does not.
        std::vector<float> data[2] = {grid_values(n, 2), grid_values(n, 3)};
        for (int t = 0; t < 2; ++t) {
            const std::vector<float> before = data[t];
            ASSERT_EQ(qgdWriteGrid(&w, t, 0, data[t].data()), 1);
            EXPECT_EQ(data[t], before) << "the caller's floats changed";
        }
        ASSERT_EQ(qgdCloseFile(&w), 1);

        const std::vector<std::uint8_t> file = read_file(path);
        const std::int64_t area = 11096 + 32;  // the header of one step, and one more step
        const std::size_t grid_bytes = 8 * 3 + n * static_cast<std::size_t>(mode);
        qgdstruct in;
        ASSERT_EQ(qgdOpenFile(path.c_str(), &in), &in);
        // Asserted, because every slice below is cut relative to this offset: 946 + 118 + 2 * 32 +
        // 10000 = 11128.
        ASSERT_EQ(in.GridAreaStart, area);
        for (int t : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "step " << t);
            const Compressed c = compress(in, 0, data[t]);
            EXPECT_EQ(slice(file, area + t * static_cast<std::int64_t>(grid_bytes), grid_bytes),
                      stored_bytes(c, mode));
            std::vector<float> back(n, -7.0f);
            ASSERT_EQ(qgdReadGrid(&in, t, 0, back.data()), 1);
            const std::vector<float> want = decompress(in, 0, c);
            // Comparing bytes also tells -0.0 from 0.0, which == on floats treats as equal.
            ASSERT_EQ(std::memcmp(back.data(), want.data(), n * 4), 0);
            Compressed got;
            got.ga.assign(3, -7.0f);
            got.gb.assign(3, -7.0f);
            got.codes.assign(c.codes.size(), 0xA5);
            ASSERT_EQ(
                qgdReadCompressedGrid(&in, t, 0, got.ga.data(), got.gb.data(), got.codes.data()),
                1);
            // On a little-endian host, codes left in file order would show up here in modes 2 and
            // 4; in mode 1 a code is one byte and has no order.
            EXPECT_EQ(got.codes, c.codes) << "codes not in host order";
            EXPECT_EQ(got.ga, c.ga);
            EXPECT_EQ(got.gb, c.gb);
        }
        EXPECT_EQ(qgdCloseFile(&in), 1);
    }
}

TEST(WriteRoundTrip, GridsWhoseCodesAreFixedAreStoredAsSuch) {
    // Expected scales and codes are written out by hand, so this test does not depend on
    // compress() agreeing with itself.
    struct Case {
        const char *what;
        int mode;
        std::vector<float> data;  // 2 x 2 points, one level
        float ga, gb;
        std::vector<std::uint32_t> codes;
        float min, max;  // the variable's range afterwards
    };
    // Where values are quantised, code * ga + gb gives them back: 10 * 1 + 0 = 10, and the
    // constant 5 is 1 * 5 + 0. The top code, 255 or 65535, marks a missing point. Mode 4 keeps the
    // float's bit pattern, 1.5 being 0x3FC00000. A grid with all points missing leaves a range
    // whose minimum exceeds its maximum.
    const Case cases[] = {
        {"unit steps", 1, {0, 10, 254, 1.0e35f}, 1.0f, 0.0f, {0, 10, 254, 255}, 0, 254},
        {"constant", 1, {5, 5, 5, 5}, 5.0f, 0.0f, {1, 1, 1, 1}, 5, 5},
        {"negative constant", 2, {-5, -5, -5, -5}, -5.0f, 0.0f, {1, 1, 1, 1}, -5, -5},
        {"all zero", 2, {0, 0, 0, 0}, 0.0f, 0.0f, {0, 0, 0, 0}, 0, 0},
        {"all missing",
         2,
         {1.0e30f, 2.0e30f, 1.0e35f, 1.0e31f},
         1.0e30f,
         0.0f,
         {65535, 65535, 65535, 65535},
         1.0e30f,
         -1.0e30f},
        {"floats kept",
         4,
         {1.5f, -2, 2.0e30f, 7},
         1.0f,
         0.0f,
         {0x3FC00000u, 0xC0000000u, atmora_test::float_bits(2.0e30f), 0x40E00000u},
         -2,
         7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path("fixed.qgd");
        qgdstruct w = small_record(1, 1, 2, 2, 1, c.mode);
        ASSERT_EQ(qgdCreateFile(path.c_str(), &w), 1);
        ASSERT_EQ(qgdWriteGrid(&w, 0, 0, c.data.data()), 1);
        EXPECT_EQ(w.MinVal[0], c.min);
        EXPECT_EQ(w.MaxVal[0], c.max);
        ASSERT_EQ(qgdCloseFile(&w), 1);

        ByteBuilder expected;
        expected.f32(c.ga).f32(c.gb);
        for (std::uint32_t code : c.codes) {
            if (c.mode == 1) expected.u8(static_cast<std::uint8_t>(code));
            if (c.mode == 2) expected.u16(static_cast<std::uint16_t>(code));
            if (c.mode == 4) expected.u32(code);
        }
        const std::vector<std::uint8_t> file = read_file(path);
        // One step and one variable put the grid at 946 + 118 + 32 + 10000 = 11096. One level adds
        // 8 bytes of scales and four codes, so a mode 1 file has 11108 bytes.
        EXPECT_EQ(file.size(), 11096u + expected.size());
        EXPECT_EQ(slice(file, 11096, expected.size()), expected.bytes());

        qgdstruct in;
        ASSERT_EQ(qgdOpenFile(path.c_str(), &in), &in);
        EXPECT_EQ(in.MinVal[0], c.min);
        EXPECT_EQ(in.MaxVal[0], c.max);
        EXPECT_EQ(qgdCloseFile(&in), 1);
    }
}

TEST(WriteRoundTrip, RangesWidenOverEveryFloatGridAndOnlyThose) {
    TempDir dir;
    const std::string path = dir.path("ranges.qgd");
    qgdstruct w = small_record(3, 2, 2, 2, 1);
    ASSERT_EQ(qgdCreateFile(path.c_str(), &w), 1);
    // Each grid supplies one end of the joint range: the minimum -1 comes from b, the maximum 7
    // from a.
    const float a[4] = {3, 4, 6, 7}, b[4] = {-1, 0, 2, 5};
    ASSERT_EQ(qgdWriteGrid(&w, 0, 0, a), 1);
    ASSERT_EQ(qgdWriteGrid(&w, 1, 0, b), 1);
    EXPECT_EQ(w.MinVal[0], -1.0f);
    EXPECT_EQ(w.MaxVal[0], 7.0f);

    // Stored verbatim, and the ranges are the caller's business.
    const float ga[1] = {0.5f}, gb[1] = {-100.0f};
    const unsigned char codes[4] = {0, 1, 254, 255};
    // Decoded, code 0 would be 0 * 0.5 - 100 = -100, far below the minimum so far, so an unwanted
    // range update would be visible. Variable 1 receives only compressed grids and keeps the
    // starting range of 1.0e35 to -1.0e35.
    ASSERT_EQ(qgdWriteCompressedGrid(&w, 2, 0, ga, gb, codes), 1);
    ASSERT_EQ(qgdWriteCompressedGrid(&w, 2, 1, ga, gb, codes), 1);
    EXPECT_EQ(w.MinVal[0], -1.0f);
    EXPECT_EQ(w.MaxVal[0], 7.0f);
    EXPECT_EQ(w.MinVal[1], 1.0e35f);
    EXPECT_EQ(w.MaxVal[1], -1.0e35f);
    ASSERT_EQ(qgdCloseFile(&w), 1);

    const std::vector<std::uint8_t> file = read_file(path);
    // Grids of 12 bytes start at 11278, so step 2 holds its two at 11326 and 11338.
    const std::int64_t grid = 8 + 4, step = 2 * grid, area = 946 + 236 + 96 + 10000;
    const std::vector<std::uint8_t> stored =
        ByteBuilder().f32(0.5f).f32(-100.0f).raw({0, 1, 254, 255}).bytes();
    EXPECT_EQ(slice(file, area + 2 * step, grid), stored);
    EXPECT_EQ(slice(file, area + 2 * step + grid, grid), stored);

    qgdstruct in;
    ASSERT_EQ(qgdOpenFile(path.c_str(), &in), &in);
    EXPECT_EQ(in.MinVal[0], -1.0f);
    EXPECT_EQ(in.MaxVal[0], 7.0f);
    EXPECT_EQ(in.MinVal[1], 1.0e35f);
    EXPECT_EQ(in.MaxVal[1], -1.0e35f);
    // A grid never written lies in the zero fill before the last one.
    float rga[1] = {9}, rgb[1] = {9};
    unsigned char rcodes[4] = {9, 9, 9, 9};
    // Grid (0, 1) lies at 11290, ahead of grids that were written. Reading it compressed shows the
    // stored zeros themselves, and the fill of 9 shows that they came from the file.
    ASSERT_EQ(qgdReadCompressedGrid(&in, 0, 1, rga, rgb, rcodes), 1);
    EXPECT_EQ(rga[0], 0.0f);
    EXPECT_EQ(rgb[0], 0.0f);
    EXPECT_EQ(std::vector<unsigned char>(rcodes, rcodes + 4), std::vector<unsigned char>(4, 0));
    EXPECT_EQ(qgdCloseFile(&in), 1);
}

TEST(WriteRoundTrip, UpdatedFileKeepsItsGridsAndGainsNewOnes) {
    TempDir dir;
    const std::string path = dir.path("upd.qgd");
    qgdstruct w = small_record(2, 1, 3, 2, 2, 2);
    ASSERT_EQ(qgdCreateFile(path.c_str(), &w), 1);
    const std::vector<float> first = grid_values(12, 3);
    ASSERT_EQ(qgdWriteGrid(&w, 0, 0, first.data()), 1);
    ASSERT_EQ(qgdCloseFile(&w), 1);
    const std::vector<std::uint8_t> before = read_file(path);

    // With a null record the library allocates one, which the test must release with
    // qgdFreeStruct() after the close.
    qgdstruct *u = qgdUpdateFile(path.c_str(), nullptr);
    ASSERT_NE(u, nullptr);
    std::strcpy(u->Units[0], "m/s");  // header changes travel with the close
    const std::vector<float> second = grid_values(12, 8);
    ASSERT_EQ(qgdWriteGrid(u, 1, 0, second.data()), 1);
    ASSERT_EQ(qgdCloseFile(u), 1);
    qgdFreeStruct(u);

    const std::vector<std::uint8_t> after = read_file(path);
    // Asserted before the comparison below, which reads as many bytes of the new image as the old
    // one has.
    ASSERT_GT(after.size(), before.size());
    // The first grid is where it was, byte for byte.
    EXPECT_TRUE(std::equal(before.begin() + 11096, before.end(), after.begin() + 11096));

    qgdstruct in;
    ASSERT_EQ(qgdOpenFile(path.c_str(), &in), &in);
    EXPECT_STREQ(in.Units[0], "m/s");
    // The range must span both sessions, so the update has to carry on from the one stored at the
    // first close.
    float min = 1.0e35f, max = -1.0e35f;
    widen(&min, &max, first);
    widen(&min, &max, second);
    EXPECT_EQ(in.MinVal[0], min);
    EXPECT_EQ(in.MaxVal[0], max);
    for (int t = 0; t < 2; ++t) {
        std::vector<float> back(12);
        ASSERT_EQ(qgdReadGrid(&in, t, 0, back.data()), 1);
        EXPECT_EQ(back, decompress(in, 0, compress(in, 0, t == 0 ? first : second)));
    }
    EXPECT_EQ(qgdCloseFile(&in), 1);
}

// One variable of 200 x 200 x 100 floats over 400 steps: step 300 begins
// past 4 GiB. The file is sparse, so only the grid itself takes disk space.
TEST(WriteRoundTrip, AGridBeyondFourGibibytesIsWrittenAndReadBack) {
    TempDir dir;
    const std::string path = dir.path("big.qgd");
    qgdstruct w = small_record(400, 1, 200, 200, 100, 4);
    ASSERT_EQ(qgdCreateFile(path.c_str(), &w), 1);
    const std::int64_t grid = 8 * 100 + 200 * 200 * 100 * 4;
    const std::int64_t area = 946 + 118 + 32 * 400 + 10000;
    // A grid takes 800 + 16000000 bytes and the area starts at 23864, so step 300 begins at
    // 4800263864, past 2^32 = 4294967296.
    const std::int64_t position = area + 300 * grid;
    ASSERT_GT(position, std::int64_t{1} << 32);

    std::vector<float> data(200 * 200 * 100);
    // Quarter steps minus the level number (i / 40000 is an integer division) are exact in a
    // float. The first four values are 0, 0.25, 0.5 and 0.75, so the bytes checked below are not
    // all zero.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<float>(i % 1000) * 0.25f - static_cast<float>(i / 40000);
    ASSERT_EQ(qgdWriteGrid(&w, 300, 0, data.data()), 1);
    ASSERT_EQ(qgdCloseFile(&w), 1);

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file ends with the last grid written, although the header describes 400 steps.
    EXPECT_EQ(static_cast<std::int64_t>(st.st_size), position + grid);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char head[16], wrapped[16];
    ASSERT_EQ(pread(fd, head, sizeof head, position + 8 * 100), 16);
    // An offset cut to 32 bits would have put the grid at 505296568, inside step 31, which was
    // never written. Zeros there show that nothing landed in that hole. The 8 * 100 skips the
    // scales of 100 levels in both reads.
    ASSERT_EQ(pread(fd, wrapped, sizeof wrapped, position - (std::int64_t{1} << 32) + 8 * 100), 16);
    close(fd);
    EXPECT_EQ(std::vector<std::uint8_t>(head, head + 16),
              ByteBuilder().f32(data[0]).f32(data[1]).f32(data[2]).f32(data[3]).bytes());
    EXPECT_EQ(std::vector<std::uint8_t>(wrapped, wrapped + 16), std::vector<std::uint8_t>(16, 0));

    qgdstruct in;
    ASSERT_EQ(qgdOpenFile(path.c_str(), &in), &in);
    std::vector<float> back(data.size());
    ASSERT_EQ(qgdReadGrid(&in, 300, 0, back.data()), 1);
    // Mode 4 stores the floats themselves, so the result must equal the input exactly, without
    // going through decompress().
    EXPECT_TRUE(back == data);
    EXPECT_EQ(qgdCloseFile(&in), 1);
}

}  // namespace
