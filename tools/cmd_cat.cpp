// atmora cat: the steps of several files with the same grid and variables,
// one after another in time order.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Joins runs of steps into one output by building a single record that describes them all, then
// having the steps chosen from it. The order of work matters: run_cat first checks every input
// against the first, order_files then turns the inputs into disjoint spans of time, and only after
// that are the step descriptions laid end to end in span order. A table beside the joined record
// leads each joined step back to its file and step, so the writer can fetch grids from the right
// input. The command's arguments reach run_cat through g_opt.
struct CatOptions {
    std::vector<std::string> files;  // the inputs, then OUT
    GridChoice choice;               // chosen from the joined steps
} g_opt;

// One input's stretch of time. The index survives sorting, so a span still finds its file in the
// unsorted inputs; times is strictly increasing, with first and last as its ends.
struct Span {
    std::size_t file;
    std::int64_t first, last;
    std::vector<std::int64_t> times;
};

// The files' spans of time, in time order; false after naming a step without
// a real date or two files whose times meet.
bool order_files(const std::vector<GridFile> &in, std::vector<Span> &spans) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const qgdstruct &r = *in[i].rec;
        // A file without steps gets no span, so it neither takes part in the overlap test nor adds
        // steps.
        if (r.NumTimes == 0) continue;
        Span s{i, 0, 0, {}};
        for (int t = 0; t < r.NumTimes; ++t) {
            std::int64_t at;
            if (!step_instant(r, t, at)) {
                error_line(format("%s: step %d (%05d %s) has no real date to order it by",
                                  in[i].path.c_str(), t + 1, r.DateStamp[t],
                                  time_text(r.TimeStamp[t]).c_str()));
                return false;
            }
            if (t == 0) s.first = at;
            // Steps must strictly increase within a file, which makes last the latest time seen. t
            // is the previous step's number counted from 1.
            if (t > 0 && at <= s.last) {
                error_line(format("%s: step %d (%s) does not follow step %d in time",
                                  in[i].path.c_str(), t + 1, instant_text(at).c_str(), t));
                return false;
            }
            s.last = at;
            s.times.push_back(at);
        }
        spans.push_back(s);
    }
    // Files that start at the same time keep their command line order, so the one named later is
    // the one reported.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span &a, const Span &b) { return a.first < b.first; });
    // Neighbours suffice: when each span starts after the one before it ends, no two spans further
    // apart can meet.
    for (std::size_t k = 1; k < spans.size(); ++k) {
        const Span &a = spans[k - 1], &b = spans[k];
        if (b.first > a.last) continue;
        const std::string &pa = in[a.file].path, &pb = in[b.file].path;
        std::int64_t same = 0;
        // Picks the message: the predicate stores the first time of b also found in a. With a at
        // 0, 6, 12 and b at 12, 18 the repeat is 12; with a at 0, 12 and b at 6, 18 nothing
        // matches and the spans are reported as overlapping.
        const bool repeats =
            std::find_first_of(b.times.begin(), b.times.end(), a.times.begin(), a.times.end(),
                               [&same](std::int64_t x, std::int64_t y) {
                                   return x == y && (same = x, true);
                               }) != b.times.end();
        if (repeats)
            error_line(format("%s: repeats the time %s of %s", pb.c_str(),
                              instant_text(same).c_str(), pa.c_str()));
        else
            error_line(format("%s: its steps (%s to %s) overlap those of %s (%s to %s)",
                              pb.c_str(), instant_text(b.first).c_str(),
                              instant_text(b.last).c_str(), pa.c_str(),
                              instant_text(a.first).c_str(), instant_text(a.last).c_str()));
        return false;
    }
    return true;
}

