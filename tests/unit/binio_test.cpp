// Big-endian transfers on real descriptors: files, pipes and a closed one.
#include "binio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "file_io.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using atmora_test::ByteBuilder;
using atmora_test::read_file;
using atmora_test::TempDir;
using atmora_test::write_file;
using Bytes = std::vector<std::uint8_t>;

// A descriptor that no call can use.
int invalid_fd() {
    // Closing both ends leaves a number that is invalid only until the process opens something
    // else, which may be given the same number. Callers should use it before opening another
    // descriptor.
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    close(fds[0]);
    close(fds[1]);
    return fds[0];
}

// Moving by zero from the current position reports the offset without changing it.
off_t offset(int fd) {
    return lseek(fd, 0, SEEK_CUR);
}

// Holds one file and at most one tracked descriptor per test. create() and open_with() overwrite
// fd_ without closing the previous one, so a test that opens twice must close the first itself.
class BinioFile : public ::testing::Test {
protected:
    // A fresh empty file open for reading and writing.
    int create() {
        fd_ = open(path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        EXPECT_GE(fd_, 0);
        return fd_;
    }
    // The file holding `bytes`, open for reading at offset 0.
    int open_with(const Bytes &bytes) {
        write_file(path(), bytes);
        fd_ = open(path().c_str(), O_RDONLY);
        EXPECT_GE(fd_, 0);
        return fd_;
    }
    // Reads through the path, not through fd_, so the offset of the open descriptor is left where
    // the test put it.
    Bytes on_disk() const { return read_file(path()); }
    std::string path() const { return dir_.path("data.bin"); }
    void TearDown() override {
        // A test that closes its descriptor early must set fd_ back to -1, or this would close the
        // number a second time.
        if (fd_ >= 0) close(fd_);
    }

    TempDir dir_;
    int fd_ = -1;
};

TEST(Flip, ReversesEachElement) {
    const std::uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t out[8] = {};
    flip4(words, out, 2);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
    flip4(out, out, 2);  // twice gives back the start, in place
    EXPECT_EQ(Bytes(out, out + 8), Bytes(words, words + 8));

    std::uint8_t halves[6] = {1, 2, 3, 4, 5, 6};
    flip2(halves, halves, 3);
    EXPECT_EQ(Bytes(halves, halves + 6), (Bytes{2, 1, 4, 3, 6, 5}));
}

TEST(Flip, NonPositiveCountsDoNothing) {
    std::uint8_t a[4] = {1, 2, 3, 4};
    // INT_MIN is the extreme case: multiplying it by an element size overflows int, so the count
    // has to be checked before any size is computed.
    for (int n : {0, -1, INT_MIN}) {
        flip4(a, a, n);
        flip2(a, a, n);
    }
    EXPECT_EQ(Bytes(a, a + 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(BinioFile, SingleValuesAreStoredBigEndian) {
    int fd = create();
    EXPECT_EQ(write_int4(fd, 1), 1);
    EXPECT_EQ(write_float4(fd, 1.0f), 1);
    EXPECT_EQ(write_int4(fd, -2), 1);
    EXPECT_EQ(write_float4(fd, -0.0f), 1);
    // In two's complement -2 is FF FF FF FE, and -0.0f is the sign bit alone, 80 00 00 00.
    EXPECT_EQ(on_disk(),
              (Bytes{0, 0, 0, 1, 0x3F, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0, 0, 0}));

    lseek(fd, 0, SEEK_SET);
    int i = 0;
    float f = 0.0f;
    EXPECT_EQ(read_int4(fd, &i), 1);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(read_float4(fd, &f), 1);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(read_int4(fd, &i), 1);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(read_float4(fd, &f), 1);
    // -0.0f compares equal to 0.0f, so only the sign bit can show that it survived.
    EXPECT_TRUE(std::signbit(f));
    EXPECT_EQ(offset(fd), 16);
}

TEST_F(BinioFile, ArraysAreStoredBigEndianAndReadBack) {
    // The values include negatives, the smallest short and int, and numbers whose bytes all
    // differ, so a missed swap or a lost sign changes the bytes on disk.
    const short s[] = {1, -1, 0x1234, SHRT_MIN};
    const unsigned short u[] = {1, 0xFFFF, 0xABCD};
    const int w[] = {0x01020304, INT_MIN, -1};
    const float f[] = {1.0f, -2.5f};
    int fd = create();
    EXPECT_EQ(write_int2_array(fd, s, 4), 4);
    EXPECT_EQ(write_uint2_array(fd, u, 3), 3);
    EXPECT_EQ(write_int4_array(fd, w, 3), 3);
    EXPECT_EQ(write_float4_array(fd, f, 2), 2);
    const Bytes expected = ByteBuilder()
                               .raw({0, 1, 0xFF, 0xFF, 0x12, 0x34, 0x80, 0})
                               .raw({0, 1, 0xFF, 0xFF, 0xAB, 0xCD})
                               .raw({1, 2, 3, 4, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})
                               .raw({0x3F, 0x80, 0, 0, 0xC0, 0x20, 0, 0})
                               .bytes();
    EXPECT_EQ(on_disk(), expected);

    lseek(fd, 0, SEEK_SET);
    short s2[4] = {};
    unsigned short u2[3] = {};
    int w2[3] = {};
    float f2[2] = {};
    EXPECT_EQ(read_int2_array(fd, s2, 4), 4);
    EXPECT_EQ(read_uint2_array(fd, u2, 3), 3);
    EXPECT_EQ(read_int4_array(fd, w2, 3), 3);
    EXPECT_EQ(read_float4_array(fd, f2, 2), 2);
    EXPECT_EQ(std::memcmp(s, s2, sizeof s), 0);
    EXPECT_EQ(std::memcmp(u, u2, sizeof u), 0);
    EXPECT_EQ(std::memcmp(w, w2, sizeof w), 0);
    EXPECT_EQ(std::memcmp(f, f2, sizeof f), 0);
    // Each read must stop exactly where the next array starts: 8 + 6 + 12 + 8 = 34 bytes in all.
    EXPECT_EQ(offset(fd), static_cast<off_t>(expected.size()));
}

TEST_F(BinioFile, BytesAndBlocksByElementSize) {
    const std::uint8_t text[] = {'Q', 'G', 'D', '\n'};
    const unsigned short codes[] = {0x0102, 0xFFFF};
    const float values[] = {1.0f};
    int fd = create();
    // Counts and results are in elements, not bytes: two codes of size 2 give 2, though four bytes
    // are written. Only with element size 1 do the two agree.
    EXPECT_EQ(write_bytes(fd, text, 4), 4);
    EXPECT_EQ(write_block(fd, text, 4, 1), 4);
    EXPECT_EQ(write_block(fd, codes, 2, 2), 2);
    EXPECT_EQ(write_block(fd, values, 1, 4), 1);
    EXPECT_EQ(on_disk(), (Bytes{'Q', 'G', 'D', '\n', 'Q', 'G', 'D', '\n', 1, 2, 0xFF, 0xFF, 0x3F,
                                0x80, 0, 0}));

    lseek(fd, 0, SEEK_SET);
    std::uint8_t t1[4] = {}, t2[4] = {};
    unsigned short c[2] = {};
    float v = 0.0f;
    EXPECT_EQ(read_bytes(fd, t1, 4), 4);
    EXPECT_EQ(read_block(fd, t2, 4, 1), 4);
    EXPECT_EQ(read_block(fd, c, 2, 2), 2);
    EXPECT_EQ(read_block(fd, &v, 1, 4), 1);
    EXPECT_EQ(Bytes(t1, t1 + 4), Bytes(text, text + 4));
    EXPECT_EQ(Bytes(t2, t2 + 4), Bytes(text, text + 4));
    EXPECT_EQ(c[0], 0x0102);
    EXPECT_EQ(c[1], 0xFFFF);
    EXPECT_EQ(v, 1.0f);
}

TEST_F(BinioFile, FloatBitPatternsSurviveTheRoundTrip) {
    // In order: a quiet NaN with a payload, a signaling NaN, the smallest denormal, infinity,
    // negative zero and 1.0. A NaN never equals itself, so the checks below compare bytes.
    const std::uint32_t patterns[] = {0x7FC00001u, 0xFFA00000u, 0x00000001u,
                                      0x7F800000u, 0x80000000u, 0x3F800000u};
    float values[6];
    std::memcpy(values, patterns, sizeof values);
    int fd = create();
    ASSERT_EQ(write_float4_array(fd, values, 6), 6);
    for (float x : values) ASSERT_EQ(write_float4(fd, x), 1);
    lseek(fd, 0, SEEK_SET);
    // The first six elements come from the array write and the last six from the single-value
    // writes, so one read covers both paths.
    float back[12];
    ASSERT_EQ(read_float4_array(fd, back, 12), 12);
    EXPECT_EQ(std::memcmp(back, patterns, sizeof patterns), 0);
    EXPECT_EQ(std::memcmp(back + 6, patterns, sizeof patterns), 0);
}

// Sizes below and above the stack buffer, and a whole largest grid.
class WriteLeavesCallerArray : public BinioFile, public ::testing::WithParamInterface<int> {};

TEST_P(WriteLeavesCallerArray, Unchanged) {
    const int n = GetParam();
    std::vector<std::int32_t> ints(static_cast<std::size_t>(n));
    std::vector<std::int16_t> shorts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The product is taken in unsigned arithmetic, where overflow wraps instead of being
        // undefined. Element 0 is 0x01020304, whose four bytes all differ.
        ints[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(0x01020304u * static_cast<unsigned>(i + 1));
        shorts[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 257 + 1);
    }
    std::vector<float> floats(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        floats[static_cast<std::size_t>(i)] = static_cast<float>(i) * 0.25f - 7.0f;
    // Copies taken before the first write: swapping bytes in place in the caller's array would
    // make the arrays differ from them.
    const auto ints0 = ints;
    const auto shorts0 = shorts;
    const auto floats0 = floats;

    int fd = create();
    EXPECT_EQ(write_int4_array(fd, ints.data(), n), n);
    EXPECT_EQ(write_float4_array(fd, floats.data(), n), n);
    EXPECT_EQ(write_int2_array(fd, shorts.data(), n), n);
    // The same shorts go out again through the unsigned call, adding another 2 * n bytes to the
    // file.
    EXPECT_EQ(write_uint2_array(fd, reinterpret_cast<const unsigned short *>(shorts.data()), n), n);
    EXPECT_EQ(write_block(fd, floats.data(), n, 4), n);
    EXPECT_EQ(write_block(fd, shorts.data(), n, 2), n);
    EXPECT_EQ(ints, ints0);
    EXPECT_EQ(shorts, shorts0);
    EXPECT_EQ(floats, floats0);

    // The image on disk is big-endian element by element.
    const Bytes disk = on_disk();
    // The six writes put 4 + 4 + 2 + 2 + 4 + 2 = 18 bytes on disk for each element.
    ASSERT_EQ(disk.size(), static_cast<std::size_t>(n) * 18);
    // First, middle and last element; for n 1 all three are index 0.
    for (int i : {0, n / 2, n - 1}) {
        const std::uint32_t w = static_cast<std::uint32_t>(ints0[static_cast<std::size_t>(i)]);
        const std::size_t at = static_cast<std::size_t>(i) * 4;
        ASSERT_EQ(disk[at], w >> 24) << i;
        ASSERT_EQ(disk[at + 3], w & 0xFF) << i;
        // The last block of shorts follows 4 + 4 + 2 + 2 + 4 = 16 bytes per element. For n 7 and i
        // 3 it is looked up at 112 + 6 = 118.
        const std::size_t block2 =
            static_cast<std::size_t>(n) * 16 + static_cast<std::size_t>(i) * 2;
        // The cast to unsigned comes before the shift, so a negative short gives its plain high
        // byte and not a negative number.
        ASSERT_EQ(disk[block2],
                  static_cast<std::uint16_t>(shorts0[static_cast<std::size_t>(i)]) >> 8)
            << i;
    }

    // And reads back to the same values.
    lseek(fd, 0, SEEK_SET);
    std::vector<std::int32_t> ints2(static_cast<std::size_t>(n));
    std::vector<float> floats2(static_cast<std::size_t>(n));
    EXPECT_EQ(read_int4_array(fd, ints2.data(), n), n);
    // The offset is now 4 * n, where the output of write_float4_array starts, so read_block must
    // understand what the array call wrote.
    EXPECT_EQ(read_block(fd, floats2.data(), n, 4), n);
    EXPECT_EQ(ints2, ints0);
    EXPECT_EQ(floats2, floats0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WriteLeavesCallerArray,
                         ::testing::Values(1, 7, 255, 256, 257, 5000,
                                           MAXROWS *MAXCOLUMNS *MAXLEVELS));

TEST_F(BinioFile, ShortReadsAtTheEndOfTheFile) {
    {
        int fd = open_with({0, 0});
        int x = 77;
        EXPECT_EQ(read_int4(fd, &x), 0);  // only 2 of 4 bytes
        float f = 0;
        EXPECT_EQ(read_float4(fd, &f), 0);  // nothing left
        close(fd);
        // The descriptor is already closed, so TearDown must not see it.
        fd_ = -1;
    }
    {
        int fd = open_with({0x3F, 0x80, 0, 0, 0x40, 0});
        float a[10];
        // Marks every element, so a write past the delivered bytes can be seen.
        for (float &x : a) x = -9.0f;
        EXPECT_EQ(read_float4_array(fd, a, 10), 1);  // 6 bytes: one whole element
        EXPECT_EQ(a[0], 1.0f);
        // Starts at 2 because the two leftover bytes may land in a[1], whose value is therefore
        // not checked.
        for (int i = 2; i < 10; ++i) EXPECT_EQ(a[i], -9.0f) << "element beyond the delivered bytes";
        // The incomplete element is consumed too: the offset moves by all 6 bytes, although only
        // one float is reported.
        EXPECT_EQ(offset(fd), 6);
        close(fd);
        fd_ = -1;
    }
    {
        int fd = open_with({1, 2, 3});
        unsigned short u[4] = {9, 9, 9, 9};
        // Three bytes divided by 2 give one whole element. The odd byte may land in u[1], so the
        // next check is on u[2].
        EXPECT_EQ(read_block(fd, u, 4, 2), 1);
        EXPECT_EQ(u[0], 0x0102);
        EXPECT_EQ(u[2], 9);
        std::uint8_t b[4];
        EXPECT_EQ(read_bytes(fd, b, 4), 0);  // at the end
        EXPECT_EQ(read_block(fd, b, 4, 1), 0);
        EXPECT_EQ(read_int4_array(fd, reinterpret_cast<int *>(u), 1), 0);
    }
}

TEST_F(BinioFile, ByteReadsReturnWhatReadReturned) {
    int fd = open_with({1, 2, 3, 4, 5});
    std::uint8_t b[8] = {};
    EXPECT_EQ(read_bytes(fd, b, 3), 3);
    EXPECT_EQ(read_block(fd, b + 3, 8, 1), 2);
    EXPECT_EQ(Bytes(b, b + 5), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(BinioFile, ZeroAndNegativeCountsTransferNothing) {
    int fd = create();
    int a[2] = {5, 6};
    for (int n : {0, -1, INT_MIN}) {
        EXPECT_EQ(write_int4_array(fd, a, n), 0) << n;
        EXPECT_EQ(write_float4_array(fd, reinterpret_cast<float *>(a), n), 0) << n;
        EXPECT_EQ(write_int2_array(fd, reinterpret_cast<short *>(a), n), 0) << n;
        EXPECT_EQ(write_block(fd, a, n, 4), 0) << n;
        EXPECT_EQ(write_block(fd, a, n, 1), 0) << n;
        EXPECT_EQ(write_bytes(fd, a, n), 0) << n;
    }
    EXPECT_EQ(offset(fd), 0);
    // Puts real data in the file, so a zero from the reads below is due to the count and not to
    // the end of the file.
    EXPECT_EQ(write_int4_array(fd, a, 2), 2);
    lseek(fd, 0, SEEK_SET);
    for (int n : {0, -1, INT_MIN}) {
        EXPECT_EQ(read_int4_array(fd, a, n), 0) << n;
        EXPECT_EQ(read_uint2_array(fd, reinterpret_cast<unsigned short *>(a), n), 0) << n;
        EXPECT_EQ(read_block(fd, a, n, 2), 0) << n;
        EXPECT_EQ(read_bytes(fd, a, n), 0) << n;
    }
    // An unmoved offset shows that nothing was consumed, which the zero results alone would not.
    EXPECT_EQ(offset(fd), 0);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(a[1], 6);
}

// One-byte transfers pass on the -1 of the system call, while calls on 2- or 4-byte elements turn
// a failure into 0. For those, 0 alone does not separate an error from the end of the file; errno
// does.
TEST(BinioInvalidDescriptor, ResultsFollowTheCallKind) {
    const int fd = invalid_fd();
    std::uint8_t buf[16] = {};
    int x = 3;
    float f = 3.0f;
    errno = 0;
    EXPECT_EQ(read_bytes(fd, buf, 4), -1);
    EXPECT_EQ(errno, EBADF);  // left as the failing call set it
    EXPECT_EQ(read_block(fd, buf, 4, 1), -1);
    EXPECT_EQ(read_block(fd, buf, 4, 2), 0);
    EXPECT_EQ(read_block(fd, buf, 4, 4), 0);
    EXPECT_EQ(read_int2_array(fd, reinterpret_cast<short *>(buf), 2), 0);
    EXPECT_EQ(read_uint2_array(fd, reinterpret_cast<unsigned short *>(buf), 2), 0);
    EXPECT_EQ(read_int4_array(fd, reinterpret_cast<int *>(buf), 2), 0);
    EXPECT_EQ(read_float4_array(fd, reinterpret_cast<float *>(buf), 2), 0);
    EXPECT_EQ(read_int4(fd, &x), 0);
    EXPECT_EQ(read_float4(fd, &f), 0);

    EXPECT_EQ(write_bytes(fd, buf, 4), -1);
    EXPECT_EQ(write_block(fd, buf, 4, 1), -1);
    EXPECT_EQ(write_block(fd, buf, 4, 2), 0);
    EXPECT_EQ(write_block(fd, buf, 4, 4), 0);
    EXPECT_EQ(write_int2_array(fd, reinterpret_cast<short *>(buf), 2), 0);
    EXPECT_EQ(write_int4_array(fd, reinterpret_cast<int *>(buf), 2), 0);
    // Cleared again so that EBADF below must come from this call and must outlast the work done on
    // the heap copy.
    errno = 0;
    const std::vector<float> many(300, 1.0f);  // large enough for the heap copy
    EXPECT_EQ(write_float4_array(fd, many.data(), 300), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(write_int4(fd, 1), 0);
    EXPECT_EQ(write_float4(fd, 1.0f), 0);
}

TEST(BinioPipe, TransfersAndPartialReads) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int w[] = {1, -1, 70000};
    ASSERT_EQ(write_int4_array(fds[1], w, 3), 3);
    ASSERT_EQ(write_float4(fds[1], 2.0f), 1);
    // The length is given explicitly because the second byte is zero. These are the first two
    // bytes of the big-endian 2.0f.
    ASSERT_EQ(write_bytes(fds[1], "\x40\x00", 2), 2);  // part of a float

    int back[3] = {};
    EXPECT_EQ(read_int4_array(fds[0], back, 3), 3);
    EXPECT_EQ(std::memcmp(back, w, sizeof w), 0);
    // One read() only: the pipe delivers 6 bytes, one whole float.
    float f[4] = {0, 0, 0, 0};
    // The write end is still open, so a reader that looped for all 16 bytes would block here
    // forever.
    EXPECT_EQ(read_float4_array(fds[0], f, 4), 1);
    EXPECT_EQ(f[0], 2.0f);

    // While a write end stays open, a read on the empty pipe waits; closing it turns the next read
    // into end of file.
    close(fds[1]);
    int x = 0;
    EXPECT_EQ(read_int4(fds[0], &x), 0);  // writer gone: end of file
    std::uint8_t b[2];
    EXPECT_EQ(read_bytes(fds[0], b, 2), 0);
    close(fds[0]);
}

// Partial writes on a regular file: the file-size limit lets write() put
// only `room` bytes, and the result must be computed from that one call.
struct PartialWrite {
    const char *name;
    // The file-size limit in bytes while the call runs; 0 makes the write fail outright.
    long room;
    // Takes the open descriptor and returns what the tested function returned.
    std::function<int(int)> call;
    int result;
    // The exact bytes expected in the file; their number is also the expected offset.
    Bytes disk;
};

// One shared array, so the child can check after the last case that the partial write left it
// unchanged.
const std::vector<float> &many_floats() {
    static const std::vector<float> values(1000, 1.0f);  // past the stack buffer
    return values;
}

const std::vector<PartialWrite> &partial_writes() {
    // Static storage lets the lambdas below use these arrays without capturing them, and keeps
    // them alive for as long as the cases.
    static const int ints[3] = {0x01020304, 5, 6};
    static const short shorts[3] = {0x0102, 0x0304, 0x0506};
    static const std::uint8_t text[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // A single value counts as 1 once part of it is written, while arrays count whole elements: 6
    // bytes of ints give 1, 5 bytes of shorts give 2. With no room, byte transfers give -1 and the
    // others 0.
    static const std::vector<PartialWrite> cases = {
        {"write_int4, 2 of 4 bytes",
         2,
         [](int fd) { return write_int4(fd, 0x01020304); },
         1,
         {1, 2}},
        {"write_float4, 1 of 4 bytes", 1, [](int fd) { return write_float4(fd, 1.0f); }, 1, {0x3F}},
        {"write_int4, no room", 0, [](int fd) { return write_int4(fd, 1); }, 0, {}},
        {"write_float4, no room", 0, [](int fd) { return write_float4(fd, 1.0f); }, 0, {}},
        {"write_int4_array, 6 of 12 bytes",
         6,
         [](int fd) { return write_int4_array(fd, ints, 3); },
         1,
         {1, 2, 3, 4, 0, 0}},
        {"write_int2_array, 5 of 6 bytes",
         5,
         [](int fd) { return write_int2_array(fd, shorts, 3); },
         2,
         {1, 2, 3, 4, 5}},
        {"write_int4_array, no room",
         0,
         [](int fd) { return write_int4_array(fd, ints, 3); },
         0,
         {}},
        {"write_bytes, 3 of 8 bytes",
         3,
         [](int fd) { return write_bytes(fd, text, 8); },
         3,
         {'a', 'b', 'c'}},
        {"write_bytes, no room", 0, [](int fd) { return write_bytes(fd, text, 8); }, -1, {}},
        {"write_block 1, 3 of 8 bytes",
         3,
         [](int fd) { return write_block(fd, text, 8, 1); },
         3,
         {'a', 'b', 'c'}},
        {"write_block 1, no room", 0, [](int fd) { return write_block(fd, text, 8, 1); }, -1, {}},
        {"write_block 2, 3 of 6 bytes",
         3,
         [](int fd) { return write_block(fd, shorts, 3, 2); },
         1,
         {1, 2, 3}},
        {"write_block 4, 7 of 8 bytes",
         7,
         [](int fd) { return write_block(fd, ints, 2, 4); },
         1,
         {1, 2, 3, 4, 0, 0, 0}},
        {"write_float4_array from the heap copy, 1001 of 4000 bytes", 1001,
         [](int fd) { return write_float4_array(fd, many_floats().data(), 1000); }, 250,
         [] {
             // Builds 1001 bytes: 250 whole copies of 1.0f and the first byte of the next. 1001 /
             // 4 rounds down to the expected 250.
             Bytes b;
             for (int i = 0; i < 250; ++i) b.insert(b.end(), {0x3F, 0x80, 0, 0});
             b.push_back(0x3F);
             return b;
         }()},
    };
    return cases;
}

// Runs in a child: the limit and the ignored SIGXFSZ stay there.
void run_partial_writes(const std::string &path) {
    // By default this signal ends the process when a write starts at the limit; ignored, the write
    // returns -1 instead.
    std::signal(SIGXFSZ, SIG_IGN);
    int failures = 0;
    for (const PartialWrite &c : partial_writes()) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        // Only the soft limit is lowered. The hard limit stays infinite, which is what allows the
        // soft one to be raised again after the call.
        rlimit limit{static_cast<rlim_t>(c.room), RLIM_INFINITY};
        // Status 100 tells a failed setup apart from a small count of failed cases.
        if (fd < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
        const int result = c.call(fd);
        // Lifted right after the call because the limit holds for the whole process and could also
        // cut off the messages on stderr if that is a file.
        limit.rlim_cur = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &limit);
        const off_t at = lseek(fd, 0, SEEK_CUR);
        close(fd);
        const Bytes disk = read_file(path);
        if (result != c.result || disk != c.disk || at != static_cast<off_t>(c.disk.size())) {
            std::fprintf(stderr, "%s: result %d (want %d), %zu bytes (want %zu), offset %lld\n",
                         c.name, result, c.result, disk.size(), c.disk.size(),
                         static_cast<long long>(at));
            ++failures;
        }
    }
    const std::vector<float> unchanged(1000, 1.0f);
    if (many_floats() != unchanged) {
        std::fprintf(stderr, "caller's array changed by a partial write\n");
        ++failures;
    }
    // The number of failures becomes the exit status, and the parent accepts only 0. _exit also
    // skips the stdio buffers and exit handlers inherited from the parent.
    _exit(failures);
}

TEST(BinioPartialWriteDeathTest, ResultsComeFromTheOneWriteCall) {
    TempDir dir;
    EXPECT_EXIT(run_partial_writes(dir.path("partial.bin")), ::testing::ExitedWithCode(0), "");
}

// The fatal element-size message must reach stdout even when it is a file
// (fully buffered), and nothing may be transferred.
void call_with_bad_elsize(const std::string &out_path, int fd, bool writing, int elsize) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Descriptor 1 now leads to a regular file. abort() need not flush stdio, so the message
    // arrives only if the library flushes it first.
    if (out < 0 || dup2(out, 1) < 0) _exit(3);
    std::uint8_t buf[64] = {1, 2, 3, 4};
    if (writing) {
        write_block(fd, buf, 4, elsize);
    } else {
        read_block(fd, buf, 4, elsize);
    }
    // A normal exit is not death by SIGABRT, so a call that returns makes the test fail.
    _exit(0);  // not reached when the library aborts
}

TEST(BinioDeathTest, BadElementSizeAbortsWithItsMessage) {
    struct Case {
        bool writing;
        int elsize;
    };
    const Case cases[] = {{true, 3}, {true, 0}, {true, 8}, {false, 3}, {false, -1}};
    for (const Case &c : cases) {
        TempDir dir;
        const std::string out_path = dir.path("stdout.txt");
        const std::string data_path = dir.path("data.bin");
        // The buffer in the child begins 1, 2, 3, 4, so a stray write over these nines would show.
        write_file(data_path, {9, 9, 9, 9, 9, 9, 9, 9});
        const int fd = open(data_path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // The abort happens in a child process, so the parent carries on and can inspect both
        // files afterwards.
        EXPECT_EXIT(call_with_bad_elsize(out_path, fd, c.writing, c.elsize),
                    ::testing::KilledBySignal(SIGABRT), "");
        // For the first case this is "Fatal error in write_block(): bad elsize (3)" and a newline;
        // the whole output must match, with nothing before or after it.
        const std::string expected = std::string("Fatal error in ") +
                                     (c.writing ? "write_block" : "read_block") +
                                     "(): bad elsize (" + std::to_string(c.elsize) + ")\n";
        const Bytes printed = read_file(out_path);
        EXPECT_EQ(std::string(printed.begin(), printed.end()), expected);
        EXPECT_EQ(read_file(data_path), (Bytes{9, 9, 9, 9, 9, 9, 9, 9})) << "nothing transferred";
        close(fd);
    }
}

}  // namespace
