// atmora stats: minimum, mean, maximum and missing points of every chosen
// variable, step and level, computed from the data.
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Reduces every chosen level of every chosen grid to one row of counts, extremes and mean. For
// each file a selection and a window are worked out, the grids are read whole one at a time, and
// the rows are collected and printed together when the file is done. The flag for the first file
// is handed down by reference, so that headers and JSON commas come out right across files. The
// outer loop opens and closes the JSON array around the rows.
struct StatsOptions {
    std::vector<std::string> files;
    std::string time, var, level, box, rows, cols;
    std::string form = "text";
} g_opt;

// The indices count from 0, l within the variable's own levels, and become numbers from 1 only in
// print. When missing equals points, min, max and mean are 0 and mean nothing, so the two counts
// have to be compared before these are used.
struct Row {
    int t, v, l;
    long long points = 0, missing = 0;
    float min = 0, max = 0;  // values of the data, printed as dump prints them
    double mean = 0;
};

// One pass over n values, with the mean taken over the present ones only: 2, 4 and a missing value
// give points 3, missing 1, min 2, max 4 and mean 3. With nothing present, or n = 0, the extremes
// and the mean stay 0.
Row level_stats(int t, int v, int l, const float *p, std::int64_t n) {
    Row s{t, v, l};
    s.points = n;
    // Summed in double, since a float total would lose the low digits of later values once it has
    // grown large.
    double sum = 0;
    float lo = 0, hi = 0;
    long long present = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        // The test is negated on purpose: a comparison with NaN is false, so NaN is skipped here,
        // while p[i] >= MISSING would let it into the sum.
        if (!(p[i] < MISSING)) continue;  // missing, or NaN
        // The first present value seeds both bounds. Starting from 0 would give minimum 0 for the
        // values 5 and 7.
        if (present++ == 0) lo = hi = p[i];
        lo = p[i] < lo ? p[i] : lo;
        hi = p[i] > hi ? p[i] : hi;
        sum += p[i];
    }
    s.missing = n - present;
    s.min = lo;
    s.max = hi;
    s.mean = present ? sum / static_cast<double>(present) : 0;
    return s;
}

// Used for the mean in text and CSV, where 7 significant digits are printed; JSON formats its mean
// separately with 17.
std::string number_text(double x, bool present) {
    return present ? format("%.7g", x) : "";
}

// The shortest decimal that reads back as the very float, as dump and
// info --vars give it, so that an extreme can be found in the data printed.
std::string value_text(float x, bool present) {
    return present ? float_text(x) : "";
}

// The level's pressure or height beside its number, when the file has a
// vertical coordinate the description can give.
struct LevelColumn {
    Coordinates c;
    std::string name;  // "pressure_hPa", or "" for none
    // The name stays empty when no coordinates can be computed, and that empty name is how print
    // knows to leave the column out.
    LevelColumn(const qgdstruct &r) {
        if (compute_coordinates(r, c)) name = level_column(c);
    }
    // An empty result for a single level is allowed for: print then writes a dash in text, an
    // empty field in CSV and no field in JSON.
    std::string value(int v, int l) const { return name.empty() ? "" : level_value(c, v, l); }
};

