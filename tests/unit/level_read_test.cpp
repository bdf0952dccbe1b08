// Reading runs of levels: the very values of qgdReadGrid for those levels in
// every mode and legacy variant, the descriptor's offset left alone, and
// every bad argument refused with one message.
#include <gtest/gtest.h>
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

namespace {

using atmora_test::captured;

struct Kind {
    const char *name;
    std::uint32_t legacy_word;  // 0: tagged
    int mode;
};

const Kind kKinds[] = {
    {"tagged_1", 0, 1},
    {"tagged_2", 0, 2},
    {"tagged_4", 0, 4},
    {"legacy_80808080", 0x80808080u, 1},
    {"legacy_80808081", 0x80808081u, 1},
    {"legacy_80808082", 0x80808082u, 1},
    {"legacy_80808083", 0x80808083u, 1},
};

std::vector<std::uint8_t> file_of(const Kind &k) {
    if (k.legacy_word != 0)
        return atmora_test::legacy_bytes(atmora_test::legacy_sample(k.legacy_word, 2, 2, 3, 4, 5));
    // Variables of 2, 1 and 5 levels.
    qgdstruct r = atmora_test::small_record(2, 3, 3, 4, 2, k.mode);
    r.Nl[1] = 1;
    r.Nl[2] = 5;
    return atmora_test::tagged_file(r);
}

class LevelRead : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        path_ = dir_.path("f");
        atmora_test::write_file(path_, file_of(GetParam()));
        ASSERT_NE(qgdOpenFile(path_.c_str(), &rec_), nullptr);
    }
    void TearDown() override { qgdCloseFile(&rec_); }
    atmora_test::TempDir dir_;
    std::string path_;
    qgdstruct rec_;
};

TEST_P(LevelRead, EveryRunEqualsTheMatchingLevelsOfTheWholeGrid) {
    const std::size_t plane = static_cast<std::size_t>(rec_.Nr * rec_.Nc);
    for (int t = 0; t < rec_.NumTimes; ++t) {
        for (int var = 0; var < rec_.NumVars; ++var) {
            const int nl = rec_.Nl[var];
            std::vector<float> whole(plane * static_cast<std::size_t>(nl));
            ASSERT_EQ(qgdReadGrid(&rec_, t, var, whole.data()), 1);
            for (int first = 0; first < nl; ++first) {
                for (int count = 1; first + count <= nl; ++count) {
                    SCOPED_TRACE(testing::Message() << "step " << t << " var " << var << " levels "
                                                    << first << "+" << count);
                    // The offset stays wherever the caller left it.
                    const off_t before = lseek(rec_.FileHandle, 17, SEEK_SET);
                    std::vector<float> run(plane * static_cast<std::size_t>(count) + 1, -7.0f);
                    const std::string out = captured([&] {
                        EXPECT_EQ(qgdReadLevels(&rec_, t, var, first, count, run.data()), 1);
                    });
                    EXPECT_EQ(out, "");
                    EXPECT_EQ(lseek(rec_.FileHandle, 0, SEEK_CUR), before);
                    EXPECT_EQ(std::memcmp(run.data(), whole.data() + plane * first,
                                          plane * count * sizeof(float)),
                              0);
                    EXPECT_EQ(run.back(), -7.0f) << "wrote past the run";
                }
            }
        }
    }
}

