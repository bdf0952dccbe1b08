// atmora edit: header edits made as safely as a convert is, the grids copied.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Rewrites the header of a grid file in place and carries its grids over unchanged. The command
// object binds its options to g_opt, which run_edit reads after parsing. run_edit copies the
// opened record, applies the renames, units and times to the copy, and hands the copy with one
// piece per step and variable to GridWriter. The input record is never edited, so lookups by old
// name and the old step times stay available throughout. The helpers print their own error and
// return false, and nothing is written until they have all succeeded.
struct EditOptions {
    std::string file, rename, units, set_time, shift;
    GridChoice refused;
} g_opt;

// Splits at commas and keeps empty items: "a,,b" gives three and "a," gives "a" and "". Empty text
// gives no items, which is how an option that was not given ends up changing nothing. Text that is
// not empty gives at least one item, and run_edit relies on that for parts[0].
std::vector<std::string> items(const std::string &text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (!text.empty()) {
        const std::string::size_type comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Returns the index of the first variable with exactly this name, or -1.
int find_var(const qgdstruct &r, const std::string &name) {
    for (int v = 0; v < r.NumVars; ++v)
        if (var_name(r, v) == name) return v;
    return -1;
}

// VAR=TEXT pairs of --rename and --units, written into a field of `width`
// bytes (its last one the terminating NUL).
// The names are those of `in`, so that T=U,U=T swaps two names.
bool set_fields(const std::string &path, const char *option, const std::string &text,
                const qgdstruct &in, qgdstruct &out, bool units) {
    for (const std::string &item : items(text)) {
        // Only the first '=' divides the pair, so the new text may hold further ones. An empty
        // name is refused, but an empty value is accepted here: "T=" clears the field.
        const std::string::size_type eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            error_line(format("%s: %s %s: '%s' is not VAR=%s", path.c_str(), option, text.c_str(),
                              item.c_str(), units ? "UNITS" : "NEW"));
            return false;
        }
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        // The index found in `in` also fits `out`, which began as a copy with the same variables
        // in the same order. When a variable is listed twice, the later pair overwrites the
        // earlier one.
        const int v = find_var(in, name);
        if (v < 0) {
            std::string names;
            for (int w = 0; w < in.NumVars; ++w) names += (w ? ", " : "") + var_name(in, w);
            error_line(format("%s: %s %s: no variable '%s'; the file has %s", path.c_str(), option,
                              text.c_str(), name.c_str(), names.c_str()));
            return false;
        }
        char *field = units ? out.Units[v] : out.VarName[v];
        // The width comes from the member array, because sizeof on the pointer `field` would give
        // the size of a pointer.
        const std::size_t width = units ? sizeof out.Units[v] : sizeof out.VarName[v];
        // One byte is kept for the NUL: a field of 10 bytes takes 9 characters and refuses 10.
        if (value.size() >= width) {
            error_line(format("%s: %s %s: '%s' is longer than %zu characters", path.c_str(),
                              option, text.c_str(), value.c_str(), width - 1));
            return false;
        }
        // Clearing the whole field first removes the tail of a longer old text and supplies the
        // terminating NUL, which the memcpy of value.size() bytes does not write.
        std::memset(field, 0, width);
        std::memcpy(field, value.data(), value.size());
    }
    // Names pick variables everywhere: two alike would leave one out of reach.
    for (int v = 0; v < out.NumVars && !units; ++v)
        for (int w = 0; w < v; ++w)
            if (var_name(out, v) == var_name(out, w)) {
                error_line(format("%s: %s %s: two variables would be named %s", path.c_str(),
                                  option, text.c_str(), var_name(out, v).c_str()));
                return false;
            }
    return true;
}

// Moves every step by `by` seconds, or sets them to first, first + step, ...
bool set_times(const std::string &path, const char *option, qgdstruct &out, bool shift,
               std::int64_t by, std::int64_t first, std::int64_t step) {
    for (int t = 0; t < out.NumTimes; ++t) {
        std::int64_t at = 0;
        // The old time is read from `out` itself, which still holds the file's stamps for step t
        // because each step is read before it is overwritten. When setting times, the old stamp is
        // not looked at, so steps without a real date can be given one.
        if (shift && !step_instant(out, t, at)) {
            error_line(format("%s: %s: step %d (%05d %s) has no real date to move", path.c_str(),
                              option, t + 1, out.DateStamp[t], time_text(out.TimeStamp[t]).c_str()));
            return false;
        }
        // With first at 06:00 and a step of 21600 seconds, steps 0, 1 and 2 become 06:00, 12:00
        // and 18:00. The product is 64-bit because `step` is.
        const std::int64_t to = shift ? at + by : first + step * t;
        // On failure the steps before this one are already changed in `out`. That does no harm
        // because run_edit drops the record when this returns false.
        if (!instant_codes(to, out.DateStamp[t], out.TimeStamp[t])) {
            error_line(format("%s: %s: step %d would lie outside the years %s", path.c_str(), option,
                              t + 1, code_years().c_str()));
            return false;
        }
    }
    return true;
}

// Hours as whole seconds; false when they are not.
bool hours_seconds(double hours, std::int64_t &seconds) {
    // 1.5 hours gives 5400 and is accepted, while 0.0001 gives 0.36 and is refused. The finite
    // test and the 1e11 limit come before the cast, which is undefined for a double outside the
    // integer's range. `seconds` is left alone on failure.
    const double s = hours * 3600.0;
    if (!std::isfinite(s) || std::fabs(s) > 1e11 || s != std::round(s)) return false;
    seconds = static_cast<std::int64_t>(s);
    return true;
}

int run_edit() {
    const EditOptions &opt = g_opt;
    const bool shift = !opt.shift.empty();
    // Both checks on the combination of options come before the file is opened, so a wrong command
    // line is reported even when the file is missing.
    if (opt.rename.empty() && opt.units.empty() && !shift && opt.set_time.empty()) {
        error_line("edit: nothing to change; give --rename, --units, --shift-time or --set-time");
        return kUsage;
    }
    if (shift && !opt.set_time.empty()) {
        error_line("edit: --shift-time and --set-time both set the times; give one of them");
        return kUsage;
    }
    GridFile in;
    if (!open_and_forward(opt.file, in) || !grids_readable(opt.file, *in.rec)) return kFailed;
    const qgdstruct &r = *in.rec;
    Record out = new_record();
    if (!out) return kFailed;
    // Copying the whole record carries over every header field that no option names. The edits
    // below must come after this copy or they would be overwritten.
    std::memcpy(out.get(), &r, sizeof r);
    describe_copy(*out, r.CompressMode);
    if (!set_fields(opt.file, "--rename", opt.rename, r, *out, false) ||
        !set_fields(opt.file, "--units", opt.units, r, *out, true))
        return kUsage;
    if (shift) {
        std::int64_t by = 0;
        char *end = nullptr;
        const double hours = std::strtod(opt.shift.c_str(), &end);
        // The text is not empty here, so input without any number leaves `end` on its first
        // character and fails the same test as trailing text such as "6h". Negative hours pass and
        // move the steps back.
        if (*end || !hours_seconds(hours, by)) {
            error_line(format("%s: --shift-time %s: not a number of hours in whole seconds",
                              opt.file.c_str(), opt.shift.c_str()));
            return kUsage;
        }
        if (!set_times(opt.file, "--shift-time", *out, true, by, 0, 0)) return kUsage;
    }
    if (!opt.set_time.empty()) {
        const std::vector<std::string> parts = items(opt.set_time);
        std::int64_t first = 0, last = 0, step = 0;
        std::string why;
        // The count is tested first, so parse_iso is not called on a list that is too long, and
        // the message below uses `why` only when parse_iso has run.
        if (parts.size() > 2 || !parse_iso(parts[0], first, last, why)) {
            error_line(format("%s: --set-time %s: %s", opt.file.c_str(), opt.set_time.c_str(),
                              parts.size() > 2 ? "give FIRST or FIRST,STEP" : why.c_str()));
            return kUsage;
        }
        // There are three cases. FIRST,STEP sets evenly spaced times; FIRST alone on several steps
        // moves the series; FIRST alone on a single step leaves `step` at 0 and sets that step to
        // FIRST.
        if (parts.size() == 2) {
            char *end = nullptr;
            const double hours = std::strtod(parts[1].c_str(), &end);
            // The step may be an empty text, as in "FIRST,", where *end is already the NUL; only
            // the comparison with the start catches that. Zero is refused because it would give
            // all steps the same time.
            if (end == parts[1].c_str() || *end || !hours_seconds(hours, step) || step <= 0) {
                error_line(format("%s: --set-time %s: the step '%s' is not a positive number of "
                                  "hours in whole seconds",
                                  opt.file.c_str(), opt.set_time.c_str(), parts[1].c_str()));
                return kUsage;
            }
        } else if (r.NumTimes > 1) {
            // Without a step the spacing stays; the whole series moves.
            std::int64_t a, b;
            // Only the first two steps are tested here. A later one without a real date is
            // reported by set_times.
            if (!step_instant(r, 0, a) || !step_instant(r, 1, b)) {
                error_line(format("%s: --set-time %s: the file's steps have no real dates to keep "
                                  "the spacing of; give FIRST,STEP",
                                  opt.file.c_str(), opt.set_time.c_str()));
                return kUsage;
            }
            std::int64_t at0;
            step_instant(r, 0, at0);
            // The shift is the distance from the file's first time to FIRST. For steps at 06:00
            // and 12:00 and a FIRST of 18:00 it is 43200 seconds, so they become 18:00 and 00:00
            // of the next day, and uneven spacing is kept too.
            if (!set_times(opt.file, "--set-time", *out, true, first - at0, 0, 0)) return kUsage;
            // Marks the times as done, so that the call below does not set them again.
            step = -1;
        }
        if (step >= 0 && !set_times(opt.file, "--set-time", *out, false, 0, first, step))
            return kUsage;
    }
    // The pieces point at `in`, which must therefore stay open until write has returned. They run
    // through all variables of a step before the next step.
    std::vector<GridPiece> pieces;
    for (int t = 0; t < r.NumTimes; ++t)
        for (int v = 0; v < r.NumVars; ++v) pieces.push_back({&in, t, v, 0});
    GridWriter writer;
    writer.set_label("edit " + opt.file);
    // The file is both source and target. Any nonzero status is passed on as the exit status of
    // the command.
    if (const int status = writer.write(opt.file, *out, pieces, opt.file)) return status;
    std::fprintf(data(), "%s: header edited, %lld grids copied, %s\n", opt.file.c_str(),
                 static_cast<long long>(r.NumTimes) * r.NumVars, writer.outcome(*out).c_str());
    return kOk;
}

}  // namespace