// The rows of one file; with many files each row names its file (a first
// column, a "file" field), and only the first file prints the header.
void print(const qgdstruct &r, const std::vector<Row> &rows, const std::string &form,
           const std::string &file, bool &first_file) {
    FILE *out = data();
    const LevelColumn level(r);
    // A run on one file passes an empty name, which makes both prefixes empty and drops the file
    // column or field.
    const std::string file_json = file.empty() ? "" : "\"file\": " + json_text(file) + ", ";
    const std::string file_csv = file.empty() ? "" : csv_field(file) + ",";
    if (form == "json") {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row &s = rows[i];
            const bool any = s.missing < s.points;
            const std::string when = iso_instant(r.DateStamp[s.t], r.TimeStamp[s.t]);
            // The mean is a double, and 17 digits are enough to read the same double back; the
            // extremes are floats and go through float_text. JSON has no blank number, hence null
            // when every point is missing.
            auto num = [any](double x) { return any ? format("%.17g", x) : std::string("null"); };
            auto value = [any](float x) { return any ? float_text(x) : std::string("null"); };
            const std::string at = level.value(s.v, s.l);
            // The comma goes in front of a row, before each one except the first of the whole run,
            // so no row needs to know whether another follows. The level printed is the file's:
            // LowLev 4 with l = 0 gives level 5.
            std::fprintf(out,
                         "%s\n  {%s\"step\": %d, \"time\": %s, \"variable\": %s, \"level\": %d, "
                         "%s\"points\": %lld, \"missing\": %lld, \"min\": %s, \"mean\": %s, "
                         "\"max\": %s}",
                         i || !first_file ? "," : "", file_json.c_str(), s.t + 1, when.empty() ? "null" : json_text(when).c_str(),
                         json_text(var_name(r, s.v)).c_str(), r.LowLev[s.v] + s.l + 1,
                         at.empty() ? "" : (json_text(level.name) + ": " + at + ", ").c_str(),
                         s.points, s.missing, value(s.min).c_str(), num(s.mean).c_str(),
                         value(s.max).c_str());
        }
        // Cleared only when a row was written: after a file without rows, the next would otherwise
        // start the array with a comma.
        if (!rows.empty()) first_file = false;
        return;
    }
    const bool csv = form == "csv";
    const bool by_level = !level.name.empty();
    if (!csv && !file.empty()) std::fprintf(out, "%s# %s\n", first_file ? "" : "\n", file.c_str());
    // CSV has one header for the whole run, text one for each file's table.
    const bool header = first_file || !csv;
    // Cleared even when there are no rows, since the header is printed all the same. It has to
    // come after the two uses above.
    first_file = false;
    if (csv && header)
        std::fprintf(out, "%sstep,time,variable,level,%spoints,missing,min,mean,max\n",
                     file.empty() ? "" : "file,", by_level ? (level.name + ",").c_str() : "");
    else if (!csv)
        std::fprintf(out, "%5s  %-19s  %-9s  %5s  %s%8s  %8s  %14s  %14s  %14s\n", "step", "time",
                     "variable", "level",
                     by_level ? format("%12s  ", level.name.c_str()).c_str() : "", "points",
                     "missing", "min", "mean", "max");
    for (const Row &s : rows) {
        const bool any = s.missing < s.points;
        const std::string when = iso_instant(r.DateStamp[s.t], r.TimeStamp[s.t]);
        const std::string lo = value_text(s.min, any), mean = number_text(s.mean, any),
                          hi = value_text(s.max, any);
        const std::string at = level.value(s.v, s.l);
        if (csv)
            std::fprintf(out, "%s%d,%s,%s,%d,%s%lld,%lld,%s,%s,%s\n", file_csv.c_str(), s.t + 1,
                         when.c_str(),
                         var_name(r, s.v).c_str(), r.LowLev[s.v] + s.l + 1, by_level ? (at + ",").c_str() : "",
                         s.points, s.missing, lo.c_str(), mean.c_str(), hi.c_str());
        else
            std::fprintf(out, "%5d  %-19s  %-9s  %5d  %s%8lld  %8lld  %14s  %14s  %14s\n", s.t + 1,
                         when.empty() ? "-" : when.c_str(), var_name(r, s.v).c_str(), r.LowLev[s.v] + s.l + 1,
                         by_level ? format("%12s  ", at.empty() ? "-" : at.c_str()).c_str() : "",
                         s.points, s.missing, any ? lo.c_str() : "-", any ? mean.c_str() : "-",
                         any ? hi.c_str() : "-");
    }
}

