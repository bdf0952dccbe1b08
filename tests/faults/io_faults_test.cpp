// Every system call that an operation makes, failed or cut short in turn:
// the operation either reports failure or delivers exactly what it delivers
// without the fault; descriptors and memory come back either way.
#include <gtest/gtest.h>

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

// One injected fault: the nth call of a kind, failing or transferring less.
struct Fault {
    Call call;
    long nth;
    Mode mode;
    std::string describe() const {
        return std::string(faults::call_name(call)) + " #" + std::to_string(nth) +
               (mode == Mode::fail ? " fails" : " falls short");
    }
};

// Runs f with the fault armed (or only counting, for a null fault).
template <class F>
void with_fault(const Fault *fault, F &&f) {
    if (fault != nullptr)
        faults::arm(fault->call, fault->nth, fault->mode);
    else
        faults::count_calls();
    f();
    faults::disarm();
}

// Every fault worth injecting into an operation whose clean run made `counts` calls.
std::vector<Fault> faults_for(const long (&counts)[faults::kCallKinds]) {
    std::vector<Fault> out;
    for (Call c : {Call::open, Call::read, Call::write, Call::lseek, Call::close, Call::pread,
                   Call::pwrite, Call::fallocate, Call::fsync, Call::fdatasync}) {
        for (long n = 1; n <= counts[static_cast<int>(c)]; ++n) {
            out.push_back({c, n, Mode::fail});
            if (c == Call::read || c == Call::write || c == Call::pread || c == Call::pwrite)
                out.push_back({c, n, Mode::shorter});
        }
    }
    return out;
}

void record_counts(long (&counts)[faults::kCallKinds]) {
    for (int k = 0; k < faults::kCallKinds; ++k) counts[k] = faults::calls(static_cast<Call>(k));
}

// ---- Reading --------------------------------------------------------------------

enum class ReadStep { open, read, close };
const char *read_step_name(ReadStep s) {
    return s == ReadStep::open ? "open" : s == ReadStep::read ? "read" : "close";
}

struct ReadRun {
    bool opened = false;
    qgdstruct record;
    std::vector<GridRead> grids;
    int closed = 0;
    long calls[faults::kCallKinds] = {};
    bool fired = false;
};

class ReadFaults : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override {
        path_ = dir_.path("file.qgd");
        atmora_test::write_file(path_, GetParam().bytes);
        descriptors_ = open_descriptors();
    }

    // Open, read every grid, close; the fault (if any) goes into `step`.
    ReadRun run(ReadStep step, const Fault *fault) {
        ReadRun r;
        faults::reset_allocations();
        QuietStdout quiet;
        auto in_step = [&](ReadStep s, auto &&f) {
            if (s != step) return f();
            with_fault(fault, f);
            record_counts(r.calls);
            r.fired = faults::fired();
        };
        qgdstruct *v = nullptr;
        in_step(ReadStep::open, [&] { v = qgdOpenFile(path_.c_str(), nullptr); });
        if (v == nullptr) return r;
        r.opened = true;
        std::memcpy(&r.record, v, sizeof r.record);
        in_step(ReadStep::read, [&] { r.grids = read_all(v); });
        in_step(ReadStep::close, [&] { r.closed = qgdCloseFile(v); });
        qgdFreeStruct(v);
        return r;
    }

    atmora_test::TempDir dir_;
    std::string path_;
    int descriptors_ = 0;
};

