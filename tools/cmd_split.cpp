// atmora split: one file per variable or per step of a file.
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

struct SplitOptions {
    std::string in, prefix, by = "variable";
    GridChoice choice;  // what is split
} g_opt;

// A part of the name of a file: no directory separator and no leading dot.
bool name_part(const std::string &s) {
    return !s.empty() && s.find('/') == std::string::npos && s[0] != '.';
}

int run_split() {
    const SplitOptions &opt = g_opt;
    GridFile in;
    if (!open_and_forward(opt.in, in) || !grids_readable(opt.in, *in.rec)) return kFailed;
    Subset sub;
    if (!choose_subset(opt.in, *in.rec, opt.choice, "split", sub)) return kUsage;
    // What is split: the choice, described as a file of its own.
    Record kept = new_record();
    if (!kept) return kFailed;
    if (!describe_subset(opt.in, *in.rec, sub, in.rec->CompressMode, *kept)) return kUsage;
    const qgdstruct &r = *kept;
    const bool by_step = opt.by == "step";
    // With 4 chosen steps of 3 variables, this is 3 files by variable and 4 by step.
    const int parts = by_step ? r.NumTimes : r.NumVars;
    // Every name first: a name that cannot be a file's is refused before any is written.
    std::vector<std::string> names;
    for (int i = 0; i < parts; ++i) {
        std::string part = by_step ? iso_stamp(r.DateStamp[i], r.TimeStamp[i]) : var_name(r, i);
        // A step without a usable stamp is named by its place in the input, from 1: input index 2
        // gives step3 even when it is the first step chosen.
        if (by_step && part.empty()) part = format("step%d", sub.steps[static_cast<std::size_t>(i)] + 1);
        if (!name_part(part)) {
            error_line(format("%s: variable %d is named '%s', which cannot be part of a file name",
                              opt.in.c_str(), sub.vars[static_cast<std::size_t>(i)] + 1, part.c_str()));
            return kFailed;
        }
        names.push_back(opt.prefix + "_" + part + ".qgd");
        // Tested before anything is written, because a finished output is renamed into place and
        // would take the place of the input.
        if (same_file(opt.in, names.back())) {
            error_line(names.back() + ": is the input file; choose another prefix");
            return kUsage;
        }
    }
    for (int i = 0; i < parts; ++i) {
        Record out = new_record();
        if (!out) return kFailed;
        // Starts from the whole described subset, so that whatever is not overwritten below
        // carries over unchanged.
        std::memcpy(out.get(), &r, sizeof r);
        describe_copy(*out, r.CompressMode);
        std::vector<GridPiece> pieces;
        if (by_step) {
            out->NumTimes = 1;
            out->DateStamp[0] = r.DateStamp[i];
            out->TimeStamp[0] = r.TimeStamp[i];
            for (int v = 0; v < r.NumVars; ++v) {
                out->QuarvoFile[0][v] = r.QuarvoFile[i][v];
                out->QuarvoGrid[0][v] = r.QuarvoGrid[i][v];
                // One piece per output grid, in the input's numbering: with sub.vars holding 1 and
                // 4, v = 1 asks for input variable 4.
                pieces.push_back({&in, sub.steps[static_cast<std::size_t>(i)],
                                  sub.vars[static_cast<std::size_t>(v)],
                                  sub.low[static_cast<std::size_t>(v)]});
            }
        } else {
            // Variable i moves to slot 0. The higher slots still hold copies from the subset, but
            // NumVars = 1 puts them out of use.
            out->NumVars = 1;
            out->Nl[0] = r.Nl[i];
            out->LowLev[0] = r.LowLev[i];
            std::memcpy(out->VarName[0], r.VarName[i], sizeof out->VarName[0]);
            std::memcpy(out->Units[0], r.Units[i], sizeof out->Units[0]);
            for (int t = 0; t < r.NumTimes; ++t) {
                out->QuarvoFile[t][0] = r.QuarvoFile[t][i];
                out->QuarvoGrid[t][0] = r.QuarvoGrid[t][i];
                pieces.push_back({&in, sub.steps[static_cast<std::size_t>(t)],
                                  sub.vars[static_cast<std::size_t>(i)],
                                  sub.low[static_cast<std::size_t>(i)]});
            }
        }
        GridWriter writer;
        writer.set_window(sub.window);
        writer.set_label("split " + names[static_cast<std::size_t>(i)]);
        // A failure ends the run with the writer's status; nothing here removes the files finished
        // before it.
        if (const int status = writer.write(names[static_cast<std::size_t>(i)], *out, pieces, opt.in))
            return status;
        std::fprintf(data(), "%s: %s from %s, %s\n", names[static_cast<std::size_t>(i)].c_str(),
                     by_step ? format("step %d (%d variables)", sub.steps[static_cast<std::size_t>(i)] + 1,
                                      r.NumVars).c_str()
                             : format("variable %s (%d steps)", var_name(r, i).c_str(),
                                      r.NumTimes)
                                   .c_str(),
                     opt.in.c_str(), writer.outcome(*out).c_str());
        // Tested after each file, so that a lost output stops the run before the next file is
        // begun.
        if (output_failed()) return kFailed;
    }
    return kOk;
}

}  // namespace

Command split_command() {
    Command c{"split",
              std::string("Write one tagged file per variable (PREFIX_T.qgd, PREFIX_U.qgd, ...) "
                          "or per step, named by its ISO time (PREFIX_2024-01-01T06.qgd; "
                          "PREFIX_step3.qgd for a step without a real date). The stored codes "
                          "are copied, so the values stay identical. Each file is written as "
                          "convert writes it: under a temporary name beside it, read back, "
                          "flushed to disk and only then renamed. --time, --var, --level and the region "
                          "choose what is split, as convert chooses."),
              {},
              run_split};
    // The command keeps the addresses of these fields, which therefore have to outlive it; g_opt
    // lasts as long as the program.
    c.argument("IN", g_opt.in, "Grid file to split, tagged or legacy")
        .argument("PREFIX", g_opt.prefix, "Start of the names of the files written, directory included")
        .choice("--by", g_opt.by, {"variable", "step"},
                "variable (one file per variable; the default) or step (one file per step)");
    choice_options(c, g_opt.choice);
    return c;
}

}  // namespace atmora_cli