Command edit_command() {
    Command c{"edit",
              "Change the header of a file: rename variables, set their units, move or set the "
              "times of its steps. The file is rewritten as convert writes a file (every grid's "
              "stored codes copied, never touched; a temporary file beside it, read back, "
              "flushed and renamed over it), so an error or an interruption leaves it as it was, "
              "and the record's validation judges the result before anything is written. A "
              "legacy file becomes a tagged one.",
              {},
              run_edit};
    // The limits of 9 and 19 characters are plain text here, while set_fields takes them from the
    // record's field sizes. A change of those sizes has to be made here as well.
    c.argument("FILE", g_opt.file, "Grid file to edit in place")
        .text("--rename", g_opt.rename, "Rename variables: OLD=NEW[,OLD=NEW...] (9 characters at most)")
        .text("--units", g_opt.units, "Set units: VAR=UNITS[,VAR=UNITS...] (19 characters at most)")
        .text("--shift-time", g_opt.shift,
              "Move every step by HOURS (negative: earlier; 1.5 is an hour and a half)")
        .text("--set-time", g_opt.set_time,
              "Set the steps' times: FIRST (an ISO time such as 2024-01-01T06; the spacing kept) "
              "or FIRST,STEP (STEP in hours)");
    // Choosing would drop grids of the file edited in place.
    refuse_choice(c, g_opt.refused,
                  "edit changes the header of the whole file in place and keeps every grid; "
                  "choose grids with convert into another file");
    return c;
}

}  // namespace atmora_cli
