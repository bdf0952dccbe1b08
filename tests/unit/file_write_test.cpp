// Creating, updating, writing and closing: the state machine, argument and
// record checks, and failures of the disk, each with its exact message.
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

using atmora_test::captured;
using atmora_test::read_file;
using atmora_test::small_record;
using atmora_test::TempDir;

// The grid is small enough to work sizes out by hand: 8 bytes a level and one byte a point make 8
// * 2 + 24 = 40 bytes, so a step of two variables takes 80. The byte counts expected further down
// rest on these three numbers.
constexpr int kNr = 3, kNc = 4, kNl = 2;
constexpr int kPoints = kNr * kNc * kNl;

// A file with 2 steps and 2 variables, created and open for writing.
struct WriteFixture {
    // Must stay the first member: path is built from it, and members are initialised in the order
    // they are declared.
    TempDir dir;
    std::string path = dir.path("f.qgd");
    qgdstruct r = small_record(2, 2, kNr, kNc, kNl);
    float data[kPoints];
    // One pair of numbers a level, as the compressed writer takes them. What they and the zero
    // codes decode to is not checked by these tests, which look at results, messages, sizes and
    // the recorded range.
    float ga[kNl] = {1.0f, 2.0f}, gb[kNl] = {0.0f, 10.0f};
    unsigned char codes[kPoints] = {};

    WriteFixture() {
        // The values run from -3 to 20, since the last of the 24 is 23 - 3. Later tests expect
        // exactly this range in MinVal[0] and MaxVal[0], the second written as kPoints - 4.
        for (int i = 0; i < kPoints; ++i) data[i] = static_cast<float>(i) - 3.0f;
        // ASSERT_* returns from the function it stands in, which a constructor does not allow, so
        // a failed create is recorded here and the test body still runs.
        if (qgdCreateFile(path.c_str(), &r) != 1) ADD_FAILURE() << "create failed";
    }
    // Both grid writers behind one signature, for tables of cases.
    int write(bool compressed, int time, int var) {
        return compressed ? qgdWriteCompressedGrid(&r, time, var, ga, gb, codes)
                          : qgdWriteGrid(&r, time, var, data);
    }
};

const char *writer_name(bool compressed) {
    return compressed ? "qgdWriteCompressedGrid" : "qgdWriteGrid";
}

// Tries both writers on a record without a file and then on one open for reading. The two states
// share one message, and neither may change the record's range or the file.
TEST(GridWriteRefusal, RecordsNotOpenForWritingAreRefused) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(writer_name(compressed));
        WriteFixture f;
        ASSERT_EQ(qgdCloseFile(&f.r), 1);
        // Taken after the close, when the header is final, so that any later difference must come
        // from one of the refused writes.
        const std::vector<std::uint8_t> closed = read_file(f.path);
        const std::string message = std::string("Error in ") + writer_name(compressed) +
                                    ": file opened for reading, not writing.\n";

        // State none, then state 'r'.
        int ok = 1;
        // ok starts at 1, so the 0 checked next can only have come from the writer.
        EXPECT_EQ(captured([&] { ok = f.write(compressed, 0, 0); }), message);
        EXPECT_EQ(ok, 0);
        ASSERT_EQ(qgdOpenFile(f.path.c_str(), &f.r), &f.r);
        // The range now comes from the file's header, so it is compared with its own value before
        // the call and not with a constant.
        const float min_before = f.r.MinVal[0];
        EXPECT_EQ(captured([&] { ok = f.write(compressed, 0, 0); }), message);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(f.r.MinVal[0], min_before);
        EXPECT_EQ(qgdCloseFile(&f.r), 1);
        EXPECT_EQ(read_file(f.path), closed);
    }
}

