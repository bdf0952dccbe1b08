// atmora dump: the values of chosen grids as aligned text or long-form CSV.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Prints selected grids of one or more files as aligned matrices or as one CSV row per point. For
// each file, dump_file resolves the selections, builds a Printer for the chosen window, prints its
// header, then reads one whole grid at a time and passes the chosen levels to plane(). Printer
// fixes the rows, columns, coordinates and missing text at construction, so header() and plane()
// agree on a file's columns. header() must come before the first plane(), and the first_file flag
// that run_dump carries across files keeps the CSV header to a single line.
struct DumpOptions {
    std::vector<std::string> files;
    std::string time, var, level, box, rows, cols;
    std::string form = "text";
    int precision = 0;  // significant digits; 0: the shortest text that reads back exactly
    std::string missing;
} g_opt;

// Formats the levels of one file. It keeps references to the options and the record, so both must
// outlive it; the values are passed to plane() and not kept.
class Printer {
public:
    // With many files `file` is named: a first CSV column, or a '#' line
    // before the file's levels in text.
    Printer(const DumpOptions &opt, const qgdstruct &r, const std::string &path,
            const std::string &file, const Window &w)
        : opt_(opt), r_(r) {
        // Rows form a half-open range starting at row0, while columns come as a list, so nothing
        // here assumes that the columns are adjacent.
        for (int row = 0; row < r.Nr; ++row)
            if (w.whole(r) || (row >= w.row0 && row < w.row0 + w.rows)) rows_.push_back(row);
        cols_ = w.cols;
        // For a whole grid the list is filled here, which relies on w.cols being empty: entries
        // already there would be printed twice.
        if (w.whole(r))
            for (int col = 0; col < r.Nc; ++col) cols_.push_back(col);
        csv_ = opt.form == "csv";
        // An empty --missing cannot be told from an absent one, so text output still prints
        // MISSING then.
        missing_ = !opt.missing.empty() ? opt.missing : (csv_ ? "" : "MISSING");
        located_ = compute_coordinates(r, where_);
        // Having no coordinates is not fatal: the values are still printed, without coordinate
        // columns or labels.
        if (!located_) error_line("note: " + path + ": no coordinates: " + where_.why);
        // In CSV the comma is stored with the field, so plane() can print the prefix
        // unconditionally; with a single file it is empty.
        if (!file.empty()) file_ = csv_ ? csv_field(file) + "," : file;
    }

    void header(bool first_file) {
        if (!csv_) {
            if (!file_.empty()) std::fprintf(data(), "%s# file %s\n", first_file ? "" : "\n", file_.c_str());
            return;
        }
        // Later files continue the table under the first header; a repeated header would read as a
        // data row.
        if (!first_file) return;
        // The order and the conditions for the optional columns must match the fields that plane()
        // prints, or values end up under the wrong heading.
        std::string columns = file_.empty() ? "step,time,variable,level," : "file,step,time,variable,level,";
        if (!level_column().empty()) columns += level_column() + ",";
        columns += "row,column,";
        if (located_) columns += where_.y_name + "," + where_.x_name + ",";
        std::fprintf(data(), "%svalue\n", columns.c_str());
    }

