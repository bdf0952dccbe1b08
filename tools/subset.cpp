// What --time, --var, --level and the region keep of a file, for every
// command that writes the grids it chooses.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

// Turns the command-line choice of steps, variables, levels and region into a Subset of indices,
// then into the header of the grid file that will hold it. The option text is stored in a
// GridChoice; choose_subset resolves it against an input header, and describe_subset builds the
// output header from the result. Both must succeed in that order, since the second trusts the
// indices of the first. choose_from_joined runs the pair over several inputs described by one
// joined header, and summary reports what was kept.
bool GridChoice::any() const {
    return !time.empty() || !var.empty() || !level.empty() || region();
}

bool GridChoice::region() const {
    return !box.empty() || !rows.empty() || !cols.empty();
}

void choice_options(Command &c, GridChoice &into, const std::string &var_extra) {
    c.text("--time", into.time, std::string("Time steps to keep: ") + kTimeSyntax + " (default: every step)")
        .text("--var", into.var,
              "Variables to keep, by name or number (default: every variable)" + var_extra)
        .text("--level", into.level,
              std::string("One run of levels to keep: ") + kLevelSyntax +
                  " (default: every level); variables with fewer levels are left out")
        .text("--box", into.box,
              std::string(kBoxHelp) +
                  "; OUT's projection is moved so that every point kept stays where it was")
        .text("--rows", into.rows, kRowsHelp)
        .text("--cols", into.cols, kColsHelp);
}

// Covers the same six options as choice_options, all with one reason, so an option added there
// needs adding here and in any() too.
void refuse_choice(Command &c, GridChoice &into, const std::string &why) {
    c.refuse("--time", into.time, why)
        .refuse("--var", into.var, why)
        .refuse("--level", into.level, why)
        .refuse("--box", into.box, why)
        .refuse("--rows", into.rows, why)
        .refuse("--cols", into.cols, why);
}

namespace {

// --level keeps one run of the vertical coordinate's levels; a variable with
// none of them is left out, as dump leaves it out.
bool choose_levels(const std::string &path, const qgdstruct &r, const GridChoice &choice,
                   const std::string &command, Subset &s) {
    std::vector<int> levels;
    if (!select_levels(path, r, s.vars, choice.level, levels)) return false;
    // This works on a sorted list without repeats: 2,3,4 spans 4-2+1 = 3 levels and passes, while
    // 2,4 spans 3 with only 2 entries and is refused. One start and one count per variable could
    // not describe a gap.
    if (!levels.empty() && levels.back() - levels.front() + 1 != static_cast<int>(levels.size())) {
        error_line(format("%s: --level %s: %s keeps one run of levels, such as 2-4", path.c_str(),
                          choice.level.c_str(), command.c_str()));
        return false;
    }
    note_skipped_levels(path, r, s.vars, levels);
    std::vector<int> kept;
    for (int v : s.vars) {
        // The run in the variable's own levels; the output keeps each level's
        // number in the vertical coordinate, which it copies whole.
        const int first = levels.empty() ? 0 : std::max(levels.front() - r.LowLev[v], 0);
        // With levels 2-4, a variable whose LowLev is 3 and Nl is 5 gets first = max(-1, 0) = 0
        // and last = min(1, 4) = 1, so two levels. One with LowLev 6 gets last = -2 and is dropped
        // below.
        const int last = levels.empty() ? r.Nl[v] - 1
                                        : std::min(levels.back() - r.LowLev[v], r.Nl[v] - 1);
        if (first > last) continue;
        kept.push_back(v);
        s.low.push_back(first);
        s.count.push_back(last - first + 1);
    }
    // low and count gained entries only for the variables kept, so vars must shrink to match: the
    // three are read by the same index.
    s.vars = kept;
    if (s.vars.empty()) {
        error_line(format("%s: --level %s: no variable chosen has these levels", path.c_str(),
                          choice.level.c_str()));
        return false;
    }
    return true;
}

}  // namespace

