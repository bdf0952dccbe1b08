// Lists and ranges of steps, variables and levels from the command line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

const char kTimeSyntax[] =
    "numbers from 1 (1-4,8), from the end (-1 is the last step, -3..-1), ISO dates "
    "(2024-01-01T06, a date alone is the whole day) and ranges of them "
    "(2024-01-01..2024-01-02T12)";
// The 0.01% is the relative tolerance in same_level; the two have to change together.
const char kLevelSyntax[] =
    "numbers from 1 (1-3), or values with units (500hPa, 850mb, 70000Pa, 1.5km, 500m) and ranges "
    "of them (1000hPa..500hPa), matched to the file's levels within 0.01%";

namespace {

// Empty parts are kept: "1,,3" gives three items and empty text gives one, so a stray comma
// reaches the item parsers instead of vanishing.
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
    // Anything but one to nine digits gives -1, while "0" gives 0, so callers can tell malformed
    // text from a number that is merely out of range. Nine digits fit a 32-bit long.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::strtol(s.c_str(), nullptr, 10);
}

// "N" or "N-M" as numbers from 1, into 0-based indices; false when malformed
// or outside 1..count, with `why` saying what is wrong with the item itself
// (empty when it is only outside).
bool numbers(const std::string &item, int count, std::vector<int> &out, std::string &why) {
    // The split is at the first dash, so "-3" has an empty first number and counts as malformed;
    // step_number handles counting from the end. "2-4" appends 1, 2 and 3.
    const std::string::size_type dash = item.find('-');
    long a, b;
    if (dash == std::string::npos) {
        a = b = whole(item);
    } else {
        a = whole(item.substr(0, dash));
        b = whole(item.substr(dash + 1));
    }
    // The order of the tests decides the message: malformed, then backwards, then outside. `why`
    // is not cleared here, so it must come in empty for the last case to be told apart.
    if (a < 0 || b < 0) {
        why = "'" + item + "' is not a number or range N-M; ";
        return false;
    }
    if (b < a) {
        why = format("'%s' runs backwards (write %ld-%ld); ", item.c_str(), b, a);
        return false;
    }
    // Both ends are checked before the loop, so a huge range appends nothing and `out` is
    // unchanged on every failure.
    if (a < 1 || b > count) return false;
    for (long i = a; i <= b; ++i) out.push_back(static_cast<int>(i - 1));
    return true;
}

// unique drops only neighbours that are equal, so the sort must come first: "3,1-3" arrives as 2,
// 0, 1, 2 and leaves as 0, 1, 2. The sorted order is also what chosen needs for its binary search.
void tidy(std::vector<int> &v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string span(const char *what, int count) {
    if (count == 0) return format("the file has no %ss", what);
    if (count == 1) return format("the file has %s 1 only", what);
    return format("the file has %ss 1 to %d", what, count);
}

}  // namespace

