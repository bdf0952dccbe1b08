// Capture is per thread: threads that capture get exactly their own lines,
// in order, while the others print to standard output as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_stdout.h"
#include "qgd.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCalls = 60;

// A bad index that names the thread and the call, so every line is unique.
int bad_time(int thread, int call) {
    return -(1000 * (thread + 1) + call);
}

std::string line_for(int thread, int call) {
    return "Bad time argument to qgdGetQuarvogrid: " + std::to_string(bad_time(thread, call)) +
           "\n";
}

TEST(MessageThreads, CapturingThreadsGetOnlyTheirOwnLinesOthersPrint) {
    atmora_test::StdoutCapture out;
    std::vector<std::string> kept(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            const bool capture = k % 2 == 0;
            if (capture) qgdCaptureMessages(1);
            qgdstruct v;
            qgdInitStruct(&v);
            int file, grid;
            start.arrive_and_wait();
            for (int i = 0; i < kCalls; ++i) {
                qgdGetQuarvogrid(&v, bad_time(k, i), 0, &file, &grid);
                // Takes in between too: each take hands over only what came since.
                if (capture && i % 7 == 6) kept[k] += qgdTakeMessages();
            }
            if (capture) {
                kept[k] += qgdTakeMessages();
                qgdCaptureMessages(0);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    const std::string printed = out.text();

    std::vector<std::string> expected_printed;
    for (int k = 0; k < kThreads; ++k) {
        std::string own;
        for (int i = 0; i < kCalls; ++i) {
            if (k % 2 == 0)
                own += line_for(k, i);
            else
                expected_printed.push_back(line_for(k, i));
        }
        EXPECT_EQ(kept[k], own) << "thread " << k;
    }
    std::vector<std::string> printed_lines;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) printed_lines.push_back(line + "\n");
    std::sort(printed_lines.begin(), printed_lines.end());
    std::sort(expected_printed.begin(), expected_printed.end());
    EXPECT_EQ(printed_lines, expected_printed);
}

}  // namespace
