// atmora dump: the values of chosen grids as text or CSV.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

struct DumpOptions {
    std::string file;
    int time = 0;  // 1-based; 0 means every step
    std::string var;
    int level = 0;  // 1-based; 0 means every level
    std::string form = "text";
};

std::string value_text(float f) {
    return is_missing(f) ? "MISSING" : float_text(f);
}

// The variable chosen by name or 1-based number, or -1.
int find_var(const qgdstruct &r, const std::string &key) {
    for (int v = 0; v < r.NumVars; ++v)
        if (var_name(r, v) == key) return v;
    if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) return -1;
    if (key.size() > 4) return -1;
    const int n = std::atoi(key.c_str());
    return n >= 1 && n <= r.NumVars ? n - 1 : -1;
}

void print_plane(FILE *out, const DumpOptions &opt, const qgdstruct &r, int t, int v, int l,
                 const float *plane) {
    if (opt.form == "csv") {
        const std::string name = var_name(r, v);
        for (int row = 0; row < r.Nr; ++row)
            for (int col = 0; col < r.Nc; ++col)
                std::fprintf(out, "%d,%d,%d,%d,%s,%d,%d,%d,%s\n", t + 1, r.DateStamp[t],
                             r.TimeStamp[t], v + 1, name.c_str(), l + 1, row + 1, col + 1,
                             value_text(plane[row * r.Nc + col]).c_str());
        return;
    }
    const std::string units = var_units(r, v);
    std::fprintf(out, "# step %d (%05d %s), variable %d %s%s, level %d of %d\n", t + 1,
                 r.DateStamp[t], time_text(r.TimeStamp[t]).c_str(), v + 1, var_name(r, v).c_str(),
                 units.empty() ? "" : (" [" + units + "]").c_str(), l + 1, r.Nl[v]);
    for (int row = 0; row < r.Nr; ++row) {
        for (int col = 0; col < r.Nc; ++col)
            std::fprintf(out, "%s%s", col ? " " : "", value_text(plane[row * r.Nc + col]).c_str());
        std::fprintf(out, "\n");
    }
}

int run_dump(const DumpOptions &opt) {
    GridFile f;
    if (!open_and_forward(opt.file, f)) return kFailed;
    const qgdstruct &r = *f.rec;
    const std::string limits = outside_limits(r);
    if (!limits.empty()) {
        error_line(opt.file + ": grids cannot be read: " + limits);
        return kFailed;
    }
    if (opt.time < 0 || opt.time > r.NumTimes) {
        error_line(format("%s: no time step %d (the file has %d)", opt.file.c_str(), opt.time,
                          r.NumTimes));
        return kUsage;
    }
    int only_var = -1;
    if (!opt.var.empty()) {
        only_var = find_var(r, opt.var);
        if (only_var < 0) {
            error_line(format("%s: no variable '%s' (the file has %d)", opt.file.c_str(),
                              opt.var.c_str(), r.NumVars));
            return kUsage;
        }
    }
    int most_levels = 0;
    for (int v = 0; v < r.NumVars; ++v)
        if ((only_var < 0 || v == only_var) && r.Nl[v] > most_levels) most_levels = r.Nl[v];
    if (opt.level > most_levels) {
        error_line(
            format("%s: no level %d (at most %d)", opt.file.c_str(), opt.level, most_levels));
        return kUsage;
    }
    std::vector<float> grid;
    FILE *out = data();
    if (opt.form == "csv")
        std::fprintf(out, "step,date,time,variable,name,level,row,column,value\n");
    bool first = true;
    for (int t = 0; t < r.NumTimes; ++t) {
        if (opt.time && t != opt.time - 1) continue;
        for (int v = 0; v < r.NumVars; ++v) {
            if (only_var >= 0 && v != only_var) continue;
            if (opt.level > r.Nl[v]) continue;  // this variable has fewer levels
            grid.resize(static_cast<std::size_t>(grid_points(r, v)));
            int ok = 0;
            const std::vector<std::string> m =
                capture([&] { ok = qgdReadGrid(f.rec.get(), t, v, grid.data()); });
            if (!ok) {
                std::fflush(out);
                error_line(format("%s: cannot read step %d variable %d %s%s%s", opt.file.c_str(),
                                  t + 1, v + 1, var_name(r, v).c_str(), m.empty() ? "" : ": ",
                                  m.empty() ? "" : m.back().c_str()));
                return kFailed;
            }
            forward(opt.file, m);
            const std::size_t plane =
                static_cast<std::size_t>(r.Nr) * static_cast<std::size_t>(r.Nc);
            for (int l = 0; l < r.Nl[v]; ++l) {
                if (opt.level && l != opt.level - 1) continue;
                if (opt.form == "text" && !first) std::fprintf(out, "\n");
                first = false;
                print_plane(out, opt, r, t, v, l,
                            grid.data() + plane * static_cast<std::size_t>(l));
            }
        }
    }
    std::fflush(out);
    return kOk;
}

}  // namespace

void add_dump(CLI::App &app, std::function<int()> &action) {
    auto [cmd, opt] = add_command<DumpOptions>(
        app, action, "dump",
        "Print the values of the chosen grids, one level at a time. Steps, variables, levels, "
        "rows and columns are numbered from 1, as in `atmora info`. In text form each level is a "
        "line starting with '#' and then one line per row, the level's points taken in the order "
        "they are stored, row by row; missing values print as MISSING. The library's messages go "
        "to "
        "standard error, never into the data.",
        run_dump);
    cmd.add_option("FILE", opt.file, "Grid file, tagged or legacy")->required();
    cmd.add_option("--time", opt.time, "Time step to print, from 1 (default: every step)")
        ->check(CLI::PositiveNumber);
    cmd.add_option("--var", opt.var,
                   "Variable to print, by name or by number from 1 (default: every variable)");
    cmd.add_option("--level", opt.level,
                   "Level of the variable's grid to print, from 1 (default: every level)")
        ->check(CLI::PositiveNumber);
    cmd.add_option("--format", opt.form, "text (one line per row) or csv (one line per point)")
        ->check(CLI::IsMember({"text", "csv"}))
        ->capture_default_str();
}

}  // namespace atmora_cli
