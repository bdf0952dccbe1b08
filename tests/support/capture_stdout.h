// Standard output (descriptor 1) sent elsewhere for a while: to a file whose
// text is handed back, so messages can be asserted exactly and in order, or
// to /dev/null. Every descriptor taken is given back, so tests that count
// descriptors can use them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace atmora_test {

class StdoutRedirect {
public:
    // Takes ownership of target.
    explicit StdoutRedirect(int target) : target_(target) {
        if (target_ < 0) std::abort();
        std::fflush(stdout);
        saved_ = dup(1);
        dup2(target_, 1);
    }
    StdoutRedirect(const StdoutRedirect &) = delete;
    StdoutRedirect &operator=(const StdoutRedirect &) = delete;
    ~StdoutRedirect() {
        restore();
        close(target_);
    }

protected:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    int target_;

private:
    int saved_ = -1;
};

class StdoutCapture : public StdoutRedirect {
public:
    StdoutCapture() : StdoutRedirect(temporary_file()) {}

    // Stops capturing and returns everything printed since construction.
    std::string text() {
        restore();
        std::string out;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(target_, buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    static int temporary_file() {
        char name[] = "/tmp/atmora-stdout-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) unlink(name);
        return fd;
    }
};

class QuietStdout : public StdoutRedirect {
public:
    QuietStdout() : StdoutRedirect(open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
};

// Runs f with standard output captured and returns what it printed.
template <class F>
std::string captured(F &&f) {
    StdoutCapture cap;
    f();
    return cap.text();
}

// Runs f with standard output discarded.
template <class F>
void quietly(F &&f) {
    QuietStdout quiet;
    f();
}

}  // namespace atmora_test