// Each index is tried just outside its range on either side. With 2 steps and 2 variables 0 and 1
// are valid, so -1 and 2 are the nearest bad values.
TEST(GridWriteRefusal, IndicesOutsideTheFileAreRefused) {
    struct Case {
        int time, var;
        const char *what;  // the message after the function name
    };
    const Case cases[] = {
        {-1, 0, "bad timestep argument (-1)"},  {2, 0, "bad timestep argument (2)"},
        {0, -1, "bad variable argument (-1)"},  {1, 2, "bad variable argument (2)"},
        {-1, -1, "bad timestep argument (-1)"},  // the step is checked first
    };
    for (bool compressed : {false, true}) {
        // One fixture serves all the cases: a refusal must leave the record open and usable, or
        // the next case and the final close would fail.
        WriteFixture f;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << writer_name(compressed) << " " << c.time << "," << c.var);
            int ok = 1;
            EXPECT_EQ(captured([&] { ok = f.write(compressed, c.time, c.var); }),
                      std::string("Error in ") + writer_name(compressed) + ": " + c.what + "\n");
            EXPECT_EQ(ok, 0);
            // This is the range of a variable without data. The minimum lies above the maximum, so
            // the first real value would replace both; finding the pair intact shows that the
            // refused grid was not taken into the range.
            EXPECT_EQ(f.r.MinVal[0], 1.0e35f);
            EXPECT_EQ(f.r.MaxVal[0], -1.0e35f);
        }
        EXPECT_EQ(qgdCloseFile(&f.r), 1);
        EXPECT_EQ(read_file(f.path).size(), 1096u + 118 + 32);  // no grid reached the file
    }
}

// A failed create leaves its record holding no file, whatever it held
// before: no grid may be reported written, since no header would ever say
// where it lies, and the close has nothing to finish.
TEST(GridWriteRefusal, NoGridIsAcceptedAfterAFailedCreate) {
    // spoil may change the record or the path, whichever the case needs. An empty create_message
    // marks the case in which the create must succeed.
    struct Case {
        const char *what;
        const char *create_message;
        void (*spoil)(qgdstruct *, std::string *path);
    };
    const Case cases[] = {
        {"record refused", "Projection = -1, must be in 0..4\n",
         [](qgdstruct *r, std::string *) { r->Projection = -1; }},
        {"header seek refused (/dev/null)", "Error: header seek failed\n",
         [](qgdstruct *, std::string *path) { *path = "/dev/null"; }},
        {"400 steps into a record that wrote a file of 2", "",
         [](qgdstruct *r, std::string *) {
             const qgdstruct longer = small_record(400, 2, kNr, kNc, kNl);
             // The stamps of the longer record are copied whole before NumTimes is raised, because
             // the fixture's record was filled for 2 steps and the new file is to have 400.
             std::memcpy(r->TimeStamp, longer.TimeStamp, sizeof r->TimeStamp);
             std::memcpy(r->DateStamp, longer.DateStamp, sizeof r->DateStamp);
             r->NumTimes = 400;
         }},
    };
    for (bool compressed : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << writer_name(compressed) << ", " << c.what);
            // The fixture's record has written and closed a file of its own.
            WriteFixture f;
            // Writing and closing a real file first leaves the record with a layout from earlier
            // use, which is the state that a failed create has to clear.
            ASSERT_EQ(f.write(compressed, 1, 1), 1);
            ASSERT_EQ(qgdCloseFile(&f.r), 1);
            // Without a nonzero start here, the later check that a failed create sets it to 0
            // would prove nothing.
            ASSERT_NE(f.r.GridAreaStart, 0);
            std::string path = f.dir.path("next.qgd");
            c.spoil(&f.r, &path);
            // Counted while the fixture's file is closed, so a failed create that kept its
            // descriptor would show as one more.
            const int descriptors = atmora_test::open_descriptor_count();
            int ok = 1;
            EXPECT_EQ(captured([&] { ok = qgdCreateFile(path.c_str(), &f.r); }), c.create_message);
            if (*c.create_message == '\0') {
                // Steps the used record could not hold as a rewrite fit a new file.
                EXPECT_EQ(ok, 1);
                // Step 399 and variable 1 are the highest indices this file has, so the write
                // succeeds only if the new step count is in force and not the 2 of the earlier
                // file.
                EXPECT_EQ(f.write(compressed, 399, 1), 1);
                EXPECT_EQ(qgdCloseFile(&f.r), 1);
                qgdstruct back;
                ASSERT_NE(qgdOpenFile(path.c_str(), &back), nullptr);
                EXPECT_EQ(back.NumTimes, 400);
                qgdCloseFile(&back);
                continue;
            }
            ASSERT_EQ(ok, 0);
            // Together these three fields say that the record holds no file. The writers and the
            // close are then expected to refuse it just as they refuse a record that was closed
            // normally.
            EXPECT_EQ(f.r.AccessMode, 0);
            EXPECT_EQ(f.r.FileHandle, -1);
            EXPECT_EQ(f.r.GridAreaStart, 0);
            EXPECT_EQ(atmora_test::open_descriptor_count(), descriptors);
            const std::string refusal = std::string("Error in ") + writer_name(compressed) +
                                        ": file opened for reading, not writing.\n";
            // All four grids of the 2 by 2 record are tried, since the refusal must depend on the
            // record's state and not on which grid is asked for.
            for (int t = 0; t < 2; ++t)
                for (int var = 0; var < 2; ++var) {
                    EXPECT_EQ(captured([&] { ok = f.write(compressed, t, var); }), refusal);
                    EXPECT_EQ(ok, 0);
                }
            EXPECT_EQ(captured([&] { ok = qgdCloseFile(&f.r); }),
                      "Error in qgdCloseFile: bad qgdstruct argument\n");
            EXPECT_EQ(ok, 0);
        }
    }
}

