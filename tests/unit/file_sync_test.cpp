// qgdSyncFile: the header on disk catches up with the record while the file
// stays open, so a writer that dies before its close loses nothing it synced.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
using atmora_test::read_file;
using atmora_test::small_record;
using atmora_test::TempDir;

// Writes grids through an open record, calls qgdSyncFile and then opens the same path a second
// time to see what has reached the disk. values() makes the data for a step and variable,
// write_steps() writes a run of steps, and header_now() returns the header as another reader finds
// it. The tests follow a new file, a file extended through an update, a writer process that ends
// without closing, and the calls that must fail.
std::vector<float> values(int t, int var) {
    std::vector<float> v(3 * 4 * 2);
    // Values rise by 0.25 from 10 * t + var, so step 1 of variable 1 runs from 11 to 16.75. The
    // first element is the lowest and the last the highest, which the killed-writer test uses as
    // its bounds.
    for (std::size_t p = 0; p < v.size(); ++p)
        v[p] = static_cast<float>(p) * 0.25f + static_cast<float>(10 * t + var);
    return v;
}

// Steps run from from up to, but not including, to. The function returns void because ASSERT_EQ
// needs that, and a failed write ends this function, not the test that called it.
void write_steps(qgdstruct *r, int from, int to) {
    for (int t = from; t < to; ++t)
        for (int var = 0; var < r->NumVars; ++var) {
            const std::vector<float> data = values(t, var);
            ASSERT_EQ(qgdWriteGrid(r, t, var, data.data()), 1);
        }
}

// The header another reader sees now.
qgdstruct header_now(const std::string &path) {
    qgdstruct v;
    // Initialised first, so that a failed open still returns a defined record.
    qgdInitStruct(&v);
    if (qgdOpenFile(path.c_str(), &v) != nullptr) qgdCloseFile(&v);
    return v;
}

TEST(SyncFile, TheHeaderOnDiskCatchesUpAndTheFileEndsAsWithoutIt) {
    TempDir dir;
    const std::string synced = dir.path("synced.qgd"), plain = dir.path("plain.qgd");
    qgdstruct a = small_record(3, 2, 3, 4, 2);
    // Copied before either file is created, so both writers start from the same record and their
    // files can be compared byte by byte.
    qgdstruct b = a;
    ASSERT_EQ(qgdCreateFile(synced.c_str(), &a), 1);
    ASSERT_EQ(qgdCreateFile(plain.c_str(), &b), 1);
    write_steps(&a, 0, 2);
    write_steps(&b, 0, 2);
    // A minimum above the maximum marks a range not yet filled in: the grids are written, but the
    // header on disk is still the one from creation.
    EXPECT_GT(header_now(synced).MinVal[0], header_now(synced).MaxVal[0]) << "no range yet";
    EXPECT_EQ(captured([&] { EXPECT_EQ(qgdSyncFile(&a), 1); }), "");
    const qgdstruct seen = header_now(synced);
    EXPECT_EQ(seen.MinVal[0], a.MinVal[0]);
    EXPECT_EQ(seen.MaxVal[1], a.MaxVal[1]);
    // The sync must leave the record open for writing, as the next steps go through it.
    EXPECT_EQ(a.AccessMode, 'w');
    // Writing goes on; the finished file is the same as one never synced.
    write_steps(&a, 2, 3);
    write_steps(&b, 2, 3);
    EXPECT_EQ(qgdCloseFile(&a), 1);
    EXPECT_EQ(qgdCloseFile(&b), 1);
    EXPECT_EQ(read_file(synced), read_file(plain));
}