    // values points at one level's full plane, not at the window. Cells are therefore indexed by
    // the file's own row and column, and only those inside the window are formatted and read back.
    void plane(int t, int v, int l, const float *values) {
        cells_.resize(static_cast<std::size_t>(r_.Nr * r_.Nc));
        std::size_t width = 0;
        for (int row : rows_)
            for (int col : cols_) {
                const std::size_t p = static_cast<std::size_t>(row * r_.Nc + col);
                cells_[p] = value_text(values[p]);
                // The widest printed cell sets the column width for this plane alone, so two
                // levels can be aligned differently.
                width = std::max(width, cells_[p].size());
            }
        FILE *out = data();
        if (csv_) {
            const std::string when = iso_instant(r_.DateStamp[t], r_.TimeStamp[t]);
            const std::string name = csv_field(var_name(r_, v));
            std::string level = std::to_string(r_.LowLev[v] + l + 1);
            if (!level_column().empty()) level += "," + level_value(v, l);
            for (int row : rows_)
                for (int col : cols_) {
                    const std::size_t p = static_cast<std::size_t>(row * r_.Nc + col);
                    std::fprintf(out, "%s%d,%s,%s,%s,%d,%d,", file_.c_str(), t + 1, when.c_str(), name.c_str(),
                                 level.c_str(), row + 1, col + 1);
                    // Coordinates are looked up by point here, where the text form has one label
                    // per row and column, so a grid whose latitude varies along a row still gets
                    // each point's own position.
                    if (located_)
                        std::fprintf(out, "%.8g,%.8g,", where_.y[p], where_.x[p]);
                    std::fprintf(out, "%s\n", csv_field(cells_[p]).c_str());
                }
            return;
        }
        // A blank line separates levels. first_ starts anew with each file, since header() already
        // puts a blank line before a later file's name.
        if (!first_) std::fprintf(out, "\n");
        first_ = false;
        const std::string units = var_units(r_, v);
        const std::string when = iso_datetime(r_.DateStamp[t], r_.TimeStamp[t]);
        std::string level_text;
        if (!level_value(v, l).empty())
            level_text = " (" + where_.level_name + " " + level_value(v, l) +
                         (where_.level_units.empty() ? "" : " " + where_.level_units) + ")";
        std::fprintf(out, "# step %d (%s%s%05d %s), variable %d %s%s, level %d of %d%s\n", t + 1,
                     when.c_str(), when.empty() ? "" : ", ", r_.DateStamp[t],
                     time_text(r_.TimeStamp[t]).c_str(), v + 1, var_name(r_, v).c_str(),
                     units.empty() ? "" : (" [" + units + "]").c_str(), r_.LowLev[v] + l + 1,
                     r_.LowLev[v] + r_.Nl[v],
                     level_text.c_str());
        // Without coordinates the matrix has no label column, so the separating space is left out
        // before the first cell of a row.
        if (!located_) {
            for (int row : rows_) {
                for (int col : cols_)
                    std::fprintf(out, "%s%*s", col != cols_.front() ? " " : "", static_cast<int>(width),
                                 cells_[static_cast<std::size_t>(row * r_.Nc + col)].c_str());
                std::fprintf(out, "\n");
            }
            return;
        }
        // Each row starts with its row coordinate, under a '#' line of the
        // column coordinates, so the text still loads as a matrix.
        std::fprintf(
            out, "# rows: %s, columns: %s%s\n",
            axis_title(where_.row_name, where_.row_units).c_str(),
            axis_title(where_.column_name, where_.column_units).c_str(),
            where_.latlon_2d ? "; --format csv gives each point's latitude and longitude" : "");
        std::size_t label_width = 1;  // the '#' of the column line
        for (int row : rows_)
            label_width = std::max(label_width, coordinate(where_.rows[static_cast<std::size_t>(row)]).size());
        // The width also has to fit the column coordinates, or they would not line up with the
        // values: cells 3 wide under a column at -37.5 become 5 wide.
        for (int col : cols_)
            width = std::max(width, coordinate(where_.columns[static_cast<std::size_t>(col)]).size());
        // Left alignment keeps '#' as the first character of the line, so readers that skip '#'
        // lines pass over the column coordinates.
        std::fprintf(out, "%-*s", static_cast<int>(label_width), "#");
        for (int col : cols_)
            std::fprintf(out, " %*s", static_cast<int>(width),
                         coordinate(where_.columns[static_cast<std::size_t>(col)]).c_str());
        std::fprintf(out, "\n");
        for (int row : rows_) {
            // The coordinate is looked up by the file's row number, not by the position within the
            // window, so a cut-out region keeps its true labels.
            std::fprintf(out, "%*s", static_cast<int>(label_width),
                         coordinate(where_.rows[static_cast<std::size_t>(row)]).c_str());
            for (int col : cols_)
                std::fprintf(out, " %*s", static_cast<int>(width),
                             cells_[static_cast<std::size_t>(row * r_.Nc + col)].c_str());
            std::fprintf(out, "\n");
        }
    }

private:
    // The vertical coordinate's column, named after it ("pressure"), or "".
    std::string level_column() const { return located_ ? atmora_cli::level_column(where_) : ""; }
    std::string level_value(int v, int l) const {
        // The namespace must be spelled out, because this member hides the function of the same
        // name; unqualified, the call would find the member and not compile.
        return located_ ? atmora_cli::level_value(where_, v, l) : "";
    }
    static std::string coordinate(double c) { return format("%.8g", c); }
    static std::string axis_title(const std::string &name, const std::string &units) {
        return units.empty() ? name : name + " (" + units + ")";
    }

    std::string value_text(float f) const {
        // Tested before formatting, so that the marker for missing data is not printed as a
        // number. The precision does not apply to the missing text.
        if (is_missing(f)) return missing_;
        // Counts significant digits, not decimals: a precision of 3 turns 273.156 into 273.
        if (opt_.precision > 0) return format("%.*g", opt_.precision, static_cast<double>(f));
        return float_text(f);
    }

    const DumpOptions &opt_;
    const qgdstruct &r_;
    bool csv_ = false, first_ = true, located_ = false;
    Coordinates where_;
    std::string missing_;
    std::vector<std::string> cells_;
    std::string file_;
    std::vector<int> rows_, cols_;  // the region printed
};