namespace {

// A step number from 1, or from the end when negative (-1 the last step).
bool step_number(const std::string &s, int count, int &index, std::string &why) {
    // With 10 steps, "3" gives index 2, "-1" gives 9 and "-10" gives 0, while "-11" counts back
    // past the first step. "0" and "-0" fail with an empty `why`, leaving the caller's text on the
    // valid range to explain it.
    const bool back = !s.empty() && s[0] == '-';
    const long n = whole(back ? s.substr(1) : s);
    if (n < 0) {
        why = "'" + s + "' is not a step number or date; ";
        return false;
    }
    if (n < 1 || n > count) {
        why = back && n >= 1 ? format("'%s' counts back past the first step; ", s.c_str()) : "";
        return false;
    }
    index = static_cast<int>(back ? count - n : n - 1);
    return true;
}

// The steps whose instants lie from `from` to `to`.
void steps_within(const qgdstruct &r, std::int64_t from, std::int64_t to, std::vector<int> &out) {
    // Both ends are included, and a step without an instant is passed over, so no date range can
    // choose it.
    for (int t = 0; t < r.NumTimes; ++t) {
        std::int64_t at;
        if (step_instant(r, t, at) && at >= from && at <= to) out.push_back(t);
    }
}

std::string date_span(const qgdstruct &r) {
    std::int64_t first = 0, last = 0;
    int dated = 0;
    for (int t = 0; t < r.NumTimes; ++t) {
        std::int64_t at;
        // Every dated step is compared, so the span holds even if the steps are not in time order.
        // `dated` grows in the first test, which is why the second one asks for 1 to recognise the
        // first dated step.
        if (!step_instant(r, t, at)) continue;
        if (dated++ == 0 || at < first) first = at;
        if (dated == 1 || at > last) last = at;
    }
    if (dated == 0) return "the file's steps have no real dates";
    if (first == last) return "the file's steps are at " + instant_text(first) + " only";
    return "the file's steps run from " + instant_text(first) + " to " + instant_text(last);
}

// One item of --time: a number, a date, or a range of either joined by ".."
// (numbers also by "-"); `why` is empty when only outside the file.
bool step_item(const qgdstruct &r, const std::string &item, std::vector<int> &out,
               std::string &why, bool &dated) {
    const std::string::size_type dots = item.find("..");
    const std::string a = dots == std::string::npos ? item : item.substr(0, dots);
    const std::string b = dots == std::string::npos ? item : item.substr(dots + 2);
    // Dates are looked for before numbers because they contain dashes too. One date is enough to
    // make the item dated, so a mix such as 3..2024-01-01 goes to parse_iso on both sides.
    dated = looks_like_date(a) || looks_like_date(b);
    if (dated) {
        std::int64_t a0, a1, b0, b1;
        if (!parse_iso(a, a0, a1, why) || !parse_iso(b, b0, b1, why)) {
            why += "; ";
            return false;
        }
        // Each side covers an interval, a whole day for a date alone. The range runs from the
        // start of the first to the end of the second, so the same day on both sides is not
        // backwards.
        if (b1 < a0) {
            why = format("'%s' runs backwards (write %s..%s); ", item.c_str(), b.c_str(), a.c_str());
            return false;
        }
        // `out` already holds the steps of earlier items, so only its growth shows whether this
        // one matched.
        const std::size_t before = out.size();
        steps_within(r, a0, b1, out);
        if (out.size() == before) {
            why = format("no step %s %s; ", dots == std::string::npos ? "at" : "within",
                         item.c_str());
            return false;
        }
        return true;
    }
    // Plain numbers and N-M go to numbers(); a leading dash followed by more text means counting
    // from the end. A lone "-" also goes to numbers(), which reports it as malformed.
    if (dots == std::string::npos && !(item.size() > 1 && item[0] == '-'))
        return numbers(item, r.NumTimes, out, why);
    // Each side may count from either end: of 10 steps, "3..-1" gives indices 2 to 9. The order is
    // checked on the resolved indices, not on the text.
    int i = 0, j = 0;
    if (!step_number(a, r.NumTimes, i, why) || !step_number(b, r.NumTimes, j, why)) return false;
    if (j < i) {
        why = format("'%s' runs backwards (write %s..%s); ", item.c_str(), b.c_str(), a.c_str());
        return false;
    }
    for (int k = i; k <= j; ++k) out.push_back(k);
    return true;
}

}  // namespace