TEST(SyncFile, StepsAppendedThroughAnUpdateBecomeVisible) {
    TempDir dir;
    const std::string path = dir.path("f.qgd");
    const qgdstruct full = small_record(4, 2, 3, 4, 2);
    qgdstruct r = full;
    // The file starts with two of the four steps, and the update below adds the others.
    r.NumTimes = 2;
    ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
    write_steps(&r, 0, 2);
    ASSERT_EQ(qgdCloseFile(&r), 1);

    qgdstruct u;
    ASSERT_NE(qgdUpdateFile(path.c_str(), &u), nullptr);
    // The header read back describes two steps. The count and the stamps for four go into the
    // record before the sync, which writes the header from it.
    u.NumTimes = 4;
    std::memcpy(u.TimeStamp, full.TimeStamp, sizeof u.TimeStamp);
    std::memcpy(u.DateStamp, full.DateStamp, sizeof u.DateStamp);
    write_steps(&u, 2, 4);
    // Writing grids does not touch the count on disk; the sync below raises it from 2 to 4.
    EXPECT_EQ(header_now(path).NumTimes, 2);
    ASSERT_EQ(qgdSyncFile(&u), 1);
    qgdstruct v;
    ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
    EXPECT_EQ(v.NumTimes, 4);
    std::vector<float> grid(24);
    // The last grid, step 3 of variable 1, is read while the writer still has the file open.
    ASSERT_EQ(qgdReadGrid(&v, 3, 1, grid.data()), 1);
    qgdCloseFile(&v);
    EXPECT_EQ(qgdCloseFile(&u), 1);
}

// A writer that dies after its sync, before any close.
TEST(SyncFile, AWriterKilledAfterItsSyncLeavesEveryRange) {
    TempDir dir;
    const std::string path = dir.path("f.qgd");
    qgdstruct r = small_record(2, 2, 3, 4, 2);
    // The child inherits a copy of the stdio buffer, so pending text is written out first and
    // cannot appear twice.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports by exit code, 1 for create, 2 for write and 3 for sync, as a test
        // failure recorded in its memory would not reach the parent. _exit skips destructors, so
        // the child's TempDir does not clean up the directory the parent goes on to read.
        if (qgdCreateFile(path.c_str(), &r) != 1) _exit(1);
        for (int t = 0; t < 2; ++t)
            for (int var = 0; var < 2; ++var)
                if (qgdWriteGrid(&r, t, var, values(t, var).data()) != 1) _exit(2);
        _exit(qgdSyncFile(&r) == 1 ? 0 : 3);  // no close
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child that exited from one ended by a signal, whose status holds no exit code.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    qgdstruct v;
    ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
    for (int var = 0; var < 2; ++var) {
        // The range must enclose both steps: for variable 0 the minimum is at most 0 and the
        // maximum at least 15.75.
        EXPECT_LE(v.MinVal[var], values(0, var).front()) << var;
        EXPECT_GE(v.MaxVal[var], values(1, var).back()) << var;
    }
    std::vector<float> grid(24);
    EXPECT_EQ(qgdReadGrid(&v, 1, 1, grid.data()), 1);
    qgdCloseFile(&v);
}

TEST(SyncFile, RecordsNotOpenForWritingAndFailuresAreReported) {
    TempDir dir;
    const std::string path = dir.path("f.qgd");
    qgdstruct r = small_record(1, 1, 3, 4, 2);
    int ok = 1;
    EXPECT_EQ(captured([&] { ok = qgdSyncFile(&r); }),
              "Error in qgdSyncFile: no file open for writing\n");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(captured([&] { ok = qgdSyncFile(nullptr); }),
              "Error in qgdSyncFile: no file open for writing\n");
    EXPECT_EQ(ok, 0);
    ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
    ASSERT_EQ(qgdCloseFile(&r), 1);
    qgdstruct v;
    ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
    // A file opened for reading is refused with the same message as a record with no file or a
    // null one.
    EXPECT_EQ(captured([&] { ok = qgdSyncFile(&v); }),
              "Error in qgdSyncFile: no file open for writing\n");
    EXPECT_EQ(ok, 0);
    qgdCloseFile(&v);

    // A descriptor that can neither seek nor be flushed: both are reported.
    ASSERT_NE(qgdUpdateFile(path.c_str(), &v), nullptr);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // dup2 closes the grid file and puts the write end of the pipe under the same descriptor
    // number, so the record does not notice the change.
    ASSERT_GE(dup2(pipe_fds[1], v.FileHandle), 0);
    // Both messages are expected in this order, which shows that fsync is still tried after the
    // seek has failed.
    EXPECT_EQ(captured([&] { ok = qgdSyncFile(&v); }),
              "Error: header seek failed\nError in qgdSyncFile: fsync failed\n");
    EXPECT_EQ(ok, 0);
    // The record's descriptor is now a pipe end, so it is closed directly and not through
    // qgdCloseFile. The duplicate and the two original ends each need their own close.
    close(v.FileHandle);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

}  // namespace