// A record open for writing that breaks the limits (one filled from a file,
// or changed by its caller) is refused before anything is compressed.
TEST(GridWriteRefusal, RecordsBreakingTheLimitsAreRefusedBeforeAnyWork) {
    struct Case {
        void (*spoil)(qgdstruct *);
        const char *what;
    };
    // Most values sit right at the edge of a limit, such as 0 and 101 for 1..100. The 100000
    // columns show why the check has to come first: 3 * 100000 * 2 is 600000 points, while the
    // fixture's arrays hold 24.
    const Case cases[] = {
        {[](qgdstruct *r) { r->Nl[0] = 101; }, "bad record, Nl[0] = 101 (must be in 1..100)"},
        {[](qgdstruct *r) { r->Nl[0] = 0; }, "bad record, Nl[0] = 0 (must be in 1..100)"},
        {[](qgdstruct *r) { r->Nl[0] = -5; }, "bad record, Nl[0] = -5 (must be in 1..100)"},
        {[](qgdstruct *r) { r->Nr = 1; }, "bad record, Nr = 1 (must be in 2..200)"},
        {[](qgdstruct *r) { r->Nr = 201; }, "bad record, Nr = 201 (must be in 2..200)"},
        {[](qgdstruct *r) { r->Nc = 1; }, "bad record, Nc = 1 (must be in 2..200)"},
        {[](qgdstruct *r) { r->Nc = 100000; }, "bad record, Nc = 100000 (must be in 2..200)"},
        {[](qgdstruct *r) { r->CompressMode = 3; },
         "bad record, CompressMode = 3 (must be 1, 2 or 4)"},
        {[](qgdstruct *r) { r->NumVars = 31; }, "bad record, NumVars = 31 (30 is maximum)"},
        {[](qgdstruct *r) { r->NumTimes = 401; }, "bad record, NumTimes = 401 (400 is maximum)"},
    };
    for (bool compressed : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << writer_name(compressed) << ": " << c.what);
            WriteFixture f;
            // The copy includes the open descriptor and the grid layout, so putting it back after
            // the refusal gives a record that can be closed in the normal way.
            const qgdstruct good = f.r;
            c.spoil(&f.r);
            int ok = 1;
            EXPECT_EQ(captured([&] { ok = f.write(compressed, 0, 0); }),
                      std::string("Error in ") + writer_name(compressed) + ": " + c.what + "\n");
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(f.r.MinVal[0], 1.0e35f);
            // The size is asked of the open descriptor because the file has not been closed yet.
            // It is still the length of the header as created, so no part of a grid was written.
            EXPECT_EQ(lseek(f.r.FileHandle, 0, SEEK_END), 1096 + 118 + 32);
            // Undoes the spoiling before the close, which writes the header and would otherwise
            // judge the record by its broken fields.
            f.r = good;
            EXPECT_EQ(qgdCloseFile(&f.r), 1);
        }
    }
}