bool choose_subset(const std::string &path, const qgdstruct &r, const GridChoice &choice,
                   const std::string &command, Subset &s) {
    // Levels are appended to low and count, so leftovers from an earlier call would shift them
    // against vars.
    s = Subset{};
    // Stops at the first failure, leaving s partly filled. Variables come before levels because
    // choose_levels reads and trims s.vars.
    return select_steps(path, r, choice.time, s.steps) &&
           select_vars(path, r, choice.var, s.vars) && choose_levels(path, r, choice, command, s) &&
           select_window(path, r, choice.box, choice.rows, choice.cols, s.window);
}

bool describe_subset(const std::string &path, const qgdstruct &in, const Subset &s,
                     int bytes_per_point, qgdstruct &out) {
    // Starts from the whole input header, so whatever is not overwritten below carries over
    // unchanged.
    std::memcpy(&out, &in, sizeof out);
    out.NumTimes = static_cast<int>(s.steps.size());
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        out.DateStamp[i] = in.DateStamp[s.steps[i]];
        out.TimeStamp[i] = in.TimeStamp[s.steps[i]];
        for (std::size_t k = 0; k < s.vars.size(); ++k) {
            // Renumbers from input step and variable to output position: with steps 3,5, output
            // step 1 takes its entries from input step 5.
            out.QuarvoFile[i][k] = in.QuarvoFile[s.steps[i]][s.vars[k]];
            out.QuarvoGrid[i][k] = in.QuarvoGrid[s.steps[i]][s.vars[k]];
        }
    }
    out.NumVars = static_cast<int>(s.vars.size());
    for (std::size_t k = 0; k < s.vars.size(); ++k) {
        out.Nl[k] = s.count[k];
        // Keeps the level's number in the vertical coordinate: LowLev 1 with low 1 becomes 2.
        out.LowLev[k] = in.LowLev[s.vars[k]] + s.low[k];
        std::memcpy(out.VarName[k], in.VarName[s.vars[k]], sizeof out.VarName[k]);
        std::memcpy(out.Units[k], in.Units[s.vars[k]], sizeof out.Units[k]);
    }
    describe_copy(out, bytes_per_point);
    return narrow_to_window(path, s.window, out);
}

// A choice that does not fit returns kUsage, and a record that cannot be made returns kFailed. The
// list must not be empty, as the first file supplies the CompressMode for the output.
int choose_from_joined(const std::vector<GridFile> &in, const qgdstruct &joined,
                       const GridChoice &choice, const std::string &command, Subset &s,
                       Record &out) {
    std::string label;
    for (const GridFile &f : in) label += (label.empty() ? "" : " + ") + f.path;
    if (!choose_subset(label, joined, choice, command, s)) return kUsage;
    out = new_record();
    if (!out) return kFailed;
    if (!describe_subset(label, joined, s, in.front().rec->CompressMode, *out)) return kUsage;
    return kOk;
}

std::string Subset::summary(const qgdstruct &in, const qgdstruct &out,
                            const GridChoice &choice) const {
    const bool region = out.Nr != in.Nr || out.Nc != in.Nc;
    // A given --level is reported even if it dropped nothing, since level counts are not compared
    // here.
    if (out.NumTimes == in.NumTimes && out.NumVars == in.NumVars && choice.level.empty() && !region)
        return "";
    // Rows are shown counting from 1: row0 4 with 3 rows prints 5-7. The trailing separator lets a
    // caller put more text straight after.
    return format("%d of %d steps, %d of %d variables%s%s; ", out.NumTimes, in.NumTimes,
                  out.NumVars, in.NumVars,
                  choice.level.empty() ? "" : (", levels " + choice.level).c_str(),
                  region ? format(", rows %d-%d and %d columns", window.row0 + 1,
                                  window.row0 + window.rows, out.Nc)
                               .c_str()
                         : "");
}

}  // namespace atmora_cli
