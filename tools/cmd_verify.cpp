// atmora verify: validate each header and read every grid.
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Checks grid files and prints one verdict line for each. A file is opened, its header validated,
// its steps tested for real instants and, if its dimensions are within limits, every grid is read
// as stored; each finding joins a list of faults, and an empty list means OK. Running out of
// memory takes a separate way out through a verdict of its own. A file that fails does not keep
// the next from being checked.
struct VerifyOptions {
    std::vector<std::string> files;
} g_opt;

// kUnchecked is kept apart from kBad for the sake of the printed line; for the exit status both
// count as failure.
enum class Verdict { kGood, kBad, kUnchecked };

// Running out of memory says nothing about the file: it is reported as a
// check not done, never as a fault of the file.
Verdict unchecked(const std::string &path, const std::string &what) {
    std::fprintf(data(), "%s: NOT CHECKED (out of memory %s)\n", path.c_str(), what.c_str());
    error_line(path + ": out of memory " + what + "; the check could not be done");
    return Verdict::kUnchecked;
}

// Faults are gathered instead of returned one by one, so that a single line tells all that is
// wrong. Only a file that does not open or a lack of memory returns early; a bad_alloc not caught
// here is left to run_verify.
Verdict verify_one(const std::string &path) {
    FILE *out = data();
    GridFile f;
    std::string why;
    if (!open_grid_file(path, f, why)) {
        if (f.out_of_memory) return unchecked(path, "opening it");
        forward(path, f.open_messages);
        std::fprintf(out, "%s: FAILED (%s)\n", path.c_str(), why.c_str());
        return Verdict::kBad;
    }
    const qgdstruct &r = *f.rec;
    int valid = 0;
    const std::vector<std::string> problems =
        capture([&] { valid = qgdVerifyStruct(f.rec.get()); });
    // Opening and validating can raise the same message, so those the validation repeats are taken
    // out here and forwarded once, with the next call.
    forward(path, without(f.open_messages, problems));
    forward(path, problems);

    std::vector<std::string> faults;
    if (!valid)
        faults.push_back(
            format("%zu header problem%s", problems.size(), problems.size() == 1 ? "" : "s"));
    // A step whose codes name no day or time cannot be placed in time by any reader.
    int undated = 0;
    std::string first_undated;
    // The limits are tested only further down, so the count is also bounded by MAXTIMES here: a
    // damaged NumTimes must not carry the index past the step arrays.
    for (int t = 0; t < r.NumTimes && t < MAXTIMES; ++t) {
        const std::string why = no_instant(r, t);
        // The increment runs only for a step with a reason, so undated counts just those steps and
        // the first reason is kept.
        if (!why.empty() && undated++ == 0) first_undated = why;
    }
    if (undated == 1) faults.push_back(first_undated);
    if (undated > 1)
        faults.push_back(format("%d steps name no instant, first %s", undated, first_undated.c_str()));
    const std::string limits = outside_limits(r);
    const long long grids = static_cast<long long>(r.NumTimes) * r.NumVars;
    // The buffer size and the loops below rest on these dimensions, so outside the limits no grid
    // is read, and that is reported as the fault.
    if (!limits.empty()) {
        faults.push_back("grids not read: " + limits);
    } else {
        // Every grid readable is proven by reading it as stored: decoding the
        // codes into floats would only add time.
        std::int64_t largest = 0;
        // One buffer, sized for the largest variable, serves every grid. CompressMode is the
        // number of bytes per point: 1000 points at 2 bytes take 2000.
        for (int v = 0; v < r.NumVars; ++v)
            if (grid_points(r, v) > largest) largest = grid_points(r, v);
        std::vector<unsigned char> codes;
        try {
            codes.resize(static_cast<std::size_t>(largest * r.CompressMode));
        } catch (const std::bad_alloc &) {
            // Caught here and not left to run_verify, so that the message can give the size asked
            // for.
            return unchecked(path, format("for a grid of %lld bytes",
                                          static_cast<long long>(largest * r.CompressMode)));
        }
        // Sized by MAXLEVELS and not by a variable's own count, so that the same two arrays serve
        // every variable.
        std::vector<float> ga(MAXLEVELS), gb(MAXLEVELS);
        long long bad = 0;
        std::string first;
        Messages read_messages;
        {
            // The enclosing block limits the bar's life: it is gone before the messages of the
            // reads are reported.
            Progress bar("verify " + path, grids, grid_area_bytes(r));
            for (int t = 0; t < r.NumTimes; ++t) {
                for (int v = 0; v < r.NumVars; ++v) {
                    int ok = 0, err = 0;
                    const std::vector<std::string> said = capture([&] {
                        errno = 0;
                        ok = qgdReadCompressedGrid(f.rec.get(), t, v, ga.data(), gb.data(),
                                                   codes.data());
                        err = errno;
                    });
                    // A read can fail for want of memory as well as through damage, and only
                    // damage may count against the file. Returning here also drops the faults
                    // gathered so far, as the check is incomplete.
                    if (!ok && short_of_memory(err, said))
                        return unchecked(path, format("reading step %d variable %d %s", t + 1,
                                                      v + 1, var_name(r, v).c_str()));
                    read_messages.add(said);
                    if (!ok && bad++ == 0)
                        first =
                            format("step %d variable %d %s", t + 1, v + 1, var_name(r, v).c_str());
                    // Reached after a failed read too, because the total counts every grid.
                    bar.advance();
                }
            }
        }
        read_messages.report(path);
        if (bad > 0)
            faults.push_back(
                format("%lld of %lld grids unreadable, first %s", bad, grids, first.c_str()));
    }
    // Independent of the reads above: a file whose grids all read may still hold something after
    // its grid area.
    const std::string damage = area_state(f).damage();
    if (!damage.empty()) faults.push_back(damage);
    const std::string summary =
        format("%s, %d step%s, %d variable%s, %lld grid%s", format_name(r).c_str(), r.NumTimes,
               r.NumTimes == 1 ? "" : "s", r.NumVars, r.NumVars == 1 ? "" : "s", grids,
               grids == 1 ? "" : "s");
    if (faults.empty()) {
        std::fprintf(out, "%s: OK (%s)\n", path.c_str(), summary.c_str());
        return Verdict::kGood;
    }
    std::string all;
    for (const std::string &s : faults) all += (all.empty() ? "" : "; ") + s;
    std::fprintf(out, "%s: FAILED (%s; %s)\n", path.c_str(), summary.c_str(), all.c_str());
    return Verdict::kBad;
}

int run_verify() {
    const VerifyOptions &opt = g_opt;
    bool all = true;
    for (const std::string &path : opt.files) {
        Verdict v;
        try {
            v = verify_one(path);
        } catch (const std::bad_alloc &) {
            // The failed allocation costs this file its verdict only, and the loop goes on to the
            // next.
            v = unchecked(path, "verifying it");
        }
        all = v == Verdict::kGood && all;
        std::fflush(data());  // each verdict as soon as it is known
    }
    return all ? kOk : kFailed;
}

}  // namespace

Command verify_command() {
    Command c{"verify",
              "Open each file, validate its header and read every grid. Prints one summary line "
              "per file (OK or FAILED with the reasons); the library's messages go to standard "
              "error, each different one once with a count of its repeats (all with --verbose). Exits "
              "with 0 only when every file is valid, whole, holds nothing after its grid area "
              "(a damaged header, or files joined end to end) and every grid reads. A file the tool "
              "ran out of memory on is NOT CHECKED (out of memory ...), exit status 1: the "
              "check could not be done, and nothing is said against the file.",
              {},
              run_verify};
    c.arguments("FILE", g_opt.files, "Grid files, tagged or legacy");
    return c;
}

}  // namespace atmora_cli
