// Reading runs of levels: the very values of qgdReadGrid for those levels in
// every mode and legacy variant, the descriptor's offset left alone, and
// every bad argument refused with one message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// One parameter of the LevelRead suite. name becomes the suffix of the generated test names, so it
// must be unique and hold only letters, digits and underscores. file_of reads mode for tagged
// files only: a nonzero legacy_word takes its early return first.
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

// The codes of a run: what qgdReadLevelsScratch needs of its caller.
std::size_t codes_bytes(const qgdstruct *v, int count) {
    // Negative sizes count as 0, because a plain cast to size_t would turn -1 into a huge number.
    // This matters when the tests pass a count of -1 or spoil Nr to -1.
    const auto at_least_0 = [](int n) { return static_cast<std::size_t>(std::max(n, 0)); };
    // The cap at MAXLEVELS keeps the refused count of 2147483647 from asking for a giant buffer.
    // As an example, 3 levels of 3 rows by 4 columns in mode 2 need 3 * 3 * 4 * 2 = 72 bytes.
    return std::min(at_least_0(count), std::size_t{MAXLEVELS}) * at_least_0(v->Nr) *
           at_least_0(v->Nc) * at_least_0(v->CompressMode);
}

// qgdReadLevelsScratch with a scratch of exactly the run's codes, and a
// guard after it that must stay as it was.
int read_lent(qgdstruct *v, int time, int var, int first, int count, const float *fill,
              float *data) {
    // The readers are also called with a null record, so the size is worked out only when there is
    // one to look at.
    const std::size_t need = v == nullptr ? 0 : codes_bytes(v, count);
    // The 64 extra bytes are the guard. They also keep scratch.data() usable when need is 0, so a
    // refusal then comes from the arguments under test and not from a null scratch.
    std::vector<unsigned char> scratch(need + 64, 0xa5);
    // The size passed is need, without the guard, so the callee is told of exactly the bytes it
    // may use.
    const int ok = qgdReadLevelsScratch(v, time, var, first, count, fill, data, scratch.data(),
                                        static_cast<long long>(need));
    EXPECT_TRUE(std::all_of(scratch.begin() + static_cast<std::ptrdiff_t>(need), scratch.end(),
                            [](unsigned char b) { return b == 0xa5; }))
        << "wrote past the scratch";
    return ok;
}

// Every level reader; those that fill with `fill`, the others as stored.
struct Reader {
    // Gives the readers one signature so that the tests can loop over them. The lambdas in the
    // table capture nothing, which is what lets them convert to this plain function pointer. A
    // reader with fills false ignores its fill argument.
    const char *name;
    bool fills;
    int (*read)(qgdstruct *v, int time, int var, int first, int count, float fill, float *data);
};

// Two rows bear the name qgdReadLevelsScratch: a null fill pointer makes it store values as they
// are, a pointer to a number makes it fill. Code that must tell them apart has to look at fills,
// not at name.
const Reader kReaders[] = {
    {"qgdReadLevels", false,
     [](qgdstruct *v, int time, int var, int first, int count, float, float *data) {
         return qgdReadLevels(v, time, var, first, count, data);
     }},
    {"qgdReadLevelsFill", true,
     [](qgdstruct *v, int time, int var, int first, int count, float fill, float *data) {
         return qgdReadLevelsFill(v, time, var, first, count, fill, data);
     }},
    {"qgdReadLevelsScratch", false,
     [](qgdstruct *v, int time, int var, int first, int count, float, float *data) {
         return read_lent(v, time, var, first, count, nullptr, data);
     }},
    {"qgdReadLevelsScratch", true,
     [](qgdstruct *v, int time, int var, int first, int count, float fill, float *data) {
         return read_lent(v, time, var, first, count, &fill, data);
     }},
};