TEST_P(ReadFaults, EveryFaultIsReportedOrHarmless) {
    for (ReadStep step : {ReadStep::open, ReadStep::read, ReadStep::close}) {
        const ReadRun clean = run(step, nullptr);
        ASSERT_TRUE(clean.opened);
        ASSERT_EQ(clean.closed, 1);
        for (const GridRead &g : clean.grids) ASSERT_TRUE(g.ok);
        const std::vector<Fault> plan = faults_for(clean.calls);
        ASSERT_FALSE(plan.empty());
        for (const Fault &f : plan) {
            const std::string what = std::string(read_step_name(step)) + ": " + f.describe();
            const ReadRun r = run(step, &f);
            ASSERT_TRUE(r.fired) << what;
            EXPECT_EQ(open_descriptors(), descriptors_) << what;
            EXPECT_EQ(faults::live_allocations(), 0) << what;
            if (step == ReadStep::open) {
                if (r.opened) {
                    EXPECT_EQ(std::memcmp(&r.record, &clean.record, sizeof r.record), 0)
                        << what << ": the open succeeded with a different record";
                }
            } else {
                ASSERT_TRUE(r.opened) << what;
            }
            if (step == ReadStep::read) {
                ASSERT_EQ(r.grids.size(), clean.grids.size()) << what;
                int failed = 0;
                for (std::size_t k = 0; k < r.grids.size(); ++k) {
                    if (!r.grids[k].ok) {
                        ++failed;
                        continue;
                    }
                    EXPECT_EQ(r.grids[k].values, clean.grids[k].values)
                        << what << ": grid " << k << " read as a success with other values";
                }
                // A fault hits one grid read; the next read starts afresh.
                EXPECT_LE(failed, 1) << what;
            }
            if (step == ReadStep::close) {
                EXPECT_EQ(r.closed, 0) << what << ": close succeeded";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadFaults, ::testing::ValuesIn(all_samples()),
                         [](const ::testing::TestParamInfo<Sample> &info) {
                             return info.param.name;
                         });

// ---- Writing --------------------------------------------------------------------

enum class WriteStep { begin, write, close };
const char *write_step_name(WriteStep s) {
    return s == WriteStep::begin ? "begin" : s == WriteStep::write ? "write" : "close";
}

struct WriteRun {
    bool all_ok = false;
    Bytes file;
    long calls[faults::kCallKinds] = {};
    bool fired = false;
};

struct WriteCase {
    std::string name;
    int mode;
    bool update;  // begin with qgdUpdateFile on a written file, else qgdCreateFile
};

void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.name;
}

class WriteFaults : public ::testing::TestWithParam<WriteCase> {
protected:
    void SetUp() override {
        path_ = dir_.path("file.qgd");
        record_ = atmora_test::small_record(2, 2, 2, 3, 2, GetParam().mode);
        // Large enough a grid (4,800 bytes of codes) that its write takes the library's copy path.
        record_.Nr = 20;
        record_.Nc = 20;
        original_ = atmora_test::tagged_file(record_);
        descriptors_ = open_descriptors();
    }

    // Values of grid (t, var), different for every grid and for a rewrite.
    std::vector<float> values(int t, int var, int round) const {
        std::vector<float> v(static_cast<std::size_t>(record_.Nr * record_.Nc * 2));
        for (std::size_t p = 0; p < v.size(); ++p)
            v[p] = static_cast<float>(p % 17) * 1.5f + static_cast<float>(t * 10 + var + round);
        return v;
    }

    // Create (or update) the file, write every grid (one grid when updating), close.
    WriteRun run(WriteStep step, const Fault *fault) {
        WriteRun r;
        if (GetParam().update) atmora_test::write_file(path_, original_);
        faults::reset_allocations();
        {
            QuietStdout quiet;
            auto in_step = [&](WriteStep s, auto &&f) {
                if (s != step) return f();
                with_fault(fault, f);
                record_counts(r.calls);
                r.fired = faults::fired();
            };
            qgdstruct rec = record_;
            qgdstruct *v = &rec;
            bool ok = true;
            in_step(WriteStep::begin, [&] {
                if (GetParam().update)
                    ok = (v = qgdUpdateFile(path_.c_str(), nullptr)) != nullptr;
                else
                    ok = qgdCreateFile(path_.c_str(), v) == 1;
            });
            if (v != nullptr) {
                in_step(WriteStep::write, [&] {
                    const int times = GetParam().update ? 1 : v->NumTimes;
                    for (int t = 0; t < times; ++t)
                        for (int var = 0; var < v->NumVars; ++var) {
                            const std::vector<float> data = values(t, var, GetParam().update);
                            ok &= qgdWriteGrid(v, t, var, data.data()) == 1;
                        }
                });
                in_step(WriteStep::close, [&] { ok &= qgdCloseFile(v) == 1; });
                if (v != &rec) qgdFreeStruct(v);
            }
            r.all_ok = ok;
        }
        r.file = atmora_test::read_file(path_);
        return r;
    }

    atmora_test::TempDir dir_;
    std::string path_;
    qgdstruct record_;
    Bytes original_;
    int descriptors_ = 0;
};

TEST_P(WriteFaults, NoFaultGoesUnreported) {
    for (WriteStep step : {WriteStep::begin, WriteStep::write, WriteStep::close}) {
        const WriteRun clean = run(step, nullptr);
        ASSERT_TRUE(clean.all_ok);
        const std::vector<Fault> plan = faults_for(clean.calls);
        ASSERT_FALSE(plan.empty());
        for (const Fault &f : plan) {
            const std::string what = std::string(write_step_name(step)) + ": " + f.describe();
            const WriteRun r = run(step, &f);
            ASSERT_TRUE(r.fired) << what;
            EXPECT_EQ(open_descriptors(), descriptors_) << what;
            EXPECT_EQ(faults::live_allocations(), 0) << what;
            if (r.all_ok) {
                EXPECT_EQ(r.file, clean.file) << what << ": every call succeeded, the file differs";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WriteFaults,
    ::testing::Values(WriteCase{"create_mode1", 1, false}, WriteCase{"create_mode2", 2, false},
                      WriteCase{"create_mode4", 4, false}, WriteCase{"update_mode1", 1, true},
                      WriteCase{"update_mode4", 4, true}),
    [](const ::testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

// ---- A header that grows ----------------------------------------------------------

// A file of 10 steps of 4 variables grows to 100 steps (or steps_) through
// qgdUpdateFile. Whatever single call fails or falls short, the file opens
// afterwards with one of its two headers and the 40 grids it held.
class GrowthFaults : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.path("grow.qgd");
        full_ = atmora_test::small_record(300, 4, 8, 8, 2, 1);
        qgdstruct r = full_;
        r.NumTimes = 10;
        ASSERT_EQ(qgdCreateFile(path_.c_str(), &r), 1);
        for (int t = 0; t < 10; ++t)
            for (int var = 0; var < 4; ++var) {
                const std::vector<float> data = values(t, var);
                ASSERT_EQ(qgdWriteGrid(&r, t, var, data.data()), 1);
            }
        ASSERT_EQ(qgdCloseFile(&r), 1);
        original_ = atmora_test::read_file(path_);
        expected_ = grids_in_file();
        ASSERT_EQ(expected_.size(), 40u);
        descriptors_ = open_descriptors();
    }

    static std::vector<float> values(int t, int var) {
        std::vector<float> v(8 * 8 * 2);
        for (std::size_t p = 0; p < v.size(); ++p)
            v[p] = static_cast<float>(p % 13) + static_cast<float>(10 * t + var);
        return v;
    }

    // The grids of the first 10 steps, or nothing when the file does not open as it should.
    std::vector<std::vector<float>> grids_in_file() {
        std::vector<std::vector<float>> out;
        QuietStdout quiet;
        qgdstruct v;
        if (qgdOpenFile(path_.c_str(), &v) == nullptr) return out;
        if (v.NumTimes == 10 || v.NumTimes == steps_) {
            for (int t = 0; t < 10; ++t)
                for (int var = 0; var < 4; ++var) {
                    std::vector<float> g(8 * 8 * 2);
                    if (qgdReadGrid(&v, t, var, g.data()) != 1) g.clear();
                    out.push_back(g);
                }
        }
        qgdCloseFile(&v);
        return out;
    }

    void grow(const Fault *fault, long (&counts)[faults::kCallKinds]) {
        atmora_test::write_file(path_, original_);
        QuietStdout quiet;
        with_fault(fault, [&] {
            qgdstruct *v = qgdUpdateFile(path_.c_str(), nullptr);
            if (v == nullptr) return;
            v->NumTimes = steps_;
            std::memcpy(v->TimeStamp, full_.TimeStamp, sizeof v->TimeStamp);
            std::memcpy(v->DateStamp, full_.DateStamp, sizeof v->DateStamp);
            for (int var = 0; var < 4; ++var) {
                const std::vector<float> data = values(10, var);
                qgdWriteGrid(v, 10, var, data.data());
            }
            if (synced_) synced_result_ = qgdSyncFile(v);
            qgdCloseFile(v);
            qgdFreeStruct(v);
        });
        record_counts(counts);
    }

    atmora_test::TempDir dir_;
    std::string path_;
    qgdstruct full_;
    Bytes original_;
    std::vector<std::vector<float>> expected_;
    int descriptors_ = 0;
    int steps_ = 100;
    bool synced_ = false;  // a qgdSyncFile before the close
    int synced_result_ = 0;
};

// 100 steps fit twice in front of the grid area; 300 are rewritten at once.
TEST_F(GrowthFaults, EveryFaultLeavesAReadableHeaderAndTheGridsThatWereThere) {
    for (int steps : {100, 300}) {
        steps_ = steps;
        long counts[faults::kCallKinds] = {};
        grow(nullptr, counts);
        ASSERT_TRUE(grids_in_file() == expected_) << steps;
        for (const Fault &f : faults_for(counts)) {
            long ignored[faults::kCallKinds] = {};
            grow(&f, ignored);
            EXPECT_EQ(open_descriptors(), descriptors_) << steps << ": " << f.describe();
            EXPECT_TRUE(grids_in_file() == expected_)
                << steps << ": " << f.describe() << ": the grids that were there are lost";
        }
    }
}

// A sync's rewrite waits for the disk between its steps, so their order
// holds across a power loss: after the copy, the skip, the header in place
// and the switch back (a header that fits twice), or after the part beyond
// the old end tag, the rescue copy, the guard, the header in place and the
// guard's removal (one rewritten at once). A close's rewrite does not. A barrier that fails
// fails the sync and leaves a header that reads.
TEST_F(GrowthFaults, ASyncsRewriteReachesTheDiskStepByStep) {
    struct Case {
        int steps;
        bool synced;
        long barriers;
    };
    const Case cases[] = {{100, true, 4}, {300, true, 5}, {100, false, 0}};
    for (const Case &c : cases) {
        steps_ = c.steps;
        synced_ = c.synced;
        const std::string what = std::to_string(c.steps) + " steps" + (c.synced ? ", synced" : "");
        long counts[faults::kCallKinds] = {};
        grow(nullptr, counts);
        EXPECT_EQ(counts[static_cast<int>(Call::fdatasync)], c.barriers) << what;
        if (c.synced) {
            EXPECT_EQ(synced_result_, 1) << what;
        }
        ASSERT_TRUE(grids_in_file() == expected_) << what;
        for (long nth = 1; nth <= c.barriers; ++nth) {
            const Fault f{Call::fdatasync, nth, Mode::fail};
            long ignored[faults::kCallKinds] = {};
            grow(&f, ignored);
            EXPECT_EQ(synced_result_, 0) << what << ": " << f.describe();
            EXPECT_TRUE(grids_in_file() == expected_) << what << ": " << f.describe();
        }
    }
}

}  // namespace
