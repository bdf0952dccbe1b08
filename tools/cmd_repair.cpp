// atmora repair: mend files that a crash left in the middle of a header rewrite.
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Runs the library's repair on each named file and prints its outcome, going on after a failure so
// that one bad file does not keep the others from being mended.
struct RepairOptions {
    std::vector<std::string> files;
} g_opt;

int run_repair() {
    bool all = true;
    for (const std::string &path : g_opt.files) {
        int ok = 0, repaired = 0;
        const std::vector<std::string> lines =
            capture([&] { ok = qgdRepairFile(path.c_str(), &repaired); });
        // A file that could not be repaired gets no line in the normal output; the forwarded
        // messages are all that is told about it.
        forward(path, lines);
        if (ok) std::fprintf(data(), "%s: %s\n", path.c_str(), repaired ? "repaired" : "whole");
        // One failure keeps `all` false for the rest of the run.
        all = ok && all;
        // Flushed per file, so that finished results are already out if a later file takes long or
        // the run is interrupted.
        std::fflush(data());
    }
    return all ? kOk : kFailed;
}

}  // namespace

Command repair_command() {
    Command c{"repair",
              "Mend tagged files that a crash left in the middle of rewriting a header too large "
              "to be copied into the file's reserved space (no reader opens such a file; verify "
              "calls it not a grid file): the new header is put back from the copy the rewrite "
              "kept past the grids. A copy left behind by a rewrite that was whole is removed. "
              "Prints FILE: repaired or FILE: whole; exits with 0 only when every file's header "
              "is whole afterwards. Not while a program has the file open for writing.",
              {},
              run_repair};
    c.arguments("FILE", g_opt.files, "Tagged grid files");
    return c;
}

}  // namespace atmora_cli