TEST_P(LevelRead, BadArgumentsAreRefusedWithOneMessage) {
    struct Case {
        int time, var, first, count;
        bool null_data;
        std::string message;
    };
    const int nl = rec_.Nl[1];
    const std::string levels = "; variable 1 has " + std::to_string(nl) + ")\n";
    const Case cases[] = {
        {-1, 0, 0, 1, false, "Error in qgdReadLevels: bad timestep argument (-1)\n"},
        {2, 0, 0, 1, false, "Error in qgdReadLevels: bad timestep argument (2)\n"},
        {0, -1, 0, 1, false, "Error in qgdReadLevels: bad variable argument (-1)\n"},
        {0, rec_.NumVars, 0, 1, false,
         "Error in qgdReadLevels: bad variable argument (" + std::to_string(rec_.NumVars) + ")\n"},
        {0, 1, -1, 1, false, "Error in qgdReadLevels: bad levels (first -1, count 1" + levels},
        {0, 1, 0, -1, false, "Error in qgdReadLevels: bad levels (first 0, count -1" + levels},
        {0, 1, 0, nl + 1, false,
         "Error in qgdReadLevels: bad levels (first 0, count " + std::to_string(nl + 1) + levels},
        {0, 1, nl, 1, false,
         "Error in qgdReadLevels: bad levels (first " + std::to_string(nl) + ", count 1" + levels},
        {0, 1, 1, 2147483647, false,
         "Error in qgdReadLevels: bad levels (first 1, count 2147483647" + levels},
        {0, 1, 0, 1, true, "Error in qgdReadLevels: no data array\n"},
    };
    std::vector<float> data(200, -7.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        int ok = 1;
        EXPECT_EQ(captured([&] {
                      ok = qgdReadLevels(&rec_, c.time, c.var, c.first, c.count,
                                         c.null_data ? nullptr : data.data());
                  }),
                  c.message);
        EXPECT_EQ(ok, 0);
        for (float f : data) ASSERT_EQ(f, -7.0f);
    }
    // An empty run asks for nothing and gets it.
    EXPECT_EQ(captured([&] { EXPECT_EQ(qgdReadLevels(&rec_, 0, 1, nl, 0, nullptr), 1); }), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LevelRead, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LevelReadRecord, RecordsWithoutAFileOrWithBadShapesAreRefused) {
    atmora_test::TempDir dir;
    const std::string path = dir.path("f");
    atmora_test::write_file(path,
                            atmora_test::tagged_file(atmora_test::small_record(1, 1, 3, 4, 2)));
    struct Case {
        void (*spoil)(qgdstruct *);
        const char *message;
    };
    const Case cases[] = {
        {[](qgdstruct *v) { v->AccessMode = 0; }, "Error in qgdReadLevels: no file is open\n"},
        {[](qgdstruct *v) { v->CompressMode = 3; },
         "Error in qgdReadLevels: bad CompressMode (3)\n"},
        {[](qgdstruct *v) { v->Nl[0] = MAXLEVELS + 1; },
         "Error in qgdReadLevels: bad number of levels for variable 0: 101\n"},
        {[](qgdstruct *v) { v->Nr = -1; },
         "Error in qgdReadLevels: bad grid size (-1 rows, 4 columns)\n"},
        {[](qgdstruct *v) { v->Nc = MAXCOLUMNS + 1; },
         "Error in qgdReadLevels: bad grid size (3 rows, 201 columns)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        qgdstruct v;
        ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
        const int fd = v.FileHandle;
        c.spoil(&v);
        std::vector<float> data(24, -7.0f);
        EXPECT_EQ(captured([&] { EXPECT_EQ(qgdReadLevels(&v, 0, 0, 0, 1, data.data()), 0); }),
                  c.message);
        close(fd);
    }
    std::vector<float> data(12);
    EXPECT_EQ(captured([&] { EXPECT_EQ(qgdReadLevels(nullptr, 0, 0, 0, 1, data.data()), 0); }),
              "Error in qgdReadLevels: no record\n");
}

// Only the levels asked for must be in the file: a file cut inside a grid
// still gives the levels before the cut, and refuses the rest.
TEST(LevelReadRecord, ACutFileGivesTheLevelsBeforeTheCut) {
    atmora_test::TempDir dir;
    const std::string path = dir.path("f");
    const qgdstruct src = atmora_test::small_record(1, 1, 3, 4, 3, 2);
    std::vector<std::uint8_t> bytes = atmora_test::tagged_file(src);
    bytes.resize(bytes.size() - 3);  // into the last level's codes
    atmora_test::write_file(path, bytes);
    qgdstruct v;
    ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
    std::vector<float> data(3 * 4 * 3);
    EXPECT_EQ(captured([&] { EXPECT_EQ(qgdReadLevels(&v, 0, 0, 0, 2, data.data()), 1); }), "");
    const std::vector<float> want =
        atmora_test::expected_values(atmora_test::sample_grid(src, 0, 0), 3, 4, 2);
    EXPECT_EQ(std::memcmp(data.data(), want.data(), 2 * 12 * sizeof(float)), 0);
    EXPECT_EQ(captured([&] { EXPECT_EQ(qgdReadLevels(&v, 0, 0, 2, 1, data.data()), 0); }),
              "Error in qgdReadLevels: read failed, bad file?\n");
    qgdCloseFile(&v);
}

}  // namespace
