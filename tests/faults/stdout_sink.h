// Standard output sent elsewhere for a while: to /dev/null, or to a file
// whose text is handed back. Both give back every descriptor they take, so
// tests that count descriptors can use them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace faults_test {

class StdoutSink {
public:
    // With keep, what is printed can be fetched with text().
    explicit StdoutSink(bool keep) {
        std::fflush(stdout);
        if (keep) {
            char name[] = "/tmp/atmora-faults-XXXXXX";
            target_ = mkstemp(name);
            if (target_ >= 0) unlink(name);
        } else {
            target_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
        }
        if (target_ < 0) std::abort();
        saved_ = dup(1);
        dup2(target_, 1);
    }
    StdoutSink(const StdoutSink &) = delete;
    StdoutSink &operator=(const StdoutSink &) = delete;
    ~StdoutSink() {
        restore();
        close(target_);
    }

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
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    int target_ = -1;
    int saved_ = -1;
};

class QuietStdout : public StdoutSink {
public:
    QuietStdout() : StdoutSink(false) {}
};

template <class F>
void quietly(F &&f) {
    QuietStdout quiet;
    f();
}

// What f printed.
template <class F>
std::string printed(F &&f) {
    StdoutSink sink(true);
    f();
    return sink.text();
}

}  // namespace faults_test
