// atmora info: the record listing, the validation verdict and the grid area,
// or one line per file (--brief) or per variable (--vars).
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Describes each file in one of four forms and tells through the exit status whether all of them
// are whole and valid. run_info walks the files and writes what stands between them, such as the
// brackets and commas of the JSON array; info_one opens a file, verifies its header, measures its
// grid area and passes the results to one printer. The printers also receive records that failed
// verification, so their loops guard the counts they take from the header. Library messages are
// captured as lines, so that they can be placed in the output where they belong.
struct InfoOptions {
    std::vector<std::string> files;
    bool json = false, brief = false, vars = false;
} g_opt;

const char *projection_name(int p) {
    // The name is printed with %s, which must not get a null pointer, so a code without a name is
    // replaced by a fixed text.
    const char *name = qgdProjectionName(p);
    return name != nullptr ? name : "unknown projection";
}

std::string steps_text(const qgdstruct &r) {
    // An invalid header may hold a count of zero or less, for which there is no first or last step
    // to name.
    if (r.NumTimes <= 0) return "0 steps";
    if (r.NumTimes == 1) return "1 step " + step_when(r, 0);
    return format("%d steps %s to %s", r.NumTimes, step_when(r, 0).c_str(),
                  step_when(r, r.NumTimes - 1).c_str());
}

void print_brief(const GridFile &f, bool valid, const AreaState &area) {
    const qgdstruct &r = *f.rec;
    std::string names;
    // The MAXVARS bound matters for a header that failed verification, whose NumVars may exceed
    // the arrays.
    for (int v = 0; v < r.NumVars && v < MAXVARS; ++v) names += (v ? "," : "") + var_name(r, v);
    // Only the gravest finding ends the line: an invalid header hides damage, and damage hides an
    // incomplete grid area. The temporary strings behind the c_str() calls live until fprintf has
    // returned, so they may be built inside the argument list.
    std::fprintf(data(), "%s: %s, %d byte%s/point, %lld bytes, %s, %d variable%s (%s), %dx%d %s%s\n",
                 f.path.c_str(), format_name(r).c_str(), r.CompressMode,
                 r.CompressMode == 1 ? "" : "s", static_cast<long long>(area.file_bytes),
                 steps_text(r).c_str(), r.NumVars, r.NumVars == 1 ? "" : "s", names.c_str(), r.Nr,
                 r.Nc, projection_name(r.Projection),
                 !valid                    ? ", INVALID header"
                 : !area.damage().empty()  ? (", INVALID: " + area.damage()).c_str()
                 : area.complete()         ? ""
                                           : (", grid area " + area.text()).c_str());
}

void print_vars(const GridFile &f) {
    const qgdstruct &r = *f.rec;
    for (int v = 0; v < r.NumVars && v < MAXVARS; ++v) {
        // A minimum above the maximum marks a range that was never recorded; a NaN in either also
        // fails this test and prints as unknown.
        const bool known = r.MinVal[v] <= r.MaxVal[v];
        // Variables and levels are stored from 0 and shown from 1, so a LowLev of 0 prints as
        // "from 1".
        std::fprintf(data(), "%s: %d %s [%s], %d level%s from %d, %d step%s, %dx%d, range %s\n",
                     f.path.c_str(), v + 1, var_name(r, v).c_str(), var_units(r, v).c_str(),
                     r.Nl[v], r.Nl[v] == 1 ? "" : "s", r.LowLev[v] + 1, r.NumTimes,
                     r.NumTimes == 1 ? "" : "s", r.Nr, r.Nc,
                     known ? (float_text(r.MinVal[v]) + " to " + float_text(r.MaxVal[v])).c_str()
                           : "unknown");
    }
}

