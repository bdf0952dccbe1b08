// Captures what the library prints on standard output (descriptor 1), so
// messages can be asserted exactly and in order.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace atmora_test {

class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        char name[] = "/tmp/atmora-stdout-XXXXXX";
        file_ = mkstemp(name);
        if (file_ < 0) std::abort();
        unlink(name);
        saved_ = dup(1);
        dup2(file_, 1);
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    ~StdoutCapture() {
        restore();
        close(file_);
    }

    // Stops capturing and returns everything printed since construction.
    std::string text() {
        restore();
        std::string out;
        char buf[4096];
        lseek(file_, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(file_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    int file_ = -1;
    int saved_ = -1;
};

// Runs f with standard output captured and returns what it printed.
template <class F>
std::string captured(F &&f) {
    StdoutCapture cap;
    f();
    return cap.text();
}

}  // namespace atmora_test
