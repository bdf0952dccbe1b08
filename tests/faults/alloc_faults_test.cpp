// Every allocation of an operation failed in turn: the operation reports its
// message (or returns null where it has none), leaves the caller's data
// alone and keeps nothing it took.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fault_wrap.h"
#include "file_io.h"
#include "sample_files.h"
#include "temp_dir.h"

using namespace faults_test;
using faults::Call;
using faults::Mode;

namespace {

// Allocations that f makes when nothing fails.
template <class F>
long allocations_of(F &&f) {
    // The count is read after disarming, so it covers f's mallocs and none made later.
    faults::count_calls();
    f();
    faults::disarm();
    return faults::calls(Call::malloc);
}

// Counts from 1: nth 1 fails the first malloc inside f. Disarming afterwards keeps the failure
// away from the checks that follow.
template <class F>
void with_failing_allocation(long nth, F &&f) {
    faults::arm(Call::malloc, nth, Mode::fail);
    f();
    faults::disarm();
}

// Builds the exact line expected, so a wrong function name or byte count fails the comparison as
// surely as a missing message.
std::string out_of_memory(const char *function, long bytes) {
    char text[128];
    std::snprintf(text, sizeof text, "Error in %s: out of memory (needed %ld bytes)\n", function,
                  bytes);
    return text;
}

TEST(AllocationFaults, NewStructReturnsNullSilently) {
    faults::reset_allocations();
    // Starts as a non-null dummy, never dereferenced, so a null at the end can only have come from
    // the call.
    qgdstruct *v = reinterpret_cast<qgdstruct *>(1);
    const std::string out =
        captured([&] { with_failing_allocation(1, [&] { v = qgdNewStruct(); }); });
    // Shows that the armed failure was really reached; otherwise the other checks might pass
    // without testing it.
    EXPECT_TRUE(faults::fired());
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(faults::live_allocations(), 0);
}

class OpenAllocationFaults : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override {
        path_ = dir_.path("file.qgd");
        atmora_test::write_file(path_, GetParam().bytes);
        // The baseline is taken after the sample is written and before any open, so a descriptor
        // left behind by a failed open shows as a higher count.
        descriptors_ = open_descriptors();
    }
    atmora_test::TempDir dir_;
    std::string path_;
    int descriptors_ = 0;
};

TEST_P(OpenAllocationFaults, OpenFileGivesBackTheDescriptorAndReturnsNull) {
    qgdstruct *v = nullptr;
    // A clean run first, to learn how many allocations there are to fail. With a null record the
    // call returns one of its own, which needs both a close and a free.
    const long n =
        allocations_of([&] { quietly([&] { v = qgdOpenFile(path_.c_str(), nullptr); }); });
    ASSERT_NE(v, nullptr);
    qgdCloseFile(v);
    qgdFreeStruct(v);
    ASSERT_GE(n, 1);  // the record
    for (long nth = 1; nth <= n; ++nth) {
        // Zeroes the tally each round, so a leak is charged to the allocation that caused it.
        faults::reset_allocations();
        const std::string out = captured([&] {
            with_failing_allocation(nth, [&] { v = qgdOpenFile(path_.c_str(), nullptr); });
        });
        EXPECT_EQ(v, nullptr) << "allocation " << nth;
        EXPECT_EQ(out, "") << "allocation " << nth;
        EXPECT_EQ(faults::live_allocations(), 0) << "allocation " << nth;
        EXPECT_EQ(open_descriptors(), descriptors_) << "allocation " << nth;
    }
}

TEST_P(OpenAllocationFaults, ReadGridReportsTheSizeItNeededAndLeavesTheDataAlone) {
    qgdstruct rec;
    ASSERT_EQ(qgdOpenFile(path_.c_str(), &rec), &rec);
    for (int t = 0; t < rec.NumTimes; ++t) {
        for (int var = 0; var < rec.NumVars; ++var) {
            const std::size_t points = static_cast<std::size_t>(grid_points(&rec, var));
            // The fill of -7 marks the caller's buffer: after the failed read every point must
            // still hold it.
            std::vector<float> clean(points), data(points, -7.0f);
            const long n =
                allocations_of([&] { ASSERT_EQ(qgdReadGrid(&rec, t, var, clean.data()), 1); });
            ASSERT_EQ(n, 1);  // the compressed buffer
            faults::reset_allocations();
            int result = -1;
            const std::string out = captured([&] {
                with_failing_allocation(1,
                                        [&] { result = qgdReadGrid(&rec, t, var, data.data()); });
            });
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out,
                      out_of_memory("qgdReadGrid", static_cast<long>(points) * rec.CompressMode));
            // The read must fail before it stores even one point.
            EXPECT_EQ(data, std::vector<float>(points, -7.0f));
            EXPECT_EQ(faults::live_allocations(), 0);
            // The next call has its memory and reads as before.
            ASSERT_EQ(qgdReadGrid(&rec, t, var, data.data()), 1);
            // The record has to stay usable after the failure, so the same read is repeated with
            // memory available and compared with the clean result.
            EXPECT_EQ(data, clean);
        }
    }
    qgdCloseFile(&rec);
}

