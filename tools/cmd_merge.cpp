// atmora merge: the variables of several files with the same grid and steps
// in one file.
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

struct MergeOptions {
    std::vector<std::string> files;  // the inputs, then OUT
} g_opt;

// The first step at which two files' dates differ, or "".
std::string step_mismatch(const qgdstruct &a, const qgdstruct &b) {
    if (a.NumTimes != b.NumTimes) return format("steps: %d | %d", a.NumTimes, b.NumTimes);
    for (int t = 0; t < a.NumTimes; ++t)
        if (a.DateStamp[t] != b.DateStamp[t] || a.TimeStamp[t] != b.TimeStamp[t]) {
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
    const std::string out_path = inputs.back();
    inputs.pop_back();
    std::vector<GridFile> in;
    if (!open_inputs(inputs, out_path, in)) return kFailed;
    const qgdstruct &first = *in.front().rec;
    int vars = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const qgdstruct &r = *in[i].rec;
        std::string why = grid_mismatch(first, r);
        if (why.empty()) why = step_mismatch(first, r);
        if (!why.empty()) {
            error_line(format("%s: not the grid and steps of %s (%s)", in[i].path.c_str(),
                              in.front().path.c_str(), why.c_str()));
            return kFailed;
        }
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
    if (vars > MAXVARS) {
        error_line(format("%s: %d variables together (%d is maximum)", out_path.c_str(), vars,
                          MAXVARS));
        return kFailed;
    }
    Record out = new_record();
    if (!out) return kFailed;
    std::memcpy(out.get(), &first, sizeof first);
    describe_copy(*out, first.CompressMode);
    int ov = 0;
    for (GridFile &f : in)
        for (int v = 0; v < f.rec->NumVars; ++v, ++ov) {
            out->Nl[ov] = f.rec->Nl[v];
            out->LowLev[ov] = f.rec->LowLev[v];
            std::memcpy(out->VarName[ov], f.rec->VarName[v], sizeof out->VarName[ov]);
            std::memcpy(out->Units[ov], f.rec->Units[v], sizeof out->Units[ov]);
            for (int t = 0; t < first.NumTimes; ++t) {
                out->QuarvoFile[t][ov] = f.rec->QuarvoFile[t][v];
                out->QuarvoGrid[t][ov] = f.rec->QuarvoGrid[t][v];
            }
        }
    out->NumVars = ov;
    std::vector<GridPiece> pieces;
    for (int t = 0; t < first.NumTimes; ++t)
        for (GridFile &f : in)
            for (int v = 0; v < f.rec->NumVars; ++v) pieces.push_back({&f, t, v, 0});
    GridWriter writer;
    writer.set_label("merge " + out_path);
    if (const int status = writer.write(out_path, *out, pieces, in.front().path)) return status;
    std::fprintf(data(), "%s: %d variables of %zu files, %d steps, %s\n", out_path.c_str(), ov,
                 in.size(), out->NumTimes, writer.outcome(*out).c_str());
    return kOk;
}

}  // namespace

Command merge_command() {
    Command c{"merge",
              std::string("Put the variables of several files with the same grid, vertical "
                          "coordinate and steps into one tagged file, in the order of the files. "
                          "A variable name found in two files is refused, naming both. ") +
                  kFirstFileBytes + " " + kWrittenSafely,
              {},
              run_merge};
    c.files("IN... OUT", g_opt.files, 2, "Grid files to merge, then the tagged file to write");
    return c;
}

}  // namespace atmora_cli