// Every occurrence of qgdReadLevels in a message, as the reader `r` names itself.
std::string named(std::string message, const Reader &r) {
    const std::string word = "qgdReadLevels";
    // The search goes on at at + 1 because each replacement itself starts with the word; searching
    // from at again would find it once more and never end. With the filling reader, "Error in
    // qgdReadLevels: no record" becomes "Error in qgdReadLevelsFill: no record".
    for (std::size_t at = message.find(word); at != std::string::npos;
         at = message.find(word, at + 1))
        message.replace(at, word.size(), r.name);
    return message;
}

// What a mask of the values afterwards gives: every missing value (1.0e30
// or more; NaN is not) replaced by fill, bit patterns compared.
std::vector<std::uint32_t> masked_bits(std::vector<float> v, float fill) {
    std::vector<std::uint32_t> out;
    // A comparison with NaN is false, so a NaN in v keeps its own bits. Bits are collected instead
    // of floats because a NaN used as fill would not compare equal to itself.
    for (float x : v) out.push_back(atmora_test::float_bits(x >= 1.0e30f ? fill : x));
    return out;
}

std::vector<std::uint32_t> bits_of(const std::vector<float> &v) {
    std::vector<std::uint32_t> out;
    for (float x : v) out.push_back(atmora_test::float_bits(x));
    return out;
}

std::vector<std::uint8_t> file_of(const Kind &k) {
    // Legacy files come straight from the sample helper. The level counts and missing codes set up
    // below apply to tagged files alone.
    if (k.legacy_word != 0)
        return atmora_test::legacy_bytes(atmora_test::legacy_sample(k.legacy_word, 2, 2, 3, 4, 5));
    // Variables of 2, 1 and 5 levels, missing values at both ends of every
    // grid and in the middle; in the 1-byte grids of variable 2, ordinary
    // codes whose values are 1.0e30 or more too.
    qgdstruct r = atmora_test::small_record(2, 3, 3, 4, 2, k.mode);
    // The level counts are changed before sample_grids takes the record, and the same record then
    // goes to tagged_file, so that header and grids describe the same shape.
    r.Nl[1] = 1;
    r.Nl[2] = 5;
    std::vector<atmora_test::TaggedGrid> grids = atmora_test::sample_grids(r);
    // The missing code is the largest one in the 1-byte and 2-byte modes. In mode 4 the codes are
    // the bits of floats, so a value above the 1.0e30 limit is stored directly.
    const std::uint32_t missing = k.mode == 1   ? 255u
                                  : k.mode == 2 ? 65535u
                                                : atmora_test::float_bits(1.0e35f);
    for (std::size_t g = 0; g < grids.size(); ++g) {
        std::vector<std::uint32_t> &codes = grids[g].codes;
        codes.front() = codes[codes.size() / 2] = codes.back() = missing;
        // With three variables per step, g % 3 == 2 picks grids 2 and 5, which are variable 2 in
        // steps 0 and 1. Index 3 is within its 5 levels.
        if (k.mode == 1 && g % 3 == 2) grids[g].ga[3] = 1.0e29f;
    }
    return atmora_test::tagged_file(r, grids);
}

// Gives each test a fresh file of the parameter's kind, opened in rec_. A failed open is a fatal
// failure in SetUp, so the test body is then skipped. TearDown closes the file before dir_ is
// destroyed.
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

// Takes qgdReadGrid as the reference and tries every pair of first and count that fits: a variable
// of 5 levels gives 5 + 4 + 3 + 2 + 1 = 15 runs. Filling readers are left to the next test, since
// their values differ wherever one is missing.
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
                    for (const Reader &r : kReaders) {
                        if (r.fills) continue;
                        SCOPED_TRACE(r.name);
                        // Puts the descriptor at an arbitrary place. After the read, a seek of 0
                        // from SEEK_CUR reports the offset without moving it, so the two can be
                        // compared.
                        const off_t before = lseek(rec_.FileHandle, 17, SEEK_SET);
                        // The one extra element is a sentinel: it must still hold -7 after the
                        // read, which shows that nothing was stored past the run.
                        std::vector<float> run(plane * static_cast<std::size_t>(count) + 1, -7.0f);
                        const std::string out = captured([&] {
                            EXPECT_EQ(r.read(&rec_, t, var, first, count, 0.0f, run.data()), 1);
                        });
                        EXPECT_EQ(out, "");
                        EXPECT_EQ(lseek(rec_.FileHandle, 0, SEEK_CUR), before);
                        // Levels lie one after another in the whole grid, so the run starts at
                        // plane * first: with 12 points per level, level 2 starts at element 24.
                        // memcmp asks for identical bits, not merely equal floats.
                        EXPECT_EQ(std::memcmp(run.data(), whole.data() + plane * first,
                                              plane * count * sizeof(float)),
                                  0);
                        EXPECT_EQ(run.back(), -7.0f) << "wrote past the run";
                    }
                }
            }
        }
    }
}

