// Output channels of the tool: results on the original standard output, the
// library's printf messages and the tool's own errors on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Separates the program's results from everything else it prints. Setup saves the original
// standard output behind a buffered stream and then points descriptor 1 at standard error, so
// stray printf output cannot mix with the results. Results pass through one write function that
// records the first failure, and the closing step turns that record into a message and a false
// return. The rest gathers library messages, folds repeated ones and builds text. Setup has to run
// before anything is printed, and the closing step after the last result.
FILE *g_data = nullptr;
int g_data_fd = -1;
int g_write_error = 0;  // errno of the first failed write of results

// Writes of results go through here so that the first failure and its reason
// are kept: a full disk or a closed pipe must not pass for success.
ssize_t write_results(void *, const char *buf, size_t size) {
    // After one failure nothing more is written, so the recorded errno stays that of the first
    // failure and no later block lands after a gap.
    if (g_write_error) return -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(g_data_fd, buf + done, size - done);
        // A signal that interrupts the call before any byte is written is no failure; the same
        // bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            g_write_error = n < 0 ? errno : EIO;
            return -1;
        }
        // write may take only part of the buffer, as pipes often do, so the loop goes on from the
        // first unwritten byte.
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a",
    // "" and "b".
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
    // The copy must be made before the dup2 below, which replaces descriptor 1 and would lose the
    // original output.
    g_data_fd = dup(1);
    if (g_data_fd < 0) g_data_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // dup does not carry the close-on-exec flag over, so it is set here; a program started by exec
    // does not inherit the results channel.
    if (g_data_fd >= 0) fcntl(g_data_fd, F_SETFD, FD_CLOEXEC);
    cookie_io_functions_t io{};
    io.write = write_results;
    g_data = g_data_fd >= 0 ? fopencookie(nullptr, "w", io) : nullptr;
    // With 64 KiB of buffering a write error may show only at a later flush, not at the fprintf
    // that caused it.
    if (g_data) std::setvbuf(g_data, nullptr, _IOFBF, 1 << 16);
    if (!g_data) g_data = stderr;
    // Line buffering keeps library messages in order with the tool's own
    // lines on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    dup2(2, 1);
}

FILE *data() {
    return g_data ? g_data : stdout;
}

bool output_failed() {
    return g_write_error != 0 || std::ferror(data());
}

bool finish_output() {
    if (!g_data || g_data == stderr) return true;
    // The flush pushes the last block through write_results; only after it is the failure state
    // complete. It must be read before fclose, since ferror needs the open stream.
    std::fflush(g_data);
    const bool failed = output_failed();
    std::fclose(g_data);
    g_data = nullptr;
    // The stream was given no close function, so fclose leaves the descriptor open. Some file
    // systems report a lost write only at close, hence the check.
    if (!failed && g_data_fd >= 0 && close(g_data_fd) != 0 && errno != EINTR)
        g_write_error = errno;
    g_data_fd = -1;
    if (!failed && !g_write_error) return true;
    std::fflush(stdout);
    std::fprintf(stderr, "atmora: cannot write the results to standard output: %s\n",
                 std::strerror(g_write_error ? g_write_error : EIO));
    return false;
}

std::vector<std::string> capture(const std::function<void()> &f) {
    // The library keeps this thread's messages for it while f runs; what an
    // earlier call left is not f's.
    const int was = qgdCaptureMessages(1);
    const std::string before = qgdTakeMessages();
    f();
    std::vector<std::string> lines = split_lines(qgdTakeMessages());
    // The former capture state is put back before older messages are forwarded, so nested calls
    // leave the outer setting intact.
    qgdCaptureMessages(was);
    if (!before.empty()) forward("atmora", split_lines(before));
    return lines;
}

void error_line(const std::string &text) {
    // Descriptor 1 shares standard error's target, so an unfinished library line has to leave
    // stdout's buffer first to keep the order.
    std::fflush(stdout);
    std::fprintf(stderr, "atmora: %s\n", text.c_str());
}

namespace {

void print_lines(const std::string &path, const std::vector<std::string> &lines) {
    std::fflush(stdout);
    for (const std::string &line : lines)
        std::fprintf(stderr, "%s: %s\n", path.c_str(), line.c_str());
}

}  // namespace

void forward(const std::string &path, const std::vector<std::string> &lines) {
    print_lines(path, folded(lines));
}

void Messages::add(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        if (verbose()) {
            all_.push_back(line);
            continue;
        }
        bool seen = false;
        // Lines count as repeats only when identical; the first one keeps its place and the others
        // just raise its count.
        for (Kind &k : kinds_)
            if (k.line == line) {
                ++k.more;
                seen = true;
                break;
            }
        if (!seen) kinds_.push_back({line, 0});
    }
}

std::vector<std::string> Messages::lines() const {
    std::vector<std::string> out = all_;
    // A line added three times has a count of 2 and comes out once, followed by "(and 2 more like
    // it; all with --verbose)".
    for (const Kind &k : kinds_)
        out.push_back(k.more == 0 ? k.line
                                  : format("%s (and %lld more like it; all with --verbose)",
                                           k.line.c_str(), k.more));
    return out;
}

void Messages::report(const std::string &path) const {
    print_lines(path, lines());
}

std::vector<std::string> folded(const std::vector<std::string> &lines) {
    Messages m;
    m.add(lines);
    return m.lines();
}

std::string system_reason(int err) {
    return err ? std::string(": ") + std::strerror(err) : std::string();
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // The measuring call uses up its argument list, so it gets a copy and the second call reads
    // the original.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte takes the terminating zero that vsnprintf writes; the second resize drops
        // it. For "abc" the size goes to 4, then to 3.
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

std::string csv_field(const std::string &s) {
    // Only fields with a comma, quote or line break are quoted; a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace atmora_cli
