// The progress bar's rate and time left, on a clock the test keeps: the
// estimate must follow the rate of the last seconds, not the mean since the
// start, and say nothing before it can tell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "recent_rate.h"

namespace {

using atmora_cli::RecentRate;

// A run sampled every `step` seconds from 0 to `until`, with `done(t)` steps
// finished at time t, as the bar's draws would sample it.
void run(RecentRate &r, double until, double step,
         const std::function<std::int64_t(double)> &done) {
    for (int i = 0; i * step <= until + 1e-9; ++i) r.add(i * step, done(i * step));
}

// 10 steps a second for 10 s, then 40 a second: a convert writing, then
// reading back.
std::int64_t faster(double t) {
    return static_cast<std::int64_t>(t < 10 ? 10 * t : 100 + 40 * (t - 10) + 1e-9);
}

// The other way round: 40 a second for 5 s, then 10 a second.
std::int64_t slower(double t) {
    return static_cast<std::int64_t>(t < 5 ? 40 * t : 200 + 10 * (t - 5) + 1e-9);
}

TEST(RecentRate, FollowsTheRecentRateNotTheMeanSinceTheStart) {
    struct Case {
        const char *what;
        std::int64_t (*done)(double);
        double at, recent;  // a time well past the change, and the rate then
        std::int64_t total;
    } cases[] = {
        {"faster after half", faster, 17, 40, 500},
        {"slower after half", slower, 12, 10, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (double step : {0.1, 0.25, 1.0}) {
            SCOPED_TRACE(step);
            RecentRate r;
            run(r, c.at, step, c.done);
            const double mean = static_cast<double>(c.done(c.at)) / c.at;
            const double truth = static_cast<double>(c.total - c.done(c.at)) / c.recent;
            EXPECT_NEAR(r.rate(), c.recent, 0.5);
            EXPECT_NEAR(r.left(c.total), truth, 0.05 * truth);
            // What the mean since the start would have said is far off.
            EXPECT_GT(std::abs(static_cast<double>(c.total - c.done(c.at)) / mean - truth),
                      0.3 * truth);
        }
    }
}

TEST(RecentRate, LooksBackAboutFiveSeconds) {
    // Three seconds after the change the window holds two seconds of the old
    // rate and three of the new: (40 * 3 + 10 * 2) / 5.
    RecentRate r;
    run(r, 13, 0.5, faster);
    EXPECT_NEAR(r.rate(), 28, 0.01);
    // A shorter window forgets the old rate sooner.
    RecentRate quick(2.0);
    run(quick, 13, 0.5, faster);
    EXPECT_NEAR(quick.rate(), 40, 0.01);
}

TEST(RecentRate, KnowsNothingAtTheStart) {
    RecentRate r;
    EXPECT_EQ(r.rate(), 0);
    EXPECT_EQ(r.left(100), -1);
    r.add(1000.0, 0);  // the start, on a clock that began long ago
    EXPECT_EQ(r.left(100), -1);
    r.add(1000.1, 3);  // a first grid that came quickly tells nothing yet
    EXPECT_EQ(r.rate(), 0);
    EXPECT_EQ(r.left(100), -1);
    r.add(1000.4, 8);  // 8 steps in 0.4 s
    EXPECT_NEAR(r.rate(), 20, 1e-9);
    EXPECT_NEAR(r.left(100), 92.0 / 20, 1e-9);
}

TEST(RecentRate, AStallRaisesTheTimeLeftUntilNothingMovesAtAll) {
    RecentRate r;
    run(r, 10, 0.5, [](double t) { return static_cast<std::int64_t>(10 * t); });
    const double before = r.left(1000);
    EXPECT_NEAR(before, 90, 1e-6);
    // Stalled from 10 s on: the rate falls as the window slides over the stall.
    r.add(12, 100);
    EXPECT_GT(r.left(1000), before);
    // A whole window without a step: no rate, so no time left is claimed.
    for (double t = 12.5; t <= 16; t += 0.5) r.add(t, 100);
    EXPECT_EQ(r.rate(), 0);
    EXPECT_EQ(r.left(1000), -1);
    // Moving again: the rate is that of the window, stall included.
    r.add(16.5, 110);
    EXPECT_NEAR(r.rate(), 10.0 / 5.0, 0.5);
    EXPECT_GT(r.left(1000), 0);
}

TEST(RecentRate, NothingLeftWhenDone) {
    RecentRate r;
    run(r, 4, 0.5, [](double t) { return static_cast<std::int64_t>(25 * t); });
    EXPECT_EQ(r.left(100), 0);
    EXPECT_NEAR(r.rate(), 25, 1e-9);
    // Done on the very first sample after the start, too soon for a rate.
    RecentRate quick;
    quick.add(0, 0);
    quick.add(0.05, 1);
    EXPECT_EQ(quick.left(1), 0);
}

}  // namespace
