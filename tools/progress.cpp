// A progress bar for long verify and convert runs.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli.h"

namespace atmora_cli {

namespace {

// Below this much grid data a run is over before a bar could be read.
constexpr std::int64_t kWorthABar = 16 * 1024 * 1024;
bool g_always = false;
volatile sig_atomic_t g_resized = 1;

extern "C" void on_resize(int) {
    g_resized = 1;
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int terminal_width() {
    struct winsize ws {};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::string duration_text(double s) {
    const long t = static_cast<long>(s + 0.5);
    if (t >= 3600) return format("%ld:%02ld:%02ld", t / 3600, (t / 60) % 60, t % 60);
    return format("%ld:%02ld", t / 60, t % 60);
}

std::string rate_text(double bytes_per_s) {
    if (bytes_per_s >= 1e9) return format("%.1f GB/s", bytes_per_s / 1e9);
    return format("%.0f MB/s", bytes_per_s / 1e6);
}

// The label ("convert PATH") shortened to `room` characters: the verb stays,
// and the path keeps its end, where the file's name is.
std::string fit(const std::string &s, int room) {
    if (room <= 0) return {};
    if (static_cast<int>(s.size()) <= room) return s;
    const std::string::size_type space = s.find(' ');
    const std::string verb = space == std::string::npos ? "" : s.substr(0, space + 1);
    const int keep = room - static_cast<int>(verb.size()) - 3;
    if (keep < 4) return s.substr(0, static_cast<std::size_t>(room));
    return verb + "..." + s.substr(s.size() - static_cast<std::size_t>(keep));
}

}  // namespace

bool progress_always() {
    return g_always;
}

void set_progress_always(bool on) {
    g_always = on;
}

Progress::Progress(const std::string &label, std::int64_t steps, std::int64_t bytes, bool always)
    : label_(label),
      steps_(steps),
      bytes_(bytes),
      on_(steps > 0 && (bytes >= kWorthABar || always || g_always) && isatty(2)) {
    if (!on_) return;
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    rate_.add(now(), 0);
    draw(true);
}

Progress::~Progress() {
    if (!on_) return;
    std::fflush(stdout);
    std::fprintf(stderr, "\r%*s\r", width_ > 1 ? width_ - 1 : 0, "");
    std::signal(SIGWINCH, SIG_DFL);
}

void Progress::advance() {
    ++done_;
    if (on_) draw(done_ == steps_);
}

void Progress::draw(bool force) {
    const double t = now();
    if (!force && !g_resized && t - last_ < 0.1) return;
    last_ = t;
    if (g_resized) {
        g_resized = 0;
        width_ = terminal_width();
    }
    const double part = static_cast<double>(done_) / static_cast<double>(steps_);
    rate_.add(t, done_);
    const double steps_per_s = rate_.rate(), left = rate_.left(steps_);
    std::string tail = format(" %3d%%", static_cast<int>(part * 100));
    if (steps_per_s > 0 && left >= 0) {
        const double bytes_per_step = static_cast<double>(bytes_) / static_cast<double>(steps_);
        tail += "  " + rate_text(steps_per_s * bytes_per_step);
        tail += "  " + duration_text(left) + " left";
    }
    // One column stays free: writing the last one wraps on many terminals.
    const int room = width_ - 1 - static_cast<int>(tail.size());
    // The bar gets at least 12 columns, the label the rest.
    const int label_room = std::min(static_cast<int>(label_.size()), room - 15);
    const std::string label = fit(label_, label_room);
    const int bar = room - static_cast<int>(label.size()) - 3;
    std::string line = label;
    if (bar >= 4) {
        const int filled = static_cast<int>(part * bar);
        line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(bar - filled), '.') + "]";
    }
    line += tail;
    if (static_cast<int>(line.size()) > width_ - 1)
        line = line.substr(0, static_cast<std::size_t>(width_ > 1 ? width_ - 1 : 0));
    std::fflush(stdout);
    // Clear to the end of the line: a shorter line must not leave old text.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
}

}  // namespace atmora_cli
