// Lists and ranges of steps, variables and levels from the command line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// A number from 1 written in plain digits, or 0.
long whole(const std::string &s) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::strtol(s.c_str(), nullptr, 10);
}

// "N" or "N-M" as numbers from 1, into 0-based indices; false when malformed
// or outside 1..count, with `why` saying what is wrong with the item itself
// (empty when it is only outside).
bool numbers(const std::string &item, int count, std::vector<int> &out, std::string &why) {
    const std::string::size_type dash = item.find('-');
    long a, b;
    if (dash == std::string::npos) {
        a = b = whole(item);
    } else {
        a = whole(item.substr(0, dash));
        b = whole(item.substr(dash + 1));
    }
    if (a < 0 || b < 0) {
        why = "'" + item + "' is not a number or range N-M; ";
        return false;
    }
    if (b < a) {
        why = format("'%s' runs backwards (write %ld-%ld); ", item.c_str(), b, a);
        return false;
    }
    if (a < 1 || b > count) return false;
    for (long i = a; i <= b; ++i) out.push_back(static_cast<int>(i - 1));
    return true;
}

void tidy(std::vector<int> &v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string span(const char *what, int count) {
    if (count == 0) return format("the file has no %ss", what);
    if (count == 1) return format("the file has %s 1 only", what);
    return format("the file has %ss 1 to %d", what, count);
}

bool range_list(const std::string &path, const char *option, const std::string &text, int count,
                const std::string &allowed, std::vector<int> &out) {
    out.clear();
    if (text.empty()) {
        for (int i = 0; i < count; ++i) out.push_back(i);
        return true;
    }
    for (const std::string &item : split(text, ',')) {
        std::string why;
        if (!numbers(item, count, out, why)) {
            error_line(format("%s: %s %s: %s%s", path.c_str(), option, text.c_str(), why.c_str(),
                              allowed.c_str()));
            return false;
        }
    }
    tidy(out);
    return true;
}

}  // namespace

bool select_steps(const std::string &path, const qgdstruct &r, const std::string &text,
                  std::vector<int> &out) {
    return range_list(path, "--time", text, r.NumTimes, span("step", r.NumTimes), out);
}

bool select_vars(const std::string &path, const qgdstruct &r, const std::string &text,
                 std::vector<int> &out) {
    out.clear();
    if (text.empty()) {
        for (int v = 0; v < r.NumVars; ++v) out.push_back(v);
        return true;
    }
    std::string names;
    for (int v = 0; v < r.NumVars; ++v) names += (v ? ", " : "") + var_name(r, v);
    for (const std::string &item : split(text, ',')) {
        int found = -1;
        for (int v = 0; v < r.NumVars && found < 0; ++v)
            if (var_name(r, v) == item) found = v;
        if (found >= 0) {
            out.push_back(found);
            continue;
        }
        std::string why;
        if (numbers(item, r.NumVars, out, why)) continue;
        std::string hint;
        for (int v = 0; v < r.NumVars && hint.empty(); ++v)
            if (lower(var_name(r, v)) == lower(item)) hint = " (did you mean " + var_name(r, v) + "?)";
        error_line(format("%s: --var %s: no variable '%s'; the file has %s%s", path.c_str(),
                          text.c_str(), item.c_str(),
                          r.NumVars ? (names + format(" (1 to %d)", r.NumVars)).c_str() : "none",
                          hint.c_str()));
        return false;
    }
    tidy(out);
    return true;
}

bool select_levels(const std::string &path, const qgdstruct &r, const std::vector<int> &vars,
                   const std::string &text, std::vector<int> &out) {
    int most = 0;
    for (int v : vars) most = std::max(most, r.Nl[v]);
    const std::string allowed =
        most == 1 ? "the variables chosen have level 1 only"
                  : format("the variables chosen have levels 1 to %d", most);
    if (text.empty()) {
        out.clear();
        return true;
    }
    return range_list(path, "--level", text, most, allowed, out);
}

bool select_grids(const std::string &path, const qgdstruct &r, const std::string &time,
                  const std::string &var, const std::string &level, Selection &out) {
    if (!select_steps(path, r, time, out.steps) || !select_vars(path, r, var, out.vars) ||
        !select_levels(path, r, out.vars, level, out.levels))
        return false;
    note_skipped_levels(r, out.vars, out.levels);
    return true;
}

int open_selection(const std::string &path, const std::string &time, const std::string &var,
                   const std::string &level, GridFile &file, Selection &out) {
    if (!open_and_forward(path, file) || !grids_readable(path, *file.rec)) return kFailed;
    if (!select_grids(path, *file.rec, time, var, level, out)) return kUsage;
    return kOk;
}

bool chosen(const std::vector<int> &levels, int level) {
    return levels.empty() || std::binary_search(levels.begin(), levels.end(), level);
}

void note_skipped_levels(const qgdstruct &r, const std::vector<int> &vars,
                         const std::vector<int> &levels) {
    if (levels.empty()) return;
    std::string skipped;
    int count = 0;
    for (int v : vars)
        if (levels.front() >= r.Nl[v]) {
            skipped += format("%s%s (%d level%s)", skipped.empty() ? "" : ", ",
                              var_name(r, v).c_str(), r.Nl[v], r.Nl[v] == 1 ? "" : "s");
            ++count;
        }
    if (!skipped.empty())
        error_line("note: --level: skipping " + skipped +
                   (count == 1 ? ", which has fewer levels" : ", which have fewer levels"));
}

}  // namespace atmora_cli
