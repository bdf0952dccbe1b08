// A tagged file past 2 and 4 GiB (4-byte codes, many steps), made sparse:
// only the header and the grids under test are written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

TEST(LargeFile, GridsBeyondFourGibRead) {
    // 30 variables of 200 x 200 x 10 floats: one step takes 48,002,400 bytes.
    qgdstruct src = atmora_test::small_record(100, 30, 200, 200, 10, 4);
    const std::int64_t grid = 8 * 10 + 200 * 200 * 10 * 4;
    const std::int64_t start = atmora_test::tagged_header_size(30, 100) + 10000;
    auto position = [&](int t, int v) { return start + (t * 30 + v) * grid; };
    ASSERT_GT(position(99, 29), std::int64_t{1} << 32);

    atmora_test::TempDir dir;
    const std::string path = dir.path("large.qgd");
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    const std::vector<std::uint8_t> header = atmora_test::tagged_header(src);
    ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
    ASSERT_EQ(ftruncate(fd, position(99, 29) + grid), 0);
    // The last grid, and one across each of 2 GiB and 4 GiB.
    const std::pair<int, int> placed[] = {{99, 29}, {44, 22}, {89, 14}};
    ASSERT_LT(position(44, 22), std::int64_t{1} << 31);
    ASSERT_GT(position(44, 22) + grid, std::int64_t{1} << 31);
    ASSERT_LT(position(89, 14), std::int64_t{1} << 32);
    ASSERT_GT(position(89, 14) + grid, std::int64_t{1} << 32);
    for (auto [t, v] : placed) {
        const std::vector<std::uint8_t> bytes =
            atmora_test::tagged_grid_bytes(atmora_test::sample_grid(src, t, v), 4);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), position(t, v)),
                  static_cast<ssize_t>(bytes.size()));
    }
    close(fd);

    qgdstruct r;
    ASSERT_NE(qgdOpenFile(path.c_str(), &r), nullptr);
    EXPECT_EQ(r.StepBytes, 30 * grid);
    std::vector<float> data(200 * 200 * 10);
    for (auto [t, v] : placed) {
        SCOPED_TRACE(testing::Message() << "step " << t << " var " << v);
        const std::vector<float> want =
            atmora_test::expected_values(atmora_test::sample_grid(src, t, v), 200, 200, 4);
        ASSERT_EQ(qgdReadGrid(&r, t, v, data.data()), 1);
        ASSERT_EQ(data, want);
    }
    // A grid never written lies in the hole and reads as zero floats.
    ASSERT_EQ(qgdReadGrid(&r, 99, 28, data.data()), 1);
    EXPECT_EQ(data.front(), 0.0f);
    EXPECT_EQ(data.back(), 0.0f);
    close(r.FileHandle);
}

}  // namespace
