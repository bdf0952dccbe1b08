// Messages: printed to standard output by default, kept per thread for
// qgdTakeMessages while the thread captures, bounded, never lost silently.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture_stdout.h"
#include "file_io.h"
#include "fixtures.h"
#include "qgd.h"
#include "temp_dir.h"

namespace {

using atmora_test::captured;

// Checks where the library's messages go: to standard output while capture is off, and into a text
// that qgdTakeMessages hands over and empties while it is on. The tests provoke known messages,
// with captured() collecting what reaches standard output and a take collecting what was kept, so
// both destinations can be compared. The setting and the text outlive a single call, so the
// Captured fixture resets both around its tests.
const std::string kCutLine = "[qgd: further messages dropped]\n";
const std::string kBadTime = "Bad time argument to qgdGetQuarvogrid: -1\n";

// Turns capture on for the test's thread and leaves it off and empty after.
class Captured : public ::testing::Test {
protected:
    // Taking first throws away text left on this thread, so a test counts only its own messages.
    void SetUp() override {
        qgdTakeMessages();
        qgdCaptureMessages(1);
    }
    // Turning capture off does not discard kept text, so a take must follow to empty it.
    void TearDown() override {
        qgdCaptureMessages(0);
        qgdTakeMessages();
    }
};

// Copies the text at once, because the returned pointer is good only until the next take.
std::string take() {
    return qgdTakeMessages();
}

// The index -1 here must match the number in kBadTime. The call fails, so file and grid stay unset
// and are not read.
void bad_time_once() {
    qgdstruct v;
    qgdInitStruct(&v);
    int file, grid;
    EXPECT_EQ(qgdGetQuarvogrid(&v, -1, 0, &file, &grid), 0);
}

TEST(Messages, CaptureIsOffInEveryNewThreadAndReportsThePreviousSetting) {
    // A fresh thread shows the default setting whatever the test runner's own thread has set.
    std::thread([] {
        EXPECT_EQ(qgdCaptureMessages(1), 0);
        // A non-zero argument turns capture on, and the next call reports it as 1, not as 7.
        EXPECT_EQ(qgdCaptureMessages(7), 1);
        EXPECT_EQ(qgdCaptureMessages(0), 1);
        EXPECT_EQ(qgdCaptureMessages(0), 0);
        EXPECT_STREQ(qgdTakeMessages(), "");
    }).join();
}

TEST(Messages, WithoutCaptureTheLineGoesToStandardOutput) {
    EXPECT_EQ(captured(bad_time_once), kBadTime);
    EXPECT_STREQ(qgdTakeMessages(), "");
}

TEST_F(Captured, BadTimeIndexGivesExactlyItsLineAndNothingOnStandardOutput) {
    atmora_test::TempDir dir;
    const std::string path = dir.path("f.qgd");
    atmora_test::write_file(path,
                            atmora_test::tagged_file(atmora_test::small_record(2, 1, 3, 4, 2)));
    qgdstruct v;
    const std::string printed = captured([&] {
        ASSERT_NE(qgdOpenFile(path.c_str(), &v), nullptr);
        std::vector<float> grid(3 * 4 * 2);
        // The record holds two time steps, so index 2 is the first one past the end.
        EXPECT_EQ(qgdReadGrid(&v, 2, 0, grid.data()), 0);
        EXPECT_EQ(qgdCloseFile(&v), 1);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(take(), "Error in qgdReadGrid: bad timestep argument (2)\n");
    EXPECT_EQ(take(), "");
}

// The kept text is exactly what standard output would have got, in order,
// lines made of several pieces included.
TEST_F(Captured, KeptTextEqualsWhatWouldHaveBeenPrinted) {
    atmora_test::TempDir dir;
    const std::string short_legacy = dir.path("short.cgrid");
    auto bytes = atmora_test::legacy_bytes(atmora_test::legacy_sample(0x80808082u, 2, 2, 3, 3, 2));
    bytes.resize(30);
    atmora_test::write_file(short_legacy, bytes);

    qgdstruct bad = atmora_test::small_record(3, 2, 1, 500, 2, 3);
    bad.VarName[1][0] = '\0';
    const qgdstruct listed = atmora_test::small_record(2, 2, 4, 5, 3, 2);
    const std::vector<std::function<void()>> cases = {
        [&] { EXPECT_EQ(qgdOpenFile(short_legacy.c_str(), nullptr), nullptr); },
        [&] { EXPECT_EQ(qgdVerifyStruct(&bad), 0); },
        [&] { qgdPrintStruct(&listed); },
        [&] {
            bad_time_once();
            bad_time_once();
        },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case runs twice, first printing and then capturing, so the printed text serves as
        // the expected kept text.
        qgdCaptureMessages(0);
        const std::string printed = captured(cases[i]);
        qgdCaptureMessages(1);
        const std::string on_stdout = captured(cases[i]);
        // Without this check a case that printed nothing would pass the other two comparisons.
        EXPECT_FALSE(printed.empty()) << "case " << i;
        EXPECT_EQ(on_stdout, "") << "case " << i;
        EXPECT_EQ(take(), printed) << "case " << i;
    }
}

TEST_F(Captured, AMessageLongerThanAnyBufferIsKeptWhole) {
    const std::string name = "/nonexistent-directory/" + std::string(3000, 'x');
    // One variable needs one 10-character cell; the array's remaining bytes are zero.
    const char names[10] = "T";
    const int times[1] = {0};
    const int dates[1] = {24001};
    EXPECT_EQ(captured([&] {
                  EXPECT_EQ(qgdCreateSimple(name.c_str(), 1, 1, 2, 2, 1, names, times, dates, 50.0f,
                                            1.0f, 0.0f, 1.0f, 0.0f, 1.0f),
                            0);
              }),
              "");
    EXPECT_EQ(take(),
              "Error in qgdCreateFile: open failed\n"
              "Error in qgdCreateSimpleFile: unable to create " +
                  name + "\n");
}

TEST_F(Captured, AFloodIsCutAfter64KiBWithOneMarkedLine) {
    // kBadTime has 42 characters, so this gives 4681 lines, about three times the limit.
    const std::size_t lines = 3 * 65536 / kBadTime.size();
    for (std::size_t i = 0; i < lines; ++i) bad_time_once();
    const std::string kept = take();
    // The subtraction below is unsigned and would wrap if the text were shorter than the cut line.
    ASSERT_GE(kept.size(), kCutLine.size());
    EXPECT_LE(kept.size(), 65536 + kCutLine.size());
    // 1560 whole lines make 65520 bytes; one more would pass 65536. With the 32-byte cut line the
    // text has 65552.
    EXPECT_GT(kept.size(), 65536 - kBadTime.size());
    const std::string body = kept.substr(0, kept.size() - kCutLine.size());
    EXPECT_EQ(kept.substr(body.size()), kCutLine);
    // Only whole lines before the cut, each the one message.
    ASSERT_EQ(body.size() % kBadTime.size(), 0u);
    for (std::size_t at = 0; at < body.size(); at += kBadTime.size())
        ASSERT_EQ(body.compare(at, kBadTime.size(), kBadTime), 0) << "at " << at;

    // A take starts afresh: the next message is kept again.
    bad_time_once();
    EXPECT_EQ(take(), kBadTime);
}

TEST_F(Captured, TurningCaptureOffKeepsTheTextForALaterTake) {
    bad_time_once();
    EXPECT_EQ(qgdCaptureMessages(0), 1);
    // This second message is printed and not added to the kept text, which still holds one line.
    EXPECT_EQ(captured(bad_time_once), kBadTime);
    EXPECT_EQ(take(), kBadTime);
}

TEST_F(Captured, ATakenTextStaysValidUntilTheNextTake) {
    bad_time_once();
    // Holds the raw pointer instead of calling take(), since a copy would not show whether the
    // storage survives later messages.
    const char *first = qgdTakeMessages();
    for (int i = 0; i < 100; ++i) bad_time_once();
    EXPECT_STREQ(first, kBadTime.c_str());
    const std::string second = qgdTakeMessages();
    // 100 lines are 4200 bytes, well below the limit, so no cut line is added.
    EXPECT_EQ(second.size(), 100 * kBadTime.size());
}

}  // namespace
