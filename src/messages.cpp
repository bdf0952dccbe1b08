// Message routing and the per-thread capture.
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qgd.h"

namespace {

struct Capture {
    bool cut = false;    // the cut line is in `kept`; later text is dropped
    std::string kept;    // since the last take
    std::string handed;  // what the last take returned; lives until the next
};

// The switch is a plain flag apart from the texts: a thread that never
// captures (or a message printed while the process exits, after the texts
// are gone) never touches them.
thread_local bool t_capturing = false;
thread_local Capture t_capture;

// Keeps what fits under the bound; the first piece that does not ends the
// kept text with the cut line, on a line of its own.
void keep(Capture &c, const char *text, std::size_t n) noexcept {
    if (c.cut) return;
    try {
        if (c.kept.size() + n <= atmora::kKeptMessageBytes) {
            c.kept.append(text, n);
            return;
        }
        if (!c.kept.empty() && c.kept.back() != '\n') c.kept.push_back('\n');
        c.kept.append(atmora::kMessagesCutLine);
    } catch (...) {
        // Out of memory: what is kept stays, the rest is lost like a cut.
    }
    c.cut = true;
}

}  // namespace

namespace atmora {

void say(const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    if (!t_capturing) {
        std::vprintf(format, args);
        va_end(args);
        return;
    }
    Capture &c = t_capture;
    char small[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        keep(c, small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        try {
            std::string big(static_cast<std::size_t>(n) + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, again);
            keep(c, big.data(), static_cast<std::size_t>(n));
        } catch (...) {
            keep(c, small, sizeof small - 1);
        }
    }
    va_end(again);
}

void say_fatal(const char *format, ...) noexcept {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // The message must survive abort() even when stdout is a pipe or a file.
    std::fflush(stdout);
    std::abort();
}

}  // namespace atmora

extern "C" {

ATMORA_API int qgdCaptureMessages(int on) {
    const int previous = t_capturing ? 1 : 0;
    t_capturing = on != 0;
    return previous;
}

ATMORA_API const char *qgdTakeMessages(void) {
    Capture &c = t_capture;
    c.handed.swap(c.kept);
    c.kept.clear();
    c.cut = false;
    return c.handed.c_str();
}

}  // extern "C"
