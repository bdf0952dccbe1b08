// The progress bar's rate: a run's phases differ in speed (a convert reads
// back much faster than it writes), so the rate since the start would
// misjudge what is left.
#include "recent_rate.h"

namespace atmora_cli {

namespace {

// Samples closer than this add nothing to a rate over seconds.
constexpr double kSpacing = 0.5;
// Below this span a rate is noise (the first grid may take longer than the rest).
constexpr double kShortest = 0.2;

}  // namespace

void RecentRate::add(double t, std::int64_t done) {
    latest_ = {t, done};
    if (kept_.empty() || t - kept_.back().first >= kSpacing) kept_.emplace_back(t, done);
    while (kept_.size() > 1 && t - kept_[1].first >= window_) kept_.pop_front();
}

double RecentRate::rate() const {
    if (kept_.empty()) return 0;
    const double span = latest_.first - kept_.front().first;
    if (span < kShortest) return 0;
    return static_cast<double>(latest_.second - kept_.front().second) / span;
}

double RecentRate::left(std::int64_t total) const {
    if (!kept_.empty() && latest_.second >= total) return 0;
    const double r = rate();
    return r > 0 ? static_cast<double>(total - latest_.second) / r : -1;
}

}  // namespace atmora_cli
