// Output channels of the tool: results on the original standard output, the
// library's printf messages and the tool's own errors on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

FILE *g_data = nullptr;

// Puts descriptor 1 back where it was, even when the captured call throws.
class Redirect {
public:
    explicit Redirect(int to) {
        std::fflush(stdout);
        saved_ = dup(1);
        if (saved_ >= 0) dup2(to, 1);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;
    ~Redirect() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

void init_console() {
    int fd = dup(1);
    if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    g_data = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!g_data) g_data = stderr;
    // Line buffering keeps library messages in order with the tool's own
    // lines on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    dup2(2, 1);
}

FILE *data() {
    return g_data ? g_data : stdout;
}

std::vector<std::string> capture(const std::function<void()> &f) {
    FILE *tmp = std::tmpfile();
    if (!tmp) {
        f();  // messages then simply go to standard error
        return {};
    }
    {
        Redirect r(fileno(tmp));
        f();
    }
    std::string text;
    std::rewind(tmp);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) text.append(buf, n);
    std::fclose(tmp);
    return split_lines(text);
}

void error_line(const std::string &text) {
    std::fflush(stdout);
    std::fprintf(stderr, "atmora: %s\n", text.c_str());
}

void forward(const std::string &path, const std::vector<std::string> &lines) {
    std::fflush(stdout);
    for (const std::string &line : lines)
        std::fprintf(stderr, "%s: %s\n", path.c_str(), line.c_str());
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap);
    return out;
}

std::vector<std::string> without(const std::vector<std::string> &from,
                                 const std::vector<std::string> &known) {
    std::vector<std::string> out;
    for (const std::string &line : from) {
        bool seen = false;
        for (const std::string &k : known) seen = seen || k == line;
        if (!seen) out.push_back(line);
    }
    return out;
}

}  // namespace atmora_cli
