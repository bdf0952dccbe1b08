// Allocations failed in turn, one alone or every one from it on, while a
// record is described and a description read back: each call gives its
// result or NULL with a message, and the program lives on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cf_test_support.h"
#include "failing_new.h"

using namespace atmora_test;
using failing_new::Mode;

namespace {

const float kLatLon[] = {60.0f, -10.0f, 0.1f, 0.25f};

// Debian's PROJ ends the process when some of its allocations fail (in
// functions that may not throw), which no caller can prevent.
class CfAllocationFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { failing_new::spare("libproj.so"); }
    void SetUp() override {
        // A memory checker answers the library's calls of operator new itself.
        const qgdstruct r = cf_record(1, kLatLon, 4);
        if (failing_new::allocations_of([&] { qgdFreeCF(qgdDescribeCF(&r, nullptr, 0)); }) == 0)
            GTEST_SKIP()
                << "skipped: the library's allocations do not reach this test's operator new";
    }
};

// No grid mapping; one PROJ knows by name; one it composes.
const char *const kSwept[] = {"generic", "latlon", "rotated"};

bool swept(const ProjectionCase &c) {
    for (const char *name : kSwept)
        if (std::strcmp(c.what, name) == 0) return true;
    return false;
}

const Mode kModes[] = {Mode::once, Mode::from_then_on};

std::string trace(const ProjectionCase &c, Mode mode, long nth) {
    return std::string(c.what) +
           (mode == Mode::once ? ": allocation " : ": every allocation from ") +
           std::to_string(nth) + " failing";
}

std::string taken(char *text) {
    std::string s = text;
    qgdFreeCF(text);
    return s;
}

// One step of one variable on 2 x 2 points: every allocation is swept.
qgdstruct small_cf_record(const ProjectionCase &c) {
    qgdstruct r = cf_record(c.projection, c.args.data(), static_cast<int>(c.args.size()), 2, 2);
    r.NumTimes = 1;
    r.NumVars = 1;
    r.Nl[0] = 1;
    return r;
}

TEST_F(CfAllocationFaults, DescribeGivesTheDescriptionOrAMessage) {
    for (const ProjectionCase &c : kProjections) {
        if (!swept(c)) continue;
        const qgdstruct r = small_cf_record(c);
        char message[256];
        const std::string clean = taken(qgdDescribeCF(&r, message, sizeof message));
        for (const Mode mode : kModes) {
            char *text = nullptr;
            failing_new::sweep(
                mode, [&] { text = qgdDescribeCF(&r, message, sizeof message); },
                [&](long nth) {
                    SCOPED_TRACE(trace(c, mode, nth));
                    if (text) {
                        EXPECT_EQ(taken(text), clean);
                    } else {
                        EXPECT_TRUE(failing_new::fired());
                        EXPECT_STRNE(message, "");
                    }
                });
        }
    }
}

TEST_F(CfAllocationFaults, ReadingBackGivesTheRecordOrAMessageAndLeavesTheRecordAlone) {
    qgdstruct untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    for (const ProjectionCase &c : kProjections) {
        if (!swept(c)) continue;
        const qgdstruct r = small_cf_record(c);
        char message[256];
        const std::string description = taken(qgdDescribeCF(&r, message, sizeof message));
        qgdstruct clean_record;
        char *text = qgdRecordFromCF(description.c_str(), &clean_record, message, sizeof message);
        ASSERT_NE(text, nullptr) << c.what << ": " << message;
        const std::string clean = taken(text);
        for (const Mode mode : kModes) {
            qgdstruct back;
            failing_new::sweep(
                mode,
                [&] {
                    back = untouched;
                    text = qgdRecordFromCF(description.c_str(), &back, message, sizeof message);
                },
                [&](long nth) {
                    SCOPED_TRACE(trace(c, mode, nth));
                    if (text) {
                        EXPECT_EQ(taken(text), clean);
                        EXPECT_EQ(std::memcmp(&back, &clean_record, sizeof back), 0);
                    } else {
                        EXPECT_TRUE(failing_new::fired());
                        EXPECT_STRNE(message, "");
                        EXPECT_EQ(std::memcmp(&back, &untouched, sizeof back), 0);
                    }
                });
        }
    }
}

}  // namespace
