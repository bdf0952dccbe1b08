// A progress bar for long verify and convert runs.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli.h"

namespace atmora_cli {

namespace {
// Below this much grid data a run is over before a bar could be read.
constexpr std::int64_t kWorthABar = 16 * 1024 * 1024;
constexpr int kWidth = 40;
}  // namespace

Progress::Progress(const std::string &label, std::int64_t steps, std::int64_t bytes)
    : label_(label), steps_(steps), on_(steps > 0 && bytes >= kWorthABar && isatty(2)) {
    if (on_) draw();
}

Progress::~Progress() {
    if (on_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kWidth + 8, "");
}

void Progress::advance() {
    ++done_;
    if (on_) draw();
}

void Progress::draw() {
    const int percent = static_cast<int>(done_ * 100 / steps_);
    if (percent == shown_) return;
    shown_ = percent;
    const int filled = percent * kWidth / 100;
    std::fflush(stdout);
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent);
}

}  // namespace atmora_cli