// Makes the disk fail in two ways, by an error from the write and by a write that stores only part
// of the grid. Both must give the same message and a result of 0.
TEST(GridWriteFailure, FullDiskIsReportedAndNothingPassesAsSuccess) {
    struct Case {
        const char *what;
        bool dev_full;
    };
    for (bool compressed : {false, true}) {
        for (const Case c : {Case{"write refused", true}, Case{"write cut short", false}}) {
            SCOPED_TRACE(testing::Message() << writer_name(compressed) << ", " << c.what);
            WriteFixture f;
            int ok = 1;
            std::string out;
            if (c.dev_full) {
                // Puts /dev/full behind the record's own descriptor number. Seeking there works
                // but writing fails for lack of space, so the writer gets past its seek and fails
                // at the write.
                atmora_test::redirect_to_dev_full(f.r.FileHandle);
                out = captured([&] { ok = f.write(compressed, 0, 0); });
            } else {
                // Room for ga and gb and part of the codes of grid (0, 0).
                atmora_test::FileSizeLimit limit(f.r.GridAreaStart + 8 * kNl + 5);
                // The limit leaves room for 16 + 5 = 21 of the grid's 40 bytes, so a write comes
                // back short instead of failing outright. Code that looked only for a negative
                // result would take this for success. The limit object lives only in this block,
                // so the close further down runs after it is gone.
                out = captured([&] { ok = f.write(compressed, 0, 0); });
            }
            // Both writers report this failure with the same bracketed name, unlike the refusals
            // above, where each gives its own.
            EXPECT_EQ(out, "Error in qgdWrite[Compressed]Grid: write failed, disk full?\n");
            EXPECT_EQ(ok, 0);
            // The two writers differ here: the compressed one leaves the range untouched on
            // failure, while the plain one has already widened it with the data it was given.
            if (compressed) {
                EXPECT_EQ(f.r.MinVal[0], 1.0e35f);
            } else {
                // The range takes in the grid even though it did not reach the disk.
                EXPECT_EQ(f.r.MinVal[0], -3.0f);
                EXPECT_EQ(f.r.MaxVal[0], static_cast<float>(kPoints - 4));
            }
            if (!c.dev_full) {
                // The part that fitted stays in the file: the 16 bytes of ga and gb and 5 codes.
                // With /dev/full this is not checked, because the descriptor no longer leads to
                // f.path.
                EXPECT_EQ(read_file(f.path).size(),
                          static_cast<std::size_t>(f.r.GridAreaStart + 8 * kNl + 5));
            }
            // Only releases the descriptor. The result is ignored and the output swallowed because
            // they depend on the case; on /dev/full the header cannot be written either.
            captured([&] { qgdCloseFile(&f.r); });
        }
    }
}

TEST(GridWriteFailure, ADescriptorThatCannotSeekIsReported) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(writer_name(compressed));
        WriteFixture f;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // From here the record's descriptor is the write end of a pipe. A pipe has no position, so
        // the seek to the grid fails before any byte is written.
        dup2(p[1], f.r.FileHandle);
        int ok = 1;
        EXPECT_EQ(captured([&] { ok = f.write(compressed, 1, 1); }),
                  "Error in qgdWrite[Compressed]Grid: seek failed, disk full?\n");
        EXPECT_EQ(ok, 0);
        close(p[0]);
        close(p[1]);
        // The descriptor is closed directly because qgdCloseFile would try to place the header in
        // the pipe and print an error of its own.
        close(f.r.FileHandle);
    }
}