int stats_of(const StatsOptions &opt, const std::string &path, bool many, bool &first_file) {
    GridFile f;
    Selection sel;
    if (const int status = open_selection(path, opt.time, opt.var, opt.level, f, sel))
        return status;
    const qgdstruct &r = *f.rec;
    // Widened before the product, so that it is computed in 64 bits.
    const std::int64_t plane = static_cast<std::int64_t>(r.Nr) * r.Nc;
    Window window;
    if (!select_window(path, r, opt.box, opt.rows, opt.cols, window)) return kUsage;
    std::vector<float> grid, part;
    std::vector<Row> rows;
    // A grid that does not read leaves out its rows only: every row that can
    // be computed is printed, and then what could not be.
    long long bad = 0;
    std::string first;
    Messages read_messages;
    for (int t : sel.steps)
        for (int v : sel.vars) {
            // Sized anew for each variable, because the number of levels differs between
            // variables; the vector keeps its storage from one grid to the next.
            grid.resize(static_cast<std::size_t>(grid_points(r, v)));
            int ok = 0, err = 0;
            // errno is cleared before the read and copied right after it, so that nothing called
            // later can change it before read_failure uses it.
            read_messages.add(capture([&] {
                errno = 0;
                ok = qgdReadGrid(f.rec.get(), t, v, grid.data());
                err = errno;
            }));
            if (!ok) {
                // The first failure is described in full and the others only counted: 3 bad grids
                // end the message with "(and 2 more grids)".
                if (bad++ == 0) first = read_failure(path, r, t, v, err);
                continue;
            }
            for (int l = 0; l < r.Nl[v]; ++l) {
                // Levels are chosen by their index in the file, so the variable's lowest level is
                // added: LowLev 3 with l = 2 tests index 5.
                if (!chosen(sel.levels, r.LowLev[v] + l)) continue;
                // The levels lie one after another, plane values each: in a grid of 10 by 20
                // points, l = 2 starts at value 400.
                const float *level = grid.data() + plane * l;
                // A window over the whole plane needs no copy, and the level is read in place.
                if (window.whole(r)) {
                    rows.push_back(level_stats(t, v, l, level, plane));
                    continue;
                }
                part.clear();
                // Rows form one range but columns are a list, which need not be neighbours, so the
                // points are gathered one by one.
                for (int row = window.row0; row < window.row0 + window.rows; ++row)
                    for (int col : window.cols) part.push_back(level[row * r.Nc + col]);
                rows.push_back(level_stats(t, v, l, part.data(), static_cast<std::int64_t>(part.size())));
            }
        }
    // The rows go out and are flushed before the messages and the error, so that on a terminal
    // these follow the table they belong to.
    print(r, rows, opt.form, many ? path : "", first_file);
    std::fflush(data());
    read_messages.report(path);
    if (bad == 0) return kOk;
    error_line(first + (bad == 1 ? "" : format(" (and %lld more grids)", bad - 1)));
    return kFailed;
}

// Every file in turn; a file that fails does not stop the others.
int run_stats() {
    const StatsOptions &opt = g_opt;
    const bool many = opt.files.size() > 1;
    if (opt.form == "json") std::fprintf(data(), "[");
    int status = kOk;
    bool first = true;
    for (const std::string &path : opt.files) {
        const int s = stats_of(opt, path, many, first);
        // The highest status wins: a bad selection (2) in one file is not hidden by a failed read
        // (1) in a later one.
        if (s > status) status = s;
        if (output_failed()) return kFailed;
    }
    // Written even when some files failed, so that the rows that could be computed still form a
    // complete array.
    if (opt.form == "json") std::fprintf(data(), "\n]\n");
    return status;
}

}  // namespace

Command stats_command() {
    Command c{"stats",
              "For each chosen variable, time step and level: the number of points, how many "
              "are missing, and the minimum, mean and maximum of the others, computed from the "
              "data (not from the header's ranges), with each level's pressure or height where the "
              "file's vertical coordinate gives one. Text in aligned columns, CSV or JSON. A grid "
              "that cannot be read leaves out its rows only: the others are printed, then the "
              "error, and the exit status is 1.",
              {},
              run_stats};
    c.arguments("FILE", g_opt.files,
                "Grid files, tagged or legacy; with more than one, each row names its file (a "
                "first column in CSV, a \"file\" field in JSON, a '# FILE' line before each "
                "table in text)")
        .text("--time", g_opt.time, std::string("Time steps: ") + kTimeSyntax + " (default: every step)")
        .text("--var", g_opt.var, "Variables by name or number, e.g. T,U (default: every variable)")
        .text("--level", g_opt.level, std::string("Levels: ") + kLevelSyntax + " (default: every level)")
        .text("--box", g_opt.box, kBoxHelp)
        .text("--rows", g_opt.rows, kRowsHelp)
        .text("--cols", g_opt.cols, kColsHelp)
        .choice("--format", g_opt.form, {"text", "csv", "json"}, "text (the default), csv or json");
    return c;
}

}  // namespace atmora_cli
