// atmora merge: the variables of several files with the same grid and steps
// in one file.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Joins the variables of several files that share a grid and time steps into one output file.
// run_merge first proves that all inputs agree and that no variable name occurs twice, then builds
// a merged record in memory as if one file held everything. The user's choice is applied to that
// record, and a parallel list, origin, leads each merged variable back to its file and its index
// there. GridWriter then gets the chosen grids as pieces that refer to the open inputs.
struct MergeOptions {
    std::vector<std::string> files;  // the inputs, then OUT
    GridChoice choice;               // chosen from the merged variables
} g_opt;

// The first step at which two files' dates differ, or "".
std::string step_mismatch(const qgdstruct &a, const qgdstruct &b) {
    // The counts are compared first, so that the loop below reads steps that both files have.
    if (a.NumTimes != b.NumTimes) return format("steps: %d | %d", a.NumTimes, b.NumTimes);
    for (int t = 0; t < a.NumTimes; ++t)
        if (a.DateStamp[t] != b.DateStamp[t] || a.TimeStamp[t] != b.TimeStamp[t]) {
            // The stored codes are compared, not the dates they stand for, so steps without a real
            // date can still match. For those the message falls back to the bare codes.
            auto when = [t](const qgdstruct &r) {
                const std::string iso = iso_datetime(r.DateStamp[t], r.TimeStamp[t]);
                return iso.empty() ? format("%05d %06d", r.DateStamp[t], r.TimeStamp[t]) : iso;
            };
            return format("step %d: %s | %s", t + 1, when(a).c_str(), when(b).c_str());
        }
    return {};
}

int run_merge() {
    std::vector<std::string> inputs = g_opt.files;
    // The last name is the output. There must be at least two names, so that an input remains for
    // in.front(); merge_command asks for that with the 2 it passes to c.files.
    const std::string out_path = inputs.back();
    inputs.pop_back();
    std::vector<GridFile> in;
    if (!open_inputs(inputs, out_path, in)) return kFailed;
    const qgdstruct &first = *in.front().rec;
    int vars = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const qgdstruct &r = *in[i].rec;
        // The first file is also compared with itself, which passes, so that its own names go
        // through the duplicate check below.
        std::string why = grid_mismatch(first, r);
        if (why.empty()) why = step_mismatch(first, r);
        if (!why.empty()) {
            error_line(format("%s: not the grid and steps of %s (%s)", in[i].path.c_str(),
                              in.front().path.c_str(), why.c_str()));
            return kFailed;
        }
        // Each name is compared with all variables of earlier files and with those before it in
        // its own file. For the third variable of the second file that means the whole first file
        // and two variables of the second.
        for (int v = 0; v < r.NumVars; ++v)
            for (std::size_t j = 0; j <= i; ++j)
                for (int w = 0; w < (j == i ? v : in[j].rec->NumVars); ++w)
                    if (var_name(*in[j].rec, w) == var_name(r, v)) {
                        error_line(format("%s: variable %s is in %s too; each name may come "
                                          "from one file only",
                                          in[i].path.c_str(), var_name(r, v).c_str(),
                                          in[j].path.c_str()));
                        return kFailed;
                    }
        vars += r.NumVars;
    }
    // Must come before the merged record is filled, because its arrays have room for MAXVARS
    // variables.
    if (vars > MAXVARS) {
        error_line(format("%s: %d variables together (%d is maximum)", out_path.c_str(), vars,
                          MAXVARS));
        return kFailed;
    }
    // The merged variables, as one file would describe them, for the choice
    // to name and number them in; each keeps where it comes from.
    Record merged = new_record();
    if (!merged) return kFailed;
    // Grid, projection and step times come from the first file, which the others were found to
    // match. The loops below replace the fields of each variable.
    std::memcpy(merged.get(), &first, sizeof first);
    std::vector<std::pair<GridFile *, int>> origin;
    for (GridFile &f : in)
        for (int v = 0; v < f.rec->NumVars; ++v) {
            // The next free column equals the number of origins so far, so column ov of the merged
            // record and origin[ov] describe the same variable.
            const int ov = static_cast<int>(origin.size());
            merged->Nl[ov] = f.rec->Nl[v];
            merged->LowLev[ov] = f.rec->LowLev[v];
            std::memcpy(merged->VarName[ov], f.rec->VarName[v], sizeof merged->VarName[ov]);
            std::memcpy(merged->Units[ov], f.rec->Units[v], sizeof merged->Units[ov]);
            // These two tables are kept per step and variable, so they are copied column by
            // column; otherwise the columns would keep the values of the first file.
            for (int t = 0; t < first.NumTimes; ++t) {
                merged->QuarvoFile[t][ov] = f.rec->QuarvoFile[t][v];
                merged->QuarvoGrid[t][ov] = f.rec->QuarvoGrid[t][v];
            }
            // Points into `in`, so that vector must neither grow nor be destroyed before the
            // writer is done, and the loop has to take each file by reference.
            origin.push_back({&f, v});
        }
    merged->NumVars = static_cast<int>(origin.size());
    Subset sub;
    Record out;
    if (const int status = choose_from_joined(in, *merged, g_opt.choice, "merge", sub, out))
        return status;
    std::vector<GridPiece> pieces;
    // sub.vars holds merged indices, which origin turns back into a file and its own index. With
    // files of 2 and 3 variables, merged index 3 is variable 1 of the second file, counted from 0.
    // The step index needs no such mapping, since all files have the same steps.
    for (int t : sub.steps)
        for (std::size_t k = 0; k < sub.vars.size(); ++k)
            pieces.push_back({origin[static_cast<std::size_t>(sub.vars[k])].first, t,
                              origin[static_cast<std::size_t>(sub.vars[k])].second, sub.low[k]});
    const int ov = out->NumVars;
    GridWriter writer;
    writer.set_window(sub.window);
    writer.set_label("merge " + out_path);
    // Any nonzero status from the writer becomes the exit status, and the summary line is printed
    // only after success.
    if (const int status = writer.write(out_path, *out, pieces, in.front().path)) return status;
    std::fprintf(data(), "%s: %d variables of %zu files, %d steps, %s%s\n", out_path.c_str(), ov,
                 in.size(), out->NumTimes, sub.summary(*merged, *out, g_opt.choice).c_str(),
                 writer.outcome(*out).c_str());
    return kOk;
}

}  // namespace

Command merge_command() {
    Command c{"merge",
              std::string("Put the variables of several files with the same grid, vertical "
                          "coordinate and steps into one tagged file, in the order of the files. "
                          "A variable name found in two files is refused, naming both. --time, "
                          "--var, --level and the region choose from the merged variables, as "
                          "convert chooses from one file. ") +
                  kFirstFileBytes + " " + kWrittenSafely,
              {},
              run_merge};
    c.files("IN... OUT", g_opt.files, 2, "Grid files to merge, then the tagged file to write");
    choice_options(c, g_opt.choice);
    return c;
}

}  // namespace atmora_cli