TEST(CloseFile, StateMachine) {
    WriteFixture f;
    // Kept aside because a successful close sets the record's field to -1, and the old number is
    // needed to ask whether the descriptor was really released.
    const int fd = f.r.FileHandle;
    int ok = 0;
    EXPECT_EQ(captured([&] { ok = qgdCloseFile(&f.r); }), "");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(f.r.FileHandle, -1);
    EXPECT_EQ(f.r.AccessMode, 0);
    EXPECT_FALSE(atmora_test::descriptor_is_open(fd));

    // A second close finds no file and leaves the record as it is.
    const qgdstruct closed = f.r;
    EXPECT_EQ(captured([&] { ok = qgdCloseFile(&f.r); }),
              "Error in qgdCloseFile: bad qgdstruct argument\n");
    EXPECT_EQ(ok, 0);
    // The whole record is compared byte by byte, so a refused close that touched any field would
    // be noticed.
    EXPECT_EQ(std::memcmp(&closed, &f.r, sizeof closed), 0);

    // A file open for reading is closed without writing.
    const std::vector<std::uint8_t> bytes = read_file(f.path);
    ASSERT_EQ(qgdOpenFile(f.path.c_str(), &f.r), &f.r);
    const int rfd = f.r.FileHandle;
    EXPECT_EQ(captured([&] { ok = qgdCloseFile(&f.r); }), "");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(f.r.AccessMode, 0);
    EXPECT_FALSE(atmora_test::descriptor_is_open(rfd));
    EXPECT_EQ(read_file(f.path), bytes);

    // A record that was only initialised has never held a file and is refused in the same way as
    // one already closed.
    qgdstruct fresh;
    qgdInitStruct(&fresh);
    EXPECT_EQ(captured([&] { ok = qgdCloseFile(&fresh); }),
              "Error in qgdCloseFile: bad qgdstruct argument\n");
    EXPECT_EQ(ok, 0);
}

