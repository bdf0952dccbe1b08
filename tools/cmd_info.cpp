// atmora info: the record listing, the validation verdict and the grid area.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};

std::string area_line(const GridFile &f) {
    const qgdstruct &r = *f.rec;
    const std::int64_t want = grid_area_bytes(r);
    const std::int64_t have = file_size(f.path) - r.GridAreaStart;
    std::string state;
    if (have == want)
        state = "complete";
    else if (have < want)
        state = format("%lld bytes missing", static_cast<long long>(want - have));
    else
        state = format("%lld bytes more", static_cast<long long>(have - want));
    return format("Grid area: %lld grids, %lld bytes from offset %d (%s)\n",
                  static_cast<long long>(r.NumTimes) * r.NumVars, static_cast<long long>(want),
                  r.GridAreaStart, state.c_str());
}

void print_text(const GridFile &f, bool valid, const std::vector<std::string> &problems,
                const std::vector<std::string> &notes) {
    FILE *out = data();
    const std::vector<std::string> listing = capture([&] { qgdPrintStruct(f.rec.get()); });
    for (const std::string &line : listing) std::fprintf(out, "%s\n", line.c_str());
    std::fprintf(out, "\n");
    if (!notes.empty()) {
        std::fprintf(out, "Reader messages:\n");
        for (const std::string &line : notes) std::fprintf(out, "  %s\n", line.c_str());
    }
    if (valid) {
        std::fprintf(out, "Validation: valid\n");
    } else {
        std::fprintf(out, "Validation: invalid, %zu problem%s\n", problems.size(),
                     problems.size() == 1 ? "" : "s");
        for (const std::string &line : problems) std::fprintf(out, "  %s\n", line.c_str());
    }
    std::fprintf(out, "%s", area_line(f).c_str());
}

int run_info(const InfoOptions &opt) {
    int status = kOk;
    FILE *out = data();
    if (opt.json) std::fprintf(out, "[\n");
    for (std::size_t i = 0; i < opt.files.size(); ++i) {
        const std::string &path = opt.files[i];
        if (opt.json && i > 0) std::fprintf(out, ",\n");
        if (!opt.json && opt.files.size() > 1)
            std::fprintf(out, "%s==> %s <==\n", i > 0 ? "\n" : "", path.c_str());
        GridFile f;
        std::string why;
        if (!open_grid_file(path, f, why)) {
            error_line(path + ": " + why);
            if (opt.json) std::fprintf(out, "%s", info_json_error(path, why).c_str());
            status = kFailed;
            continue;
        }
        int valid = 0;
        const std::vector<std::string> problems =
            capture([&] { valid = qgdVerifyStruct(f.rec.get()); });
        const std::vector<std::string> notes = without(f.open_messages, problems);
        if (opt.json)
            std::fprintf(out, "%s", info_json(f, valid == 1, problems, notes).c_str());
        else
            print_text(f, valid == 1, problems, notes);
    }
    if (opt.json) std::fprintf(out, "\n]\n");
    return status;
}

}  // namespace

void add_info(CLI::App &app, std::function<int()> &action) {
    auto [cmd, opt] = add_command<InfoOptions>(
        app, action, "info",
        "List each file's description: format, variables, time steps, vertical levels and map "
        "projection (variables, steps and levels are numbered from 1), then whether the "
        "description is valid and how large the grid area is.",
        run_info);
    cmd.add_option("FILE", opt.files, "Grid files, tagged or legacy")->required();
    cmd.add_flag("--json", opt.json,
                 "Print a JSON array with one object per file instead of the listing");
}

}  // namespace atmora_cli