TEST_P(LevelRead, FilledRunsAreTheRunsWithEveryMissingValueReplaced) {
    const std::size_t plane = static_cast<std::size_t>(rec_.Nr * rec_.Nc);
    // One fill is NaN, which compares unequal to everything, and one is an ordinary number below
    // the missing limit.
    const float fills[] = {std::nanf(""), -999.0f};
    std::size_t replaced = 0;
    for (int t = 0; t < rec_.NumTimes; ++t) {
        for (int var = 0; var < rec_.NumVars; ++var) {
            const int nl = rec_.Nl[var];
            for (int first = 0; first < nl; ++first) {
                for (int count = 1; first + count <= nl; ++count) {
                    SCOPED_TRACE(testing::Message() << "step " << t << " var " << var << " levels "
                                                    << first << "+" << count);
                    const std::size_t n = plane * static_cast<std::size_t>(count);
                    std::vector<float> raw(n);
                    // The unfilled run is the base for the expected values; the test above ties
                    // this reader to qgdReadGrid.
                    ASSERT_EQ(qgdReadLevels(&rec_, t, var, first, count, raw.data()), 1);
                    // The comparison adds 1 for each missing value. The count is checked at the
                    // end, because without missing values the filled and raw runs would agree and
                    // prove nothing about filling.
                    for (float x : raw) replaced += x >= 1.0e30f;
                    for (const Reader &r : kReaders) {
                        if (!r.fills) continue;
                        for (const float fill : fills) {
                            std::vector<float> run(n + 1, -7.0f);
                            const std::string out = captured([&] {
                                EXPECT_EQ(r.read(&rec_, t, var, first, count, fill, run.data()), 1);
                            });
                            EXPECT_EQ(out, "");
                            EXPECT_EQ(run.back(), -7.0f) << "wrote past the run";
                            // The sentinel is dropped once checked, so that both bit vectors have
                            // the same length.
                            run.pop_back();
                            EXPECT_EQ(bits_of(run), masked_bits(raw, fill))
                                << r.name << ", fill " << fill;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(replaced, 0u) << "the file has no missing value to replace";
}

// Runs each bad call through every reader and wants three things: the exact message under that
// reader's name, a return of 0, and an untouched data array.
TEST_P(LevelRead, BadArgumentsAreRefusedWithOneMessage) {
    struct Case {
        int time, var, first, count;
        bool null_data;
        std::string message;
    };
    const int nl = rec_.Nl[1];
    const std::string levels = "; variable 1 has " + std::to_string(nl) + ")\n";
    // Each row spoils one argument and keeps the others valid. Step 2 and variable NumVars are the
    // first indices past the end. With first 1 and count 2147483647 the sum does not fit in a
    // 32-bit int, so a range check that simply added them could let the run through.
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
    for (const Reader &r : kReaders) {
        for (const Case &c : cases) {
            SCOPED_TRACE(named(c.message, r));
            // Starts at 1 so that the 0 expected below can only come from the reader.
            int ok = 1;
            EXPECT_EQ(captured([&] {
                          ok = r.read(&rec_, c.time, c.var, c.first, c.count, std::nanf(""),
                                      c.null_data ? nullptr : data.data());
                      }),
                      named(c.message, r));
            EXPECT_EQ(ok, 0);
            for (float f : data) ASSERT_EQ(f, -7.0f);
        }
        // An empty run asks for nothing and gets it.
        EXPECT_EQ(captured([&] { EXPECT_EQ(r.read(&rec_, 0, 1, nl, 0, 0.0f, nullptr), 1); }), "");
    }
}

TEST_P(LevelRead, AScratchTooSmallForTheRunIsRefusedWithOneMessage) {
    const float nan = std::nanf("");
    // The last variable has 5 levels in the tagged files, so several run lengths are tried there.
    const int var = rec_.NumVars - 1;
    // The cast gives both list elements the type const float *, without which the list's type
    // could not be deduced. Null reads as stored, &nan reads with filling, and both must demand
    // the same scratch.
    for (const float *fill : {static_cast<const float *>(nullptr), &nan}) {
        for (int count = 1; count <= rec_.Nl[var]; ++count) {
            const std::size_t need = codes_bytes(&rec_, count);
            std::vector<unsigned char> scratch(need);
            struct Case {
                void *at;
                std::size_t bytes;
            };
            // The first case is one byte short, the second has the right size but no memory. For
            // one 3 by 4 level in mode 2 the first must report 23 bytes with 24 needed; a null
            // scratch is reported as 0 bytes whatever size is passed.
            for (const Case c : {Case{scratch.data(), need - 1}, Case{nullptr, need}}) {
                SCOPED_TRACE(testing::Message()
                             << "count " << count << ", scratch of " << c.bytes
                             << (c.at ? "" : " at NULL") << (fill ? ", filling" : ""));
                // need is at least the number of values in the run, so this array has ample room
                // even if a call wrongly went ahead.
                std::vector<float> data(need * 4 + 1, -7.0f);
                int ok = 1;
                EXPECT_EQ(captured([&] {
                              ok = qgdReadLevelsScratch(&rec_, 0, var, 0, count, fill, data.data(),
                                                        c.at, static_cast<long long>(c.bytes));
                          }),
                          "Error in qgdReadLevelsScratch: scratch of " +
                              std::to_string(c.at ? c.bytes : 0) + " bytes, " +
                              std::to_string(need) + " needed\n");
                EXPECT_EQ(ok, 0);
                for (float f : data) ASSERT_EQ(f, -7.0f);
            }
        }
        // An empty run needs no scratch.
        EXPECT_EQ(captured([&] {
                      EXPECT_EQ(
                          qgdReadLevelsScratch(&rec_, 0, var, 0, 0, fill, nullptr, nullptr, 0), 1);
                  }),
                  "");
    }
}

// Runs each TEST_P once per row of kKinds and uses the row's name in the test name, so a failure
// shows which format it concerns.
INSTANTIATE_TEST_SUITE_P(Kinds, LevelRead, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.name); });

// Opens a good file, spoils one field of the record in memory and expects the readers to notice it
// before storing anything. The file itself stays valid, so the refusal must come from checking the
// record.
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
    for (const Reader &r : kReaders) {
        for (const Case &c : cases) {
            SCOPED_TRACE(named(c.message, r));
            qgdstruct v;
            ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
            // The descriptor is saved before the record is spoiled and closed directly, so the
            // clean-up does not depend on fields that are now wrong.
            const int fd = v.FileHandle;
            c.spoil(&v);
            std::vector<float> data(24, -7.0f);
            EXPECT_EQ(captured([&] { EXPECT_EQ(r.read(&v, 0, 0, 0, 1, 0.0f, data.data()), 0); }),
                      named(c.message, r));
            for (float f : data) ASSERT_EQ(f, -7.0f);
            close(fd);
        }
        std::vector<float> data(12);
        EXPECT_EQ(captured([&] { EXPECT_EQ(r.read(nullptr, 0, 0, 0, 1, 0.0f, data.data()), 0); }),
                  named("Error in qgdReadLevels: no record\n", r));
    }
}

// Only the levels asked for must be in the file: a file cut inside a grid
// still gives the levels before the cut, and refuses the rest.
TEST(LevelReadRecord, ACutFileGivesTheLevelsBeforeTheCut) {
    atmora_test::TempDir dir;
    const std::string path = dir.path("f");
    const qgdstruct src = atmora_test::small_record(1, 1, 3, 4, 3, 2);
    std::vector<std::uint8_t> bytes = atmora_test::tagged_file(src);
    // A level here has 12 codes of 2 bytes, 24 bytes in all, so losing 3 leaves the last level
    // with 21. Opening the file must still succeed.
    bytes.resize(bytes.size() - 3);  // into the last level's codes
    atmora_test::write_file(path, bytes);
    qgdstruct v;
    ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
    const std::vector<float> want =
        atmora_test::expected_values(atmora_test::sample_grid(src, 0, 0), 3, 4, 2);
    for (const Reader &r : kReaders) {
        SCOPED_TRACE(r.name);
        std::vector<float> data(3 * 4 * 3, -7.0f);
        EXPECT_EQ(
            captured([&] { EXPECT_EQ(r.read(&v, 0, 0, 0, 2, std::nanf(""), data.data()), 1); }),
            "");
        // Two levels of 12 values make the 24 compared. Readers that do not fill must give missing
        // values as 1.0e35f, so that number serves as the mask's fill for them.
        EXPECT_EQ(bits_of(std::vector<float>(data.begin(), data.begin() + 24)),
                  masked_bits(std::vector<float>(want.begin(), want.begin() + 24),
                              r.fills ? std::nanf("") : 1.0e35f));
        // Resets the array, so the check after the refused read cannot be satisfied or upset by
        // values of the read before.
        std::fill(data.begin(), data.end(), -7.0f);
        EXPECT_EQ(
            captured([&] { EXPECT_EQ(r.read(&v, 0, 0, 2, 1, std::nanf(""), data.data()), 0); }),
            named("Error in qgdReadLevels: read failed, bad file?\n", r));
        for (float f : data) ASSERT_EQ(f, -7.0f) << "the caller's array was touched";
    }
    qgdCloseFile(&v);
}

// A run long enough for the 1-byte decoder's stores around the caches,
// missing codes at its very ends and ordinary codes decoding to 1.0e30 or
// more in one level: the same bits as the plain read masked afterwards.
TEST(LevelReadRecord, ALongFilledRunEqualsTheRawRunMasked) {
    atmora_test::TempDir dir;
    const std::string path = dir.path("f");
    // Uses the largest rows and columns allowed with 60 levels in mode 1, far more data than the
    // small grids above.
    const qgdstruct src = atmora_test::small_record(1, 1, MAXROWS, MAXCOLUMNS, 60, 1);
    std::vector<atmora_test::TaggedGrid> grids = atmora_test::sample_grids(src);
    grids[0].codes.front() = grids[0].codes.back() = 255;
    grids[0].ga[7] = 1.0e29f;
    atmora_test::write_file(path, atmora_test::tagged_file(src, grids));
    qgdstruct v;
    ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
    // Starting the product from a size_t makes the whole multiplication run in that type instead
    // of int.
    const std::size_t n = std::size_t{MAXROWS} * MAXCOLUMNS * 60;
    std::vector<float> raw(n), filled(n);
    ASSERT_EQ(qgdReadLevels(&v, 0, 0, 0, 60, raw.data()), 1);
    ASSERT_EQ(qgdReadLevelsFill(&v, 0, 0, 0, 60, std::nanf(""), filled.data()), 1);
    // Checks both ends by themselves first. The full comparison below would also hold if the file
    // had no missing values at all.
    EXPECT_TRUE(std::isnan(filled.front()) && std::isnan(filled.back()));
    EXPECT_EQ(bits_of(filled), masked_bits(raw, std::nanf("")));
    qgdCloseFile(&v);
}

}  // namespace