TEST(CloseFile, FailedSeeksAndClosesAreReported) {
    // Open for writing on a pipe: the header writer finds it cannot place the
    // header (after validating the record), and the pipe is closed.
    struct Case {
        int projection;
        const char *message;
    };
    // The second case has two things wrong with it, a bad projection and a pipe. Its message is
    // the one about the projection, which shows that the record is checked before the seek is
    // tried.
    const Case cases[] = {
        {1, "Error: header seek failed\n"},
        {-1, "Projection = -1, must be in 0..4\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        qgdstruct w = small_record(1, 1, 2, 2, 1);
        w.Projection = c.projection;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // The record takes over the write end and is set to the writing state by hand, without a
        // create. qgdCloseFile must close that end even when it fails, so the test itself closes
        // only p[0].
        w.FileHandle = p[1];
        w.AccessMode = 'w';
        int ok = 1;
        EXPECT_EQ(captured([&] { ok = qgdCloseFile(&w); }), c.message);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(w.AccessMode, 0);
        EXPECT_EQ(w.FileHandle, -1);
        EXPECT_FALSE(atmora_test::descriptor_is_open(p[1]));
        char byte;
        // read returns 0 only when the pipe is empty and its write end is closed. A stray header
        // byte would make it return 1.
        EXPECT_EQ(read(p[0], &byte, 1), 0) << "nothing went into the pipe";
        close(p[0]);
    }

    // Open for reading on a descriptor that is no longer open.
    qgdstruct r;
    qgdInitStruct(&r);
    // A number far above the descriptors a test has open, so the close itself fails. The record
    // must still end up holding no file, or a caller could try to close the same number again.
    r.FileHandle = 987654;
    r.AccessMode = 'r';
    int ok = 1;
    EXPECT_EQ(captured([&] { ok = qgdCloseFile(&r); }), "Error in qgdCloseFile: close failed\n");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(r.AccessMode, 0);
    EXPECT_EQ(r.FileHandle, -1);
}

// The record starts with a stale descriptor and state, so the checks at the end show that a failed
// open resets both fields instead of leaving them as they were.
TEST(CreateFile, MissingDirectoryFailsWithNoFileOpen) {
    TempDir dir;
    qgdstruct r = small_record(1, 1, 2, 2, 1);
    r.FileHandle = 5;  // left over from something else
    r.AccessMode = 'r';
    int ok = 1;
    EXPECT_EQ(captured([&] { ok = qgdCreateFile(dir.path("no/such/dir/x.qgd").c_str(), &r); }),
              "Error in qgdCreateFile: open failed\n");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(r.FileHandle, -1);
    EXPECT_EQ(r.AccessMode, 0);
}

TEST(CreateFile, TruncatesAnExistingFileAndHonoursTheCreationMask) {
    TempDir dir;
    const std::string path = dir.path("t.qgd");
    // Far longer than the header that replaces it, so leftover bytes would show in the size. The
    // 1096 bytes are there before any close, so creating the file already writes a header.
    atmora_test::write_file(path, std::vector<std::uint8_t>(50000, 0xAB));
    qgdstruct r = small_record(1, 1, 2, 2, 1);
    ASSERT_EQ(qgdCreateFile(path.c_str(), &r), 1);
    EXPECT_EQ(read_file(path).size(), 1096u);
    ASSERT_EQ(qgdCloseFile(&r), 1);

    // The mask belongs to the whole process, so it is put back right after the create. It takes
    // the write bit from the group and everything from others: 0666 would become 0640.
    const mode_t old = umask(027);
    const std::string fresh = dir.path("m.qgd");
    ASSERT_EQ(qgdCreateFile(fresh.c_str(), &r), 1);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(qgdCloseFile(&r), 1);
}

TEST(UpdateFile, FilesItCannotWriteAreRefusedAndReleased) {
    TempDir dir;
    const std::string legacy = dir.path("legacy.cgr");
    atmora_test::write_file(
        legacy, atmora_test::legacy_bytes(atmora_test::legacy_sample(0x80808082u, 1, 1, 2, 2, 1)));
    const std::string truncated = dir.path("truncated.qgd");
    atmora_test::write_file(truncated, atmora_test::TagBuilder().magic().bytes());
    const std::string foreign = dir.path("foreign.txt");
    atmora_test::write_file(foreign, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});

    struct Case {
        // A temporary string bound to this reference in the braces of the table lives as long as
        // the table does. Giving Case a constructor would end that.
        const std::string &path;
        const char *message;
    };
    // A legacy file and a broken tagged file are refused with a message, while a foreign or
    // missing file is refused silently and is recognised by the null result alone.
    const Case cases[] = {
        {legacy, "Error: qgd library can't write cgrid format files.\n"},
        {truncated, "Error while reading header, premature EOF\n"},
        {foreign, ""},
        {dir.path("missing.qgd"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<std::uint8_t> before = read_file(c.path);
        // Counted inside the capture, whose own descriptor stays open.
        int descriptors_before = 0, descriptors_after = 0;
        qgdstruct mine;
        qgdInitStruct(&mine);
        // Starts as a valid pointer, so that the null checked below must have come from the call.
        qgdstruct *made = &mine;
        EXPECT_EQ(captured([&] {
                      descriptors_before = atmora_test::open_descriptor_count();
                      made = qgdUpdateFile(c.path.c_str(), nullptr);
                      descriptors_after = atmora_test::open_descriptor_count();
                  }),
                  c.message);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(descriptors_after, descriptors_before);

        // The same refusal with a record supplied by the caller, which must come back holding no
        // file. The earlier call passed null for the record.
        qgdstruct *got = &mine;
        EXPECT_EQ(captured([&] {
                      descriptors_before = atmora_test::open_descriptor_count();
                      got = qgdUpdateFile(c.path.c_str(), &mine);
                      descriptors_after = atmora_test::open_descriptor_count();
                  }),
                  c.message);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(mine.FileHandle, -1);
        EXPECT_EQ(mine.AccessMode, 0);
        EXPECT_EQ(descriptors_after, descriptors_before);
        EXPECT_EQ(read_file(c.path), before);
    }
}

TEST(UpdateFile, OpensATaggedFileForWritingWithoutResettingTheRecord) {
    WriteFixture f;
    ASSERT_EQ(qgdWriteGrid(&f.r, 1, 0, f.data), 1);
    ASSERT_EQ(qgdCloseFile(&f.r), 1);

    qgdstruct mine;
    qgdInitStruct(&mine);
    // A marker in a field that the header does not set. It survives only if the update fills the
    // record from the header without initialising it first.
    mine.QuarvoFile[0][0] = 77;  // the header carries no Quarvo numbers
    // Emptied so that the version compared below must have been read from the file.
    mine.FileVersion[0] = 0;
    qgdstruct *got = nullptr;
    EXPECT_EQ(captured([&] { got = qgdUpdateFile(f.path.c_str(), &mine); }), "");
    ASSERT_EQ(got, &mine);
    EXPECT_EQ(mine.AccessMode, 'w');
    EXPECT_EQ(mine.QuarvoFile[0][0], 77);
    EXPECT_STREQ(mine.FileVersion, "4.3");
    EXPECT_EQ(mine.NumTimes, 2);
    EXPECT_EQ(mine.GridAreaStart, f.r.GridAreaStart);
    EXPECT_EQ(mine.StepBytes, f.r.StepBytes);
    EXPECT_EQ(mine.MinVal[0], -3.0f);
    EXPECT_EQ(qgdCloseFile(&mine), 1);

    // With a null record the library makes one itself. Closing does not free it, so the caller
    // closes it first and then hands it to qgdFreeStruct.
    qgdstruct *made = qgdUpdateFile(f.path.c_str(), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->AccessMode, 'w');
    EXPECT_EQ(made->MaxVal[0], static_cast<float>(kPoints - 4));
    EXPECT_EQ(qgdCloseFile(made), 1);
    qgdFreeStruct(made);
}

}  // namespace

namespace {

// A file that holds grids keeps their layout: a rewrite may add steps, but
// one that would move a grid is refused with one line and leaves the header
// and every grid as they were; grids are refused for such a record too.
TEST(UpdateFile, TheLayoutOfAFileWithGridsCannotChange) {
    struct Case {
        const char *what;
        void (*change)(qgdstruct *);
        const char *message;
    };
    // The sizes follow from 8 bytes a level plus the codes. One more level in variable 1 gives 40
    // + (24 + 36) = 100, and one column less gives 2 * (16 + 18) = 68.
    const Case cases[] = {
        {"one more variable",
         [](qgdstruct *r) {
             r->NumVars = 3;
             std::strcpy(r->VarName[2], "V3");
             r->Nl[2] = kNl;
         },
         "Error: the file holds grids, and a time step would take 120 bytes (80 in the file)\n"},
        {"one variable less", [](qgdstruct *r) { r->NumVars = 1; },
         "Error: the file holds grids, and a time step would take 40 bytes (80 in the file)\n"},
        {"one more level", [](qgdstruct *r) { r->Nl[1] = kNl + 1; },
         "Error: the file holds grids, and a time step would take 100 bytes (80 in the file)\n"},
        {"one more row", [](qgdstruct *r) { r->Nr = kNr + 1; },
         "Error: the file holds grids, and a time step would take 96 bytes (80 in the file)\n"},
        {"one column less", [](qgdstruct *r) { r->Nc = kNc - 1; },
         "Error: the file holds grids, and a time step would take 68 bytes (80 in the file)\n"},
        {"two bytes a point", [](qgdstruct *r) { r->CompressMode = 2; },
         "Error: the file holds grids, and a time step would take 128 bytes (80 in the file)\n"},
        {"levels moved between variables",
         [](qgdstruct *r) {
             // Variable 0 shrinks to 8 + 12 = 20 bytes and variable 1 grows to 24 + 36 = 60, so a
             // step still takes 80. Only a comparison grid by grid can catch this one.
             r->Nl[0] = 1;
             r->Nl[1] = 3;
         },
         "Error: the file holds grids, and a grid of variable 0 would take 20 bytes "
         "(40 in the file)\n"},
    };
    for (const Case &c : cases) {
        // Syncing and closing both rewrite the header, so each change has to be refused on either
        // path.
        for (bool sync : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (sync ? ", sync" : ", close"));
            WriteFixture f;
            for (int t = 0; t < 2; ++t)
                for (int var = 0; var < 2; ++var) ASSERT_EQ(f.write(false, t, var), 1);
            ASSERT_EQ(qgdCloseFile(&f.r), 1);
            const std::vector<std::uint8_t> before = read_file(f.path);

            // qgdUpdateFile keeps what the header does not set, such as a third
            // variable's lowest level: the record starts initialised.
            qgdstruct u;
            qgdInitStruct(&u);
            ASSERT_EQ(qgdUpdateFile(f.path.c_str(), &u), &u);
            c.change(&u);
            int ok = 1;
            const std::string printed =
                captured([&] { ok = sync ? qgdSyncFile(&u) : qgdCloseFile(&u); });
            EXPECT_EQ(printed, c.message);
            EXPECT_EQ(ok, 0);
            // After a refused sync the record is still open, so a grid can be tried on it, and the
            // close that follows must refuse the layout once more. After a refused close nothing
            // is left to do.
            if (sync) {
                // The record still places grids where the file has them, so
                // it takes none in the layout it asked for.
                EXPECT_EQ(
                    captured([&] { ok = qgdWriteGrid(&u, 1, 0, f.data); })
                        .rfind("Error in qgdWriteGrid: the record's grid layout is not the file's",
                               0),
                    0u);
                EXPECT_EQ(ok, 0);
                EXPECT_EQ(captured([&] { qgdCloseFile(&u); }), c.message);
            }
            // The whole file is compared, so neither a changed header byte nor a moved or
            // overwritten grid could pass.
            EXPECT_EQ(read_file(f.path), before);
        }
    }
}

// More steps leave every grid where it is, so they may always be added.
TEST(UpdateFile, StepsMayBeAddedToAFileWithGrids) {
    WriteFixture f;
    for (int t = 0; t < 2; ++t)
        for (int var = 0; var < 2; ++var) ASSERT_EQ(f.write(false, t, var), 1);
    ASSERT_EQ(qgdCloseFile(&f.r), 1);
    qgdstruct u;
    ASSERT_EQ(qgdUpdateFile(f.path.c_str(), &u), &u);
    const qgdstruct longer = small_record(3, 2, kNr, kNc, kNl);
    u.NumTimes = 3;
    // The added step needs a time and a date, which the header read from the file does not supply.
    // They are taken from a record made with three steps.
    u.TimeStamp[2] = longer.TimeStamp[2];
    u.DateStamp[2] = longer.DateStamp[2];
    // Written before the header in the file knows of a third step; the close then stores the new
    // count. The grid goes behind the 160 bytes of the first two steps.
    EXPECT_EQ(qgdWriteGrid(&u, 2, 1, f.data), 1);
    EXPECT_EQ(captured([&] { EXPECT_EQ(qgdCloseFile(&u), 1); }), "");
    qgdstruct back;
    ASSERT_EQ(qgdOpenFile(f.path.c_str(), &back), &back);
    EXPECT_EQ(back.NumTimes, 3);
    std::vector<float> got(kPoints);
    for (int t = 0; t < 3; ++t) {
        ASSERT_EQ(qgdReadGrid(&back, t, 1, got.data()), 1);
        // One-byte codes return rounded values. The whole grid spans 23 units, so even a single
        // scale of about 250 codes would give steps below 0.1, well within the 0.2 allowed.
        for (int i = 0; i < kPoints; ++i)
            EXPECT_NEAR(got[static_cast<std::size_t>(i)], f.data[i], 0.2f);
    }
    qgdCloseFile(&back);
}

}  // namespace