void print_text(const GridFile &f, bool valid, const std::vector<std::string> &problems,
                const std::vector<std::string> &notes, const AreaState &area) {
    FILE *out = data();
    // qgdPrintStruct prints by itself, so its output is captured and written again to the stream
    // that the rest of the listing uses, which keeps the parts in order.
    const std::vector<std::string> listing = capture([&] { qgdPrintStruct(f.rec.get()); });
    for (const std::string &line : listing) std::fprintf(out, "%s\n", line.c_str());
    const qgdstruct &r = *f.rec;
    // With a count outside the array the list of dates is left out entirely.
    if (r.NumTimes > 0 && r.NumTimes <= MAXTIMES) {
        // Wrapped at 100 columns: a file may have 400 steps.
        std::string line = "Dates:";
        for (int t = 0; t < r.NumTimes; ++t) {
            const std::string item = format("%d %s", t + 1, step_when(r, t).c_str());
            // The 2 counts the comma and the space that join an item to the line. A line of 90
            // characters takes an item of 8, reaching 100, but one of 9 starts a new line.
            if (t > 0 && line.size() + item.size() + 2 > 100) {
                std::fprintf(out, "%s,\n", line.c_str());
                // Six blanks, the width of "Dates:", so that continued dates line up under the
                // first ones.
                line = "      ";
            } else if (t > 0) {
                line += ",";
            }
            line += " " + item;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    // A second pass, so that remarks on steps without a real date follow the list and do not break
    // it up.
    for (int t = 0; t < r.NumTimes && t < MAXTIMES; ++t) {
        const std::string why = no_instant(r, t);
        if (!why.empty()) std::fprintf(out, "Dates: %s\n", why.c_str());
    }
    std::fprintf(out, "\n");
    if (!notes.empty()) {
        std::fprintf(out, "Reader messages:\n");
        for (const std::string &line : notes) std::fprintf(out, "  %s\n", line.c_str());
    }
    const std::string damage = area.damage();
    // A valid header does not settle the verdict: damage in the file makes it invalid, and a short
    // grid area gets a wording of its own. When the header itself is invalid, its problems are
    // counted and listed, and any damage is added to the same line.
    if (valid && !damage.empty()) {
        std::fprintf(out, "Validation: invalid: %s\n", damage.c_str());
    } else if (valid && area.complete()) {
        std::fprintf(out, "Validation: valid\n");
    } else if (valid) {
        std::fprintf(out, "Validation: header valid, file cut short\n");
    } else {
        std::fprintf(out, "Validation: invalid, %zu problem%s%s\n", problems.size(),
                     problems.size() == 1 ? "" : "s", damage.empty() ? "" : ("; " + damage).c_str());
        for (const std::string &line : problems) std::fprintf(out, "  %s\n", line.c_str());
    }
    std::fprintf(out, "Grid area: %lld grids, %lld bytes from offset %d (%s)\n", area.grids,
                 static_cast<long long>(area.want), r.GridAreaStart, area.text().c_str());
}

// One file's description; kOk, or kFailed when it does not open or is not
// whole and sound.
int info_one(const InfoOptions &opt, const std::string &path) {
    FILE *out = data();
    int status = kOk;
    GridFile f;
    std::string why;
    if (!open_grid_file(path, f, why)) {
        error_line(path + ": " + why);
        // A file that does not open still gets its JSON object, so the array holds one entry for
        // it.
        if (opt.json) std::fprintf(out, "%s", info_json_error(path, why).c_str());
        status = kFailed;
        return status;
    }
    int valid = 0;
    // Verification is run inside capture, which sets `valid` and collects the complaints together.
    // The notes on the next statement are worked out from these problems, so the order matters.
    const std::vector<std::string> problems =
        capture([&] { valid = qgdVerifyStruct(f.rec.get()); });
    const std::vector<std::string> notes = without(f.open_messages, problems);
    const AreaState area = area_state(f);
    // `info f && use f` is safe: a file that is not whole and sound fails.
    if (!valid || !area.complete() || !area.damage().empty()) status = kFailed;
    // The first flag set would win here; info_command declares the flags mutually exclusive, so at
    // most one is set. The status is already decided and is the same for every form.
    if (opt.json)
        std::fprintf(out, "%s", info_json(f, valid == 1, problems, notes).c_str());
    else if (opt.vars)
        print_vars(f);
    else if (opt.brief)
        print_brief(f, valid == 1, area);
    else
        print_text(f, valid == 1, problems, folded(notes), area);
    return status;
}

int run_info() {
    const InfoOptions &opt = g_opt;
    int status = kOk;
    FILE *out = data();
    const bool text = !opt.json && !opt.brief && !opt.vars;
    if (opt.json) std::fprintf(out, "[\n");
    // Stops once the output can no longer be written, since checking further files would have no
    // reader.
    for (std::size_t i = 0; i < opt.files.size() && !output_failed(); ++i) {
        const std::string &path = opt.files[i];
        // The comma goes before every entry but the first, which works because each turn of the
        // loop writes one object, whether the file was described, did not open or ran out of
        // memory.
        if (opt.json && i > 0) std::fprintf(out, ",\n");
        if (text && opt.files.size() > 1)
            std::fprintf(out, "%s==> %s <==\n", i > 0 ? "\n" : "", path.c_str());
        try {
            // Keeps the worst status so far, so a good file after a bad one does not hide the
            // failure.
            status = std::max(status, info_one(opt, path));
        } catch (const std::bad_alloc &) {
            // Lack of memory says nothing about the file.
            const std::string why = "out of memory; the check could not be done";
            error_line(path + ": " + why);
            if (opt.json) std::fprintf(out, "%s", info_json_error(path, why).c_str());
            status = kFailed;
        }
    }
    if (opt.json) std::fprintf(out, "\n]\n");
    return status;
}

}  // namespace

Command info_command() {
    Command c{"info",
              "List each file's description: format, variables, time steps with their dates, "
              "vertical levels and map projection (variables, steps and levels are numbered from "
              "1), then whether the description is valid and how much of the grid area the file "
              "holds (complete, bytes missing and how many grids are whole, or absent). Exits "
              "with 1 when a file does not open, is not valid or not whole (cut short, or with "
              "bytes after its grid area).",
              {},
              run_info};
    // All three pairs are excluded one by one, because an exclusion covers just the two flags it
    // names. A fourth output form would need one against each of the others.
    c.arguments("FILE", g_opt.files, "Grid files, tagged or legacy")
        .flag("--json", g_opt.json,
              "Print a JSON array with one object per file instead of the listing")
        .flag("--brief", g_opt.brief,
              "One line per file: format, bytes per point, size, steps with first and last "
              "date, variables, grid and projection")
        .flag("--vars", g_opt.vars,
              "One line per variable: number, name, units, levels, steps, grid and value range")
        .excludes("--json", "--brief")
        .excludes("--json", "--vars")
        .excludes("--brief", "--vars");
    return c;
}

}  // namespace atmora_cli