bool select_steps(const std::string &path, const qgdstruct &r, const std::string &text,
                  std::vector<int> &out) {
    // Empty text lists every step outright, unlike select_levels, where an empty list means all.
    // On failure `out` may hold the steps of earlier items and must not be used.
    out.clear();
    if (text.empty()) {
        for (int t = 0; t < r.NumTimes; ++t) out.push_back(t);
        return true;
    }
    for (const std::string &item : split(text, ',')) {
        std::string why;
        bool dated = false;
        if (!step_item(r, item, out, why, dated)) {
            // step_item sets `dated` before it can fail, so the message describes the file in the
            // terms the user chose, dates or step numbers.
            error_line(format("%s: --time %s: %s%s", path.c_str(), text.c_str(), why.c_str(),
                              dated ? date_span(r).c_str() : span("step", r.NumTimes).c_str()));
            return false;
        }
    }
    tidy(out);
    return true;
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
    // An exact name is tried before a number, so a variable called "2" is found by name ahead of
    // the second variable. If a name occurs twice, the first one is taken.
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
        // A reversed range is named as one, as --time and --level name it.
        if (why.find("runs backwards") != std::string::npos) {
            // This case is recognised by the words "runs backwards" in the text from numbers(), so
            // rewording that message would send reversed ranges to the unknown-name error below.
            error_line(format("%s: --var %s: %sthe file has %s (1 to %d)", path.c_str(),
                              text.c_str(), why.c_str(), names.c_str(), r.NumVars));
            return false;
        }
        // Names are case-sensitive when matched; a name that differs only in case is offered as a
        // hint but not accepted.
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

namespace {

// A level value's unit as a multiple of the file's: hPa and mb, Pa to hPa,
// km, and m to km; 0 when the unit is another quantity than the file's.
double unit_factor(const std::string &unit, const std::string &file_units) {
    // The unit is compared without regard to case, the file's unit exactly. The factor converts
    // into the file's unit: 70000Pa becomes 700 in a file in hPa.
    const std::string u = lower(unit);
    if (file_units == "hPa") {
        if (u == "hpa" || u == "mb" || u == "mbar") return 1;
        if (u == "pa") return 0.01;
    } else if (file_units == "km") {
        if (u == "km") return 1;
        if (u == "m") return 0.001;
    }
    return 0;
}

// "500hPa" as 500 and "hPa"; false when it has no number and unit.
bool level_value(const std::string &s, double &value, std::string &unit) {
    // u is where the unit starts; 0 means there is no number and npos no unit. "1e3Pa" stops at P
    // and gives 1000.
    const std::string::size_type u = s.find_first_not_of("0123456789.+-eE");
    if (u == 0 || u == std::string::npos) return false;
    // "1e" and "5e-" would be read as part of the number by strtod.
    std::string::size_type end = u;
    while (end > 0 && (s[end - 1] == 'e' || s[end - 1] == 'E')) --end;
    const std::string number = s.substr(0, end);
    char *stop = nullptr;
    value = std::strtod(number.c_str(), &stop);
    // strtod must use the whole number part: for "1-3hPa" it stops after the 1, and the item is
    // refused rather than read as 1hPa. `value` is written even when this fails.
    if (stop != number.c_str() + number.size() || !std::isfinite(value)) return false;
    unit = s.substr(end);
    return unit.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
           std::string::npos;
}

// Separates values with units from level numbers. e and E do not count, so "1e3" alone goes to the
// number parser, which refuses it.
bool has_letter(const std::string &s) {
    for (char c : s)
        if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E') return true;
    return false;
}

// Two level values agree within a ten-thousandth (pressures are kept to
// 1e-3 hPa, heights as floats).
bool same_level(double a, double b) {
    // Relative to the larger value: 500 and 500.04 agree, as the limit is about 0.05, but 500 and
    // 500.06 do not. The small constant still allows for rounding near zero, where the relative
    // limit shrinks to nothing.
    return std::fabs(a - b) <= 1e-4 * std::max(std::fabs(a), std::fabs(b)) + 1e-9;
}

// The levels of `vars` whose values match the item ("500hPa", or a range of
// values "1000hPa..500hPa" in either order), as the levels' common numbers.
bool value_item(const qgdstruct &r, const std::vector<int> &vars, const Coordinates &c,
                const std::string &item, std::vector<int> &out, std::string &why) {
    const std::string::size_type dots = item.find("..");
    const std::string a = dots == std::string::npos ? item : item.substr(0, dots);
    const std::string b = dots == std::string::npos ? item : item.substr(dots + 2);
    // A single value fills both ends, so it is handled as a range whose ends are equal.
    double x[2];
    std::string unit[2];
    if (!level_value(a, x[0], unit[0]) || !level_value(b, x[1], unit[1])) {
        why = "'" + item + "' is not a level number or value such as 500hPa, 850mb or 1.5km";
        return false;
    }
    if (c.level_units.empty()) {
        why = format("'%s': the file's levels have no units; choose them by number",
                     item.c_str());
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        // Each end is converted by its own unit, so 100000Pa..500hPa works and becomes 1000 and
        // 500. This must come before the minimum and maximum are taken.
        const double f = unit_factor(unit[i], c.level_units);
        if (f == 0) {
            why = format("'%s': the file's levels are %s in %s", item.c_str(),
                         c.level_units == "hPa" ? "pressures" : "heights",
                         c.level_units.c_str());
            return false;
        }
        x[i] *= f;
    }
    const double lo = std::min(x[0], x[1]), hi = std::max(x[0], x[1]);
    // Level numbers are the vertical coordinate's, so a value has one number
    // in every variable that has it.
    std::vector<int> found;
    for (int v : vars) {
        const std::vector<double> &values = c.levels[static_cast<std::size_t>(v)];
        // The ends also match through same_level, so a stored 499.97 is not lost from a range that
        // ends at 500. A variable's list starts at its own lowest level: with LowLev 2, entry 3 is
        // common level 5. Repeats from several variables are removed by tidy in select_levels.
        for (std::size_t l = 0; l < values.size(); ++l)
            if ((values[l] >= lo && values[l] <= hi) || same_level(values[l], lo) ||
                same_level(values[l], hi))
                found.push_back(r.LowLev[v] + static_cast<int>(l));
    }
    if (found.empty()) {
        // For the message, values shared by several variables are listed once, with the tolerance
        // used for matching.
        std::string have;
        std::vector<double> all;
        for (int v : vars)
            for (double value : c.levels[static_cast<std::size_t>(v)])
                if (std::find_if(all.begin(), all.end(),
                                 [&](double y) { return same_level(y, value); }) == all.end())
                    all.push_back(value);
        std::sort(all.begin(), all.end());
        for (double value : all) have += (have.empty() ? "" : ", ") + format("%g", value);
        why = format("'%s' is not a level of the file; its levels are %s %s", item.c_str(),
                     have.c_str(), c.level_units.c_str());
        return false;
    }
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

}  // namespace

bool select_levels(const std::string &path, const qgdstruct &r, const std::vector<int> &vars,
                   const std::string &text, std::vector<int> &out) {
    // Numbers count the levels of the file's vertical coordinate from its bottom.
    int most = 0;
    // A variable that starts at level 2 and has 5 levels reaches common number 7, so the highest
    // top among the chosen variables is the limit.
    for (int v : vars) most = std::max(most, r.LowLev[v] + r.Nl[v]);
    const std::string allowed =
        most == 1 ? "the variables chosen have level 1 only"
                  : format("the variables chosen have levels 1 to %d", most);
    out.clear();
    // An empty `out` means every level, as chosen and has_chosen_level read it. A given text
    // cannot be mistaken for that, since each accepted item adds at least one level.
    if (text.empty()) return true;
    Coordinates c;
    bool located = false, tried = false;
    for (const std::string &item : split(text, ',')) {
        std::string why;
        bool ok;
        if (has_letter(item)) {
            // Coordinates are computed at the first item with a unit and kept for the rest, so a
            // choice by number works even for a file whose level values are unknown.
            if (!tried) {
                located = compute_coordinates(r, c);
                tried = true;
            }
            if (!located) {
                error_line(format("%s: --level %s: the levels' values are unknown (%s); choose "
                                  "them by number",
                                  path.c_str(), text.c_str(), c.why.c_str()));
                return false;
            }
            ok = value_item(r, vars, c, item, out, why);
            if (!ok) {
                error_line(format("%s: --level %s: %s", path.c_str(), text.c_str(), why.c_str()));
                return false;
            }
            continue;
        }
        const std::string::size_type dots = item.find("..");
        // "2..4" is rewritten as "2-4" so one parser serves both forms. Level numbers have no
        // counting from the end, so "-1" is refused.
        ok = numbers(dots == std::string::npos ? item : item.substr(0, dots) + "-" +
                                                            item.substr(dots + 2),
                     most, out, why);
        if (!ok) {
            error_line(format("%s: --level %s: %s%s", path.c_str(), text.c_str(), why.c_str(),
                              allowed.c_str()));
            return false;
        }
    }
    tidy(out);
    return true;
}

bool select_grids(const std::string &path, const qgdstruct &r, const std::string &time,
                  const std::string &var, const std::string &level, Selection &out) {
    // Variables must be chosen before levels, because the valid level numbers and values depend on
    // them. The first failure has printed its own message and ends the chain.
    if (!select_steps(path, r, time, out.steps) || !select_vars(path, r, var, out.vars) ||
        !select_levels(path, r, out.vars, level, out.levels))
        return false;
    note_skipped_levels(path, r, out.vars, out.levels);
    return true;
}

int open_selection(const std::string &path, const std::string &time, const std::string &var,
                   const std::string &level, GridFile &file, Selection &out) {
    // A file that cannot be used gives kFailed, a selection that does not fit it kUsage. The
    // record is read only after the file has opened.
    if (!open_and_forward(path, file) || !grids_readable(path, *file.rec)) return kFailed;
    if (!select_grids(path, *file.rec, time, var, level, out)) return kUsage;
    return kOk;
}

bool chosen(const std::vector<int> &levels, int level) {
    // The binary search needs the sorted list that select_levels leaves; `level` is a 0-based
    // common number, not an index within one variable.
    return levels.empty() || std::binary_search(levels.begin(), levels.end(), level);
}

bool has_chosen_level(const qgdstruct &r, int var, const std::vector<int> &levels) {
    if (levels.empty()) return true;
    for (int k : levels)
        if (k >= r.LowLev[var] && k < r.LowLev[var] + r.Nl[var]) return true;
    return false;
}

void note_skipped_levels(const std::string &path, const qgdstruct &r, const std::vector<int> &vars,
                         const std::vector<int> &levels) {
    std::string skipped;
    int count = 0;
    bool raised = false;  // a variable that starts above the bottom level
    for (int v : vars)
        if (!has_chosen_level(r, v, levels)) {
            // A variable that starts at the bottom is described by its level count. One that
            // starts higher gets its range in numbers from 1: LowLev 2 and Nl 5 read "levels 3 to
            // 7".
            const std::string span =
                r.LowLev[v] == 0
                    ? format("%d level%s", r.Nl[v], r.Nl[v] == 1 ? "" : "s")
                    : format("levels %d to %d", r.LowLev[v] + 1, r.LowLev[v] + r.Nl[v]);
            skipped += format("%s%s (%s)", skipped.empty() ? "" : ", ", var_name(r, v).c_str(),
                              span.c_str());
            raised = raised || r.LowLev[v] > 0;
            ++count;
        }
    if (skipped.empty()) return;
    // "Fewer levels" would be wrong for a variable that starts above the bottom, so one such
    // variable switches the wording for the whole list.
    const char *tail = raised ? (count == 1 ? ", which does not have them" : ", which do not have them")
                              : (count == 1 ? ", which has fewer levels" : ", which have fewer levels");
    error_line("note: " + path + ": --level: skipping " + skipped + tail);
}

}  // namespace atmora_cli