int run_cat() {
    // Works on a copy so that g_opt keeps the list as given. There must be at least two names: one
    // for OUT and one to leave an input for in.front().
    std::vector<std::string> inputs = g_opt.files;
    const std::string out_path = inputs.back();
    inputs.pop_back();
    std::vector<GridFile> in;
    if (!open_inputs(inputs, out_path, in)) return kFailed;
    const qgdstruct &first = *in.front().rec;
    for (std::size_t i = 1; i < in.size(); ++i) {
        std::string why = grid_mismatch(first, *in[i].rec);
        if (why.empty()) why = variable_mismatch(first, *in[i].rec);
        if (!why.empty()) {
            error_line(format("%s: not the grid and variables of %s (%s)", in[i].path.c_str(),
                              in.front().path.c_str(), why.c_str()));
            return kFailed;
        }
    }
    std::vector<Span> spans;
    if (!order_files(in, spans)) return kFailed;
    long long steps = 0;
    for (const Span &s : spans) steps += in[s.file].rec->NumTimes;
    // Tested before joining, as the loop below uses each step's position as an index into the
    // joined record.
    if (steps > MAXTIMES) {
        error_line(format("%s: %lld steps together (%d is maximum)", out_path.c_str(), steps,
                          MAXTIMES));
        return kFailed;
    }
    // The joined steps, as one file would describe them, for the choice to
    // count and date its steps in; each keeps where it comes from.
    Record joined = new_record();
    if (!joined) return kFailed;
    // Starts from the first file named, not the earliest, for everything the steps share; its step
    // entries and NumTimes are replaced below.
    std::memcpy(joined.get(), &first, sizeof first);
    // Indexed by joined step. It holds pointers into in, so in must not grow or be reordered from
    // here on.
    std::vector<std::pair<GridFile *, int>> origin;
    for (const Span &s : spans) {
        GridFile &f = in[s.file];
        const qgdstruct &r = *f.rec;
        for (int t = 0; t < r.NumTimes; ++t) {
            // The size before push_back is the new step's index, which keeps joined and origin in
            // step. After a file of 4 steps, the next file's step 0 becomes joined step 4.
            const int ot = static_cast<int>(origin.size());
            joined->DateStamp[ot] = r.DateStamp[t];
            joined->TimeStamp[ot] = r.TimeStamp[t];
            for (int v = 0; v < r.NumVars; ++v) {
                joined->QuarvoFile[ot][v] = r.QuarvoFile[t][v];
                joined->QuarvoGrid[ot][v] = r.QuarvoGrid[t][v];
            }
            origin.push_back({&f, t});
        }
    }
    joined->NumTimes = static_cast<int>(origin.size());
    Subset sub;
    Record out;
    if (const int status = choose_from_joined(in, *joined, g_opt.choice, "cat", sub, out))
        return status;
    std::vector<GridPiece> pieces;
    // Chosen steps are numbered in the joined record, so each goes through origin to a file and
    // its own step. Steps run outermost, variables within them.
    for (int ot : sub.steps)
        for (std::size_t k = 0; k < sub.vars.size(); ++k)
            pieces.push_back({origin[static_cast<std::size_t>(ot)].first,
                              origin[static_cast<std::size_t>(ot)].second, sub.vars[k],
                              sub.low[k]});
    const int ot = out->NumTimes;
    GridWriter writer;
    writer.set_window(sub.window);
    writer.set_label("cat " + out_path);
    if (const int status = writer.write(out_path, *out, pieces, in.front().path)) return status;
    // The file count is that of all inputs, including those that gave no step to the output.
    std::fprintf(data(), "%s: %d steps of %zu files in time order, %s%s\n", out_path.c_str(), ot,
                 in.size(), sub.summary(*joined, *out, g_opt.choice).c_str(),
                 writer.outcome(*out).c_str());
    return kOk;
}

}  // namespace

Command cat_command() {
    Command c{"cat",
              std::string("Join the steps of several files with the same grid, variables and "
                          "levels into one tagged file, in time order whatever the order of the "
                          "files on the command line. Files whose times overlap or repeat a time "
                          "are refused, naming both. --time, --var, --level and the region "
                          "choose from the joined steps, as convert chooses from one file. ") +
                  kFirstFileBytes + " " + kWrittenSafely,
              {},
              run_cat};
    c.files("IN... OUT", g_opt.files, 2, "Grid files to join, then the tagged file to write");
    choice_options(c, g_opt.choice);
    return c;
}

}  // namespace atmora_cli