// many depends on how many files were given, not on how many could be read, so the file column
// stays even if others fail.
int dump_file(const DumpOptions &opt, const std::string &path, bool many, bool &first_file) {
    GridFile f;
    Selection sel;
    if (const int status = open_selection(path, opt.time, opt.var, opt.level, f, sel))
        return status;
    const qgdstruct &r = *f.rec;
    std::vector<float> grid;
    Window window;
    if (!select_window(path, r, opt.box, opt.rows, opt.cols, window)) return kUsage;
    Printer print(opt, r, path, many ? path : "", window);
    print.header(first_file);
    // Cleared only once the header is out: when the first file cannot be opened, the next one
    // still prints the CSV header.
    first_file = false;
    const std::size_t plane = static_cast<std::size_t>(r.Nr) * static_cast<std::size_t>(r.Nc);
    for (int t : sel.steps) {
        for (int v : sel.vars) {
            // Checked before the read, so a variable with none of the chosen levels costs no
            // reading.
            if (!has_chosen_level(r, v, sel.levels)) continue;
            grid.resize(static_cast<std::size_t>(grid_points(r, v)));
            int ok = 0, err = 0;
            const std::vector<std::string> m = capture([&] {
                errno = 0;
                ok = qgdReadGrid(f.rec.get(), t, v, grid.data());
                err = errno;
            });
            if (!ok) {
                // Puts the values already printed ahead of the error when both streams end up in
                // the same place.
                std::fflush(data());
                // The last captured message is joined to the error, because this path returns
                // before the messages are forwarded.
                error_line(read_failure(path, r, t, v, err) + (m.empty() ? "" : ": ") +
                           (m.empty() ? "" : m.back()));
                return kFailed;
            }
            forward(path, m);
            for (int l = 0; l < r.Nl[v]; ++l) {
                // Levels are matched by number within the file, not by place in the grid: with
                // LowLev at 2, the first stored level is matched as 2 and printed as 3.
                if (!chosen(sel.levels, r.LowLev[v] + l)) continue;
                // Levels lie one after another in the grid: with 17 rows of 25 points, l = 2
                // starts at value 850.
                print.plane(t, v, l, grid.data() + plane * static_cast<std::size_t>(l));
            }
            if (output_failed()) return kFailed;  // no use reading on
        }
    }
    return kOk;
}

// Every file in turn; a file that fails does not stop the others.
int run_dump() {
    const DumpOptions &opt = g_opt;
    int status = kOk;
    bool first = true;
    for (const std::string &path : opt.files) {
        // The largest status is kept, so a later success does not hide an earlier failure. Failing
        // output ends the run, as the remaining files could not be printed either.
        status = std::max(status, dump_file(opt, path, opt.files.size() > 1, first));
        if (output_failed()) return kFailed;
    }
    return status;
}

}  // namespace

Command dump_command() {
    Command c{"dump",
              "Print the values of the chosen grids, one level at a time. Steps, variables, "
              "levels, rows and columns are numbered from 1, as in `atmora info`; --time, --var "
              "and --level take lists and ranges (1-4,8; T,U). In text form each level is a line "
              "starting with '#' that names the step with its date, the variable and the level, "
              "then a '#' line naming the row and column coordinates (latitude and longitude, "
              "or the projection's y and x, whose points' latitude and longitude CSV gives), a "
              "'#' line of each column's coordinate and one line per row in aligned columns, "
              "starting with the row's coordinate, the points in the order they are stored; "
              "missing values print as MISSING. In CSV form each point is one row (step, "
              "ISO time, variable, level, the level's pressure or height, row, column, latitude "
              "and longitude, or y and x on a grid without earth location, value) with missing "
              "values as empty fields, as spreadsheets and pandas read them. "
              "The library's messages go to standard error, never into the data.",
              {},
              run_dump};
    // The range of --precision starts at 1, which leaves the default 0 to mean that the option was
    // not given. Nine significant digits are enough to tell any two floats apart.
    c.arguments("FILE", g_opt.files,
                "Grid files, tagged or legacy; with more than one, each is named (a first CSV "
                "column, a '# file' line before its levels in text)")
        .text("--time", g_opt.time, std::string("Time steps to print: ") + kTimeSyntax + " (default: every step)")
        .text("--var", g_opt.var,
              "Variables to print, by name or number, e.g. T,U or 1-3 (default: every variable)")
        .text("--level", g_opt.level,
              std::string("Levels of each variable's grid to print: ") + kLevelSyntax +
                  " (default: every level)")
        .text("--box", g_opt.box, kBoxHelp)
        .text("--rows", g_opt.rows, kRowsHelp)
        .text("--cols", g_opt.cols, kColsHelp)
        .choice("--format", g_opt.form, {"text", "csv"},
                "text (aligned, one line per row; the default) or csv (one row per point)")
        .integer("--precision", g_opt.precision, 1, 9,
                 "Significant digits of the values (default: the shortest text that reads back "
                 "as the same value)")
        .text("--missing", g_opt.missing,
              "Text of a missing value (default: MISSING in text, an empty field in CSV)");
    return c;
}

}  // namespace atmora_cli
