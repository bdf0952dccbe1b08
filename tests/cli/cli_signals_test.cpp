// What the system's limits and signals leave of a run: past the file size
// limit a write fails like any other (one line, status 1, no temporary file,
// an earlier OUT as it was), so does a run out of memory, and a closed pipe
// ends the tool quietly, as it ends cat.
#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "cli_harness.h"

namespace cli_test {
namespace {

// The tool under a shell that first runs `before`.
ToolRun atmora_after(const std::string &before, const std::vector<std::string> &args) {
    std::vector<std::string> all{"-c", before + "; exec \"$0\" \"$@\"", ATMORA_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("sh", all);
}

TEST(CliSignals, PastTheFileSizeLimitAWriteFailsAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string in = dir.path("in.qgd"), out = dir.path("out.qgd");
    ASSERT_EQ(atmora({"demo", in}).status, 0);
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    std::vector<Case> cases = {
        {{"convert", in, out}, "atmora: " + out + ": cannot write step "},
        {{"convert", in, out, "--bytes", "4"}, "atmora: " + out + ": cannot write step "},
        {{"demo", out}, "atmora: " + out + ": writing failed"},
    };
#ifdef ATMORA_WITH_NETCDF
    // A netCDF IN: the grid file it becomes is what fails.
    const std::string nc = dir.path("in.nc");
    ASSERT_EQ(atmora({"convert", in, nc}).status, 0);
    cases.push_back({{"convert", nc, out}, "atmora: " + out + ": cannot write step "});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        write_file(out, old);
        const std::vector<std::string> before = dir.names();
        const ToolRun r = atmora_after("ulimit -f 20", c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::vector<std::string> said = lines(r.err);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back().rfind(c.says, 0), 0u) << r.err;
        EXPECT_NE(said.back().find(std::strerror(EFBIG)), std::string::npos) << r.err;
        // The library's own lines name OUT too.
        for (const std::string &line : said)
            EXPECT_TRUE(line.rfind(out + ": ", 0) == 0 || line.rfind("atmora: " + out + ": ", 0) == 0)
                << line;
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(read_file(out), old);
    }
}

// The results' reader has gone: whether the caller ignored SIGPIPE or not, the
// tool ends by that signal without a word, as cat does.
TEST(CliSignals, AClosedPipeEndsTheToolQuietly) {
    const std::string p = Files::get().path("writer2.qgd");
    for (const std::string before : {"true", "trap '' PIPE"}) {
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"dump", p}, {"info", p}, {"stats", p, "--format", "csv"}}) {
            SCOPED_TRACE(before + ": " + args[0]);
            int pipe_fds[2];
            ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
            close(pipe_fds[0]);
            std::vector<std::string> all{"-c", before + "; exec \"$0\" \"$@\"", ATMORA_TOOL};
            all.insert(all.end(), args.begin(), args.end());
            const int err = scratch_fd();
            const int status = wait_status(spawn_program("sh", all, pipe_fds[1], err));
            close(pipe_fds[1]);
            EXPECT_EQ(status, 128 + SIGPIPE);
            EXPECT_EQ(slurp_fd(err), "");
        }
    }
}

// The largest grid the format holds, so that its buffers are what runs out.
std::string write_big_file(const TempDir &dir, int bytes_per_point = 1) {
    const std::string path = dir.path(printed("big%d.qgd", bytes_per_point));
    qgdstruct r = small_record(1, 1, MAXROWS, MAXCOLUMNS, MAXLEVELS, bytes_per_point);
    std::vector<float> grid(static_cast<std::size_t>(MAXROWS) * MAXCOLUMNS * MAXLEVELS);
    for (std::size_t p = 0; p < grid.size(); ++p) grid[p] = static_cast<float>(p % 1000);
    captured([&] {
        EXPECT_EQ(qgdCreateFile(path.c_str(), &r), 1);
        EXPECT_EQ(qgdWriteGrid(&r, 0, 0, grid.data()), 1);
        EXPECT_EQ(qgdCloseFile(&r), 1);
    });
    return path;
}

// Under a shrinking address-space limit every command either finishes or says
// it ran out of memory in one line: never an abort, never a grid called
// unreadable, never a temporary file left behind.
TEST(CliSignals, RunningOutOfMemoryIsSaidAsSuch) {
    TempDir dir;
    const std::string big = write_big_file(dir), out = dir.path("out.qgd");
    auto limited = [&](long kib, const std::vector<std::string> &args) {
        return atmora_after("ulimit -v " + std::to_string(kib), args);
    };
    // The least address space in which the tool starts at all.
    long low = 1 << 14, high = 1 << 22;
    if (limited(high, {"--version"}).status != 0)
        GTEST_SKIP() << "skipped: the tool does not run under an address-space limit (a "
                        "sanitizer build)";
    while (high - low > 1024) {
        const long mid = (low + high) / 2;
        (limited(mid, {"--version"}).status == 0 ? high : low) = mid;
    }
    const std::vector<std::string> before = dir.names();
    int short_of_memory = 0;
    for (long kib = high; kib <= high + 48 * 1024; kib += 3 * 1024) {
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"dump", big, "--level", "1"},
                 {"stats", big},
                 {"diff", big, big},
                 {"convert", big, out, "--bytes", "2"}}) {
            SCOPED_TRACE(args[0] + " under " + std::to_string(kib) + " KiB");
            const ToolRun r = limited(kib, args);
            if (r.status == 0) {
                std::remove(out.c_str());
                continue;
            }
            ++short_of_memory;
            EXPECT_EQ(r.status, 1) << r.err;
            const std::vector<std::string> said = lines(r.err);
            ASSERT_FALSE(said.empty());
            EXPECT_NE(said.back().find("out of memory"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("cannot read"), std::string::npos) << r.err;
            EXPECT_EQ(dir.names(), before);
        }
    }
    EXPECT_GT(short_of_memory, 0);
}

// A sound file that verify runs out of memory on is not checked, exit 1,
// and never called damaged.
TEST(CliSignals, VerifyShortOfMemorySaysSoAndBlamesNoFile) {
    TempDir dir;
    const std::string small = dir.path("small.qgd"), big = write_big_file(dir, 4);
    ASSERT_EQ(atmora({"demo", small}).status, 0);
    auto limited = [&](long kib, const std::vector<std::string> &args) {
        return atmora_after("ulimit -v " + std::to_string(kib), args);
    };
    long low = 1 << 14, high = 1 << 22;
    if (limited(high, {"verify", small}).status != 0)
        GTEST_SKIP() << "skipped: the tool does not run under an address-space limit (a "
                        "sanitizer build)";
    while (high - low > 1024) {
        const long mid = (low + high) / 2;
        (limited(mid, {"verify", small}).status == 0 ? high : low) = mid;
    }
    int short_of_memory = 0, whole = 0;
    // The big file's 16 MB grid needs that much more than the small one's.
    for (long kib = high; kib <= high + 24 * 1024; kib += 2 * 1024) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        const ToolRun r = limited(kib, {"verify", big});
        EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("unreadable"), std::string::npos) << r.err;
        if (r.status == 0) {
            EXPECT_EQ(r.out.rfind(big + ": OK (", 0), 0u) << r.out;
            ++whole;
            continue;
        }
        ++short_of_memory;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out.rfind(big + ": NOT CHECKED (out of memory ", 0), 0u) << r.out;
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("atmora: " + big + ": out of memory ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; the check could not be done\n"), std::string::npos) << r.err;
    }
    EXPECT_GT(short_of_memory, 0);
    EXPECT_GT(whole, 0);
}

}  // namespace
}  // namespace cli_test
