// The rate of a long run over its last few seconds, and the time it has left
// at that rate. Pure: the caller gives every time, so a test can give its own.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace atmora_cli {

class RecentRate {
public:
    // `window`: how far back the rate looks, in seconds.
    explicit RecentRate(double window = 5.0) : window_(window) {}
    // `done` steps are finished at time `t` (seconds on a clock that does not
    // go back). The first sample is the start of the run.
    void add(double t, std::int64_t done);
    // Steps per second over about the last window up to the latest sample;
    // 0 while too little time has passed to tell, or nothing moved in the window.
    double rate() const;
    // Seconds until `total` steps are done at that rate: 0 once they are, -1
    // while the rate is unknown.
    double left(std::int64_t total) const;

private:
    double window_;
    // Kept at least kSpacing apart, oldest first; the oldest lies at or
    // before the start of the window, so the rate spans all of it.
    std::deque<std::pair<double, std::int64_t>> kept_;
    std::pair<double, std::int64_t> latest_{0, 0};
};

}  // namespace atmora_cli