INSTANTIATE_TEST_SUITE_P(Formats, OpenAllocationFaults, ::testing::ValuesIn(all_samples()),
                         [](const ::testing::TestParamInfo<Sample> &info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names, and they must be unique, so the sample names have to keep to
                             // that.
                             return info.param.name;
                         });

// The parameter is the compress mode given to the record; the expected message also uses it as the
// bytes per point.
class WriteAllocationFaults : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        path_ = dir_.path("file.qgd");
        record_ = atmora_test::small_record(1, 2, 20, 20, 2, GetParam());
        for (int var = 0; var < 2; ++var) {
            std::vector<float> v(20 * 20 * 2);
            // Cycles through 23 values from -4.5 to 17.5, shifted by one for the second variable
            // so that the two grids differ. In the first, point 3 gives 21 - 4.5 = 16.5 and point
            // 4 gives 28 % 23 - 4.5 = 0.5.
            for (std::size_t p = 0; p < v.size(); ++p)
                v[p] = static_cast<float>((p * 7 + static_cast<std::size_t>(var)) % 23) - 4.5f;
            grids_.push_back(v);
        }
    }

    // Creates the file, writes both grids (the first with allocation nth failing), closes.
    // Returns the first write's result; the file is left in path_.
    int write_file(long nth, std::string *out, qgdstruct *after_first) {
        // Works on a copy, so each run starts from the same header and record_ keeps the untouched
        // range that the test compares with.
        qgdstruct rec = record_;
        int first = 0;
        // An ASSERT inside a lambda leaves only the lambda, so the lines after this still run if
        // it fails.
        quietly([&] { ASSERT_EQ(qgdCreateFile(path_.c_str(), &rec), 1); });
        const std::vector<float> before = grids_[0];
        *out = captured([&] {
            // An nth of 0 means no failure is armed; that run produces the reference file.
            if (nth > 0)
                with_failing_allocation(
                    nth, [&] { first = qgdWriteGrid(&rec, 0, 0, grids_[0].data()); });
            else
                first = qgdWriteGrid(&rec, 0, 0, grids_[0].data());
        });
        EXPECT_EQ(grids_[0], before) << "the caller's grid changed";
        *after_first = rec;
        // Runs outside the failing stretch: after a failed first write, the second grid and the
        // close must still succeed.
        quietly([&] {
            EXPECT_EQ(qgdWriteGrid(&rec, 0, 1, grids_[1].data()), 1);
            EXPECT_EQ(qgdCloseFile(&rec), 1);
        });
        return first;
    }

    atmora_test::TempDir dir_;
    std::string path_;
    qgdstruct record_;
    std::vector<std::vector<float>> grids_;
};

// Either outcome is allowed for a given allocation, but nothing between them: a reported failure
// that leaves the value range alone, or a silent success whose file matches the clean one byte for
// byte.
TEST_P(WriteAllocationFaults, WriteGridReportsOrStillWritesTheSameBytes) {
    std::string out;
    qgdstruct after;
    long n = 0;
    {
        qgdstruct rec = record_;
        quietly([&] { ASSERT_EQ(qgdCreateFile(path_.c_str(), &rec), 1); });
        n = allocations_of([&] { ASSERT_EQ(qgdWriteGrid(&rec, 0, 0, grids_[0].data()), 1); });
        quietly([&] { qgdCloseFile(&rec); });
    }
    ASSERT_GE(n, 1);  // the compressed buffer, and for wide codes a byte-order copy
    ASSERT_EQ(write_file(0, &out, &after), 1);
    const Bytes clean = atmora_test::read_file(path_);
    // 800 points times the mode: 800, 1600 or 3200 bytes for modes 1, 2 and 4.
    const long bytes = 20L * 20 * 2 * GetParam();
    for (long nth = 1; nth <= n; ++nth) {
        faults::reset_allocations();
        const int result = write_file(nth, &out, &after);
        // Checked after the file is closed, so memory that the record might hold while open is not
        // mistaken for a leak.
        EXPECT_EQ(faults::live_allocations(), 0) << "allocation " << nth;
        if (result == 0) {
            EXPECT_EQ(out, out_of_memory("qgdWriteGrid", bytes)) << "allocation " << nth;
            // Nothing was compressed, so the range is as it was.
            EXPECT_EQ(after.MinVal[0], record_.MinVal[0]);
            EXPECT_EQ(after.MaxVal[0], record_.MaxVal[0]);
        } else {
            EXPECT_EQ(out, "") << "allocation " << nth;
            // Covers the entire file, so going on without the optional memory may not alter the
            // header or the second grid either.
            EXPECT_EQ(atmora_test::read_file(path_), clean) << "allocation " << nth;
        }
    }
    // The buffer itself comes first; without it nothing can be written.
    faults::reset_allocations();
    // The loop accepts both outcomes, so this pins down that losing the first allocation is a
    // failure.
    EXPECT_EQ(write_file(1, &out, &after), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteAllocationFaults, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "mode" + std::to_string(info.param);
                         });

}  // namespace
