// Shared pieces of the atmora command-line tool.
//
// Output channels: results go through data(), a stream on a duplicate of the
// original standard output whose every write is checked. Library calls run
// under capture(), which has the library keep their messages for the tool to
// show in its own words; descriptor 1 itself points at standard error, so
// that nothing the library prints outside a capture can reach the results.
//
// The argument parser's headers are heavy; only command_line.cpp includes
// them. Subcommands describe their options as plain Command values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "grid_scan.h"
#include "recent_rate.h"
#include "qgd.h"

namespace atmora_cli {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;  // a file failed, or the operation did not complete
constexpr int kUsage = 2;   // bad command line

// ---- command.cpp: what a subcommand takes ------------------------------------

struct Option {
    enum class Kind { kText, kTexts, kFlag, kChoice, kInteger, kNumber };
    Kind kind = Kind::kText;
    std::string name;  // "--time", or "FILE" for a positional argument
    std::string help;
    void *into = nullptr;  // std::string, std::vector<std::string>, bool, int or double
    std::vector<std::string> choices;  // kChoice; kInteger when only these values
    double lo = 0, hi = 0;             // kInteger and kNumber: allowed range
    bool required = false;
    int at_least = 0;  // kTexts: how many values at the fewest
    std::string refusal;  // why the command refuses this option (kText, left out of the help)
};

struct Command {
    std::string name, about;
    std::vector<Option> options;
    std::function<int()> run;

    // A required positional argument (or, for a list, one or more of them).
    Command &argument(const std::string &name, std::string &into, const std::string &help);
    Command &arguments(const std::string &name, std::vector<std::string> &into,
                       const std::string &help);
    // Positional files, `at_least` of them (the inputs, then OUT).
    Command &files(const std::string &name, std::vector<std::string> &into, int at_least,
                   const std::string &help);
    Command &text(const std::string &name, std::string &into, const std::string &help);
    Command &flag(const std::string &name, bool &into, const std::string &help);
    Command &choice(const std::string &name, std::string &into, std::vector<std::string> allowed,
                    const std::string &help);
    // A whole number from lo to hi, or one of `allowed` when given.
    Command &integer(const std::string &name, int &into, int lo, int hi, const std::string &help,
                     std::vector<int> allowed = {});
    Command &number(const std::string &name, double &into, double lo, const std::string &help);
    // An option other commands take that makes no sense for this one: given,
    // it is refused with one line, "<file>: <name> <value>: <why>".
    Command &refuse(const std::string &name, std::string &into, const std::string &why);
    // Two options that cannot be given together (--json and --brief).
    Command &excludes(const std::string &a, const std::string &b);
    std::vector<std::pair<std::string, std::string>> exclusive = {};
};

// ---- command_line.cpp ------------------------------------------------------

// Parses the command line against `commands` and runs the chosen one. Help
// and version go to standard output; a bad command line gives one error line
// and kUsage.
int run_command_line(int argc, char **argv, std::vector<Command> commands);
// The command line tells the tool to show every library message in full.
bool verbose();
void set_verbose(bool on);

// ---- console.cpp -------------------------------------------------------------

// Sets up the channels; call once before anything prints.
void init_console();
// The tool's own results (the original standard output).
FILE *data();
// Flushes the results; on a failed write prints one error line with the
// system's reason and returns false. Every command ends with it.
bool finish_output();
// True once a write of results has failed: long outputs stop early.
bool output_failed();
// Runs f with the library's standard output captured; returns its lines.
std::vector<std::string> capture(const std::function<void()> &f);
// One line on standard error: "atmora: <text>".
void error_line(const std::string &text);
// Library messages about `path`, shown on standard error as "<path>: <line>",
// a line repeated shown once with a count of its repeats (all with --verbose).
void forward(const std::string &path, const std::vector<std::string> &lines);
// Collects library messages of many calls; report() shows each different
// line once with a count of its repeats, or every line with --verbose.
class Messages {
public:
    void add(const std::vector<std::string> &lines);
    void report(const std::string &path) const;
    // What report() shows, without the path.
    std::vector<std::string> lines() const;

private:
    struct Kind {
        std::string line;
        long long more;
    };
    std::vector<Kind> kinds_;
    std::vector<std::string> all_;
};
// ": <the system's reason>" for a failed call's errno, or "" when it set none.
std::string system_reason(int err);
// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string &s);
// `lines` with each repeated line once and a count of its repeats (all with --verbose).
std::vector<std::string> folded(const std::vector<std::string> &lines);
// printf into a std::string.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- grid_file.cpp -----------------------------------------------------------

struct RecordDeleter {
    void operator()(qgdstruct *r) const;
};
using Record = std::unique_ptr<qgdstruct, RecordDeleter>;

// A new record set to the library's defaults, or an error line and null.
Record new_record();

// A file opened for reading through the library, closed when destroyed.
struct GridFile {
    std::string path;
    Record rec;
    std::vector<std::string> open_messages;  // what the header reader printed
    bool out_of_memory = false;  // the open failed for lack of memory, not for the file

    GridFile() = default;
    GridFile(GridFile &&) = default;
    GridFile &operator=(GridFile &&) = default;
    ~GridFile();
};

// Whether `path` opens for reading and can be seeked (not a pipe or a
// terminal); if not, a one-line reason in `why` (without the path).
bool readable_input(const std::string &path, std::string &why);
// Opens `path`; on failure fills `why` with a one-line reason (without the path).
bool open_grid_file(const std::string &path, GridFile &file, std::string &why);
// Opens `path` and forwards what the header reader printed; on failure prints
// the error line "<path>: <reason>" instead and returns false.
bool open_and_forward(const std::string &path, GridFile &file);
// Empty when the record is within the limits of a file valid to write
// (QGD_LIMITS_VALID), the strength every command reads at; otherwise the
// library's reason, naming the first field outside.
std::string outside_limits(const qgdstruct &r);
// Whether every grid of `r` can be sized and read; if not, prints the error
// line "<path>: grids cannot be read: <field>" and returns false.
bool grids_readable(const std::string &path, const qgdstruct &r);
// Whether a failed library call ran out of memory, by the errno it left (set
// to 0 before it) or by its messages ("Error in qgdReadGrid: out of memory
// (needed 4000000 bytes)"): then the file is not at fault.
bool short_of_memory(int err, const std::vector<std::string> &messages);
// The error line for grid (t, v) of `path` that did not read, given the errno
// the read left (set to 0 before it): out of memory, or the system's reason.
std::string read_failure(const std::string &path, const qgdstruct &r, int t, int v, int err);
// The file's format and version, or its legacy variant, as the listing names them.
std::string format_name(const qgdstruct &r);
// A variable's name without the blank padding of legacy files.
std::string var_name(const qgdstruct &r, int var);
std::string var_units(const qgdstruct &r, int var);
// Points of one grid of `var`.
std::int64_t grid_points(const qgdstruct &r, int var);
// Bytes the grid area should hold.
std::int64_t grid_area_bytes(const qgdstruct &r);
// How the vertical coordinates and projections of two records differ, one
// "field: a | b" line each.
std::vector<std::string> coordinate_differences(const qgdstruct &a, const qgdstruct &b);
// The first difference of the grids (points, vertical coordinate,
// projection) of two records, "" when they are the same grid.
std::string grid_mismatch(const qgdstruct &a, const qgdstruct &b);
// The first difference of their variables (names in order, units, levels).
std::string variable_mismatch(const qgdstruct &a, const qgdstruct &b);
// Opens each input, forwarding the header reader's messages, and checks that
// its grids can be read and that it is not `out`; false after the error line.
bool open_inputs(const std::vector<std::string> &paths, const std::string &out,
                 std::vector<GridFile> &files);
// Whether two paths name the same existing file.
bool same_file(const std::string &a, const std::string &b);
// Size of the file at `path`, or -1.
std::int64_t file_size(const std::string &path);

// How much of the grid area a file holds, and what it holds besides, as the
// library's whole-file check finds it.
struct AreaState {
    std::int64_t file_bytes = 0;  // size of the file
    std::int64_t want = 0;        // bytes the grid area needs
    std::int64_t have = 0;        // bytes of it in the file (0 when it starts past the end)
    std::int64_t extra = 0;       // bytes after the grid area
    long long grids = 0, whole = 0;  // grids described, grids wholly in the file
    bool second_file = false;     // the extra bytes begin with a header of ours
    bool no_vars = false, no_steps = false;  // the header ends without them
    std::vector<std::string> findings;       // the library's lines
    bool complete() const { return have >= want; }
    // "complete", "7 bytes missing, 5 of 6 grids whole", "absent: ...",
    // "complete, 1000 bytes after it"
    std::string text() const;
    // What makes a file with a sound header unfit all the same, or "": "no
    // variables in the header; 170880 bytes after the grid area (...)"
    std::string damage() const;
};
AreaState area_state(const GridFile &f);

// The shortest text that reads back as the same float.
std::string float_text(float f);
// A value the library treats as missing.
inline bool is_missing(float f) {
    return f >= MISSING;
}
// ---- dates.cpp -----------------------------------------------------------------

// HHMMSS as "H:MM:SS".
std::string time_text(int hhmmss);
// Step t's instant as iso_datetime gives it, or its codes marked "(no instant)".
std::string step_when(const qgdstruct &r, int t);
// Why step t's codes name no instant ("step 3: date code ..."), or "" when they do.
std::string no_instant(const qgdstruct &r, int t);
// "2024-01-01" from a YYDDD code, or "" when the code is no real date.
std::string iso_date(int yyddd);
// "2024-01-01 06:00" (seconds only when not zero), or "" for no real date.
std::string iso_datetime(int yyddd, int hhmmss);
// "2024-01-01T06:00:00", the full ISO 8601 form that tables carry; "" for no
// real date.
std::string iso_instant(int yyddd, int hhmmss);
// "2024-01-01T06" (minutes and seconds only when not zero), as file names
// carry it; "" for no real date.
std::string iso_stamp(int yyddd, int hhmmss);
// The instant of step `t` in seconds (counted as the library counts days),
// or false when its codes name no real instant.
bool step_instant(const qgdstruct &r, int t, std::int64_t &seconds);
// The date and time codes of an instant; false outside the years the codes name.
bool instant_codes(std::int64_t seconds, int &yyddd, int &hhmmss);
// An instant as ISO text.
std::string instant_text(std::int64_t seconds);
// The years date codes can name, as "1950 to 2099".
std::string code_years();
// Whether `text` starts as a date does ("2024-").
bool looks_like_date(const std::string &text);
// "2024-01-01" (the whole day), "2024-01-01T06", "T06:30" or "T06:30:15" (a
// space for the T too) as the first and last second it covers; false with
// `why` naming what is wrong.
bool parse_iso(const std::string &text, std::int64_t &from, std::int64_t &to, std::string &why);

// ---- selection.cpp -------------------------------------------------------------

// What --time and --level take, for their help.
extern const char kTimeSyntax[];
extern const char kLevelSyntax[];
// The chosen 0-based indices of `--time`, `--var` or `--level`: lists and
// ranges of numbers from 1 ("1-4,8"); steps also from the end (-1) and by ISO
// date, variables also by name, levels also by value with units. Empty text
// chooses everything. On a bad selection prints one error line naming the
// option, the value and what is allowed, and returns false.
bool select_steps(const std::string &path, const qgdstruct &r, const std::string &text,
                  std::vector<int> &out);
bool select_vars(const std::string &path, const qgdstruct &r, const std::string &text,
                 std::vector<int> &out);
// Levels of the file's vertical coordinate, numbered from 1 at its bottom
// (level k of variable v is number LowLev[v] + k + 1), up to the highest
// level among `vars`; `out` holds them from 0.
bool select_levels(const std::string &path, const qgdstruct &r, const std::vector<int> &vars,
                   const std::string &text, std::vector<int> &out);
// Notes on standard error which of `vars` of `path` have none of the chosen levels.
void note_skipped_levels(const std::string &path, const qgdstruct &r, const std::vector<int> &vars,
                         const std::vector<int> &levels);
// The grids chosen by --time, --var and --level together.
struct Selection {
    std::vector<int> steps, vars, levels;
};
// Chooses all three and notes the variables without the chosen levels; false
// after a bad selection's error line.
bool select_grids(const std::string &path, const qgdstruct &r, const std::string &time,
                  const std::string &var, const std::string &level, Selection &out);
// Opens `path` (forwarding the header reader's messages), checks that its grids
// can be read and chooses them: kOk, or the exit status after the error line.
int open_selection(const std::string &path, const std::string &time, const std::string &var,
                   const std::string &level, GridFile &file, Selection &out);
// Whether variable `var` has any of `levels` (vertical levels from 0; an empty
// list holds every level).
bool has_chosen_level(const qgdstruct &r, int var, const std::vector<int> &levels);
// Whether vertical level `level` (from 0) is among `levels`; an empty list holds every level.
bool chosen(const std::vector<int> &levels, int level);

// ---- region.cpp ------------------------------------------------------------------

// The help of --box, --rows and --cols.
extern const char kBoxHelp[];
extern const char kRowsHelp[];
extern const char kColsHelp[];
struct Window;
// The rows and columns that --box (WEST,EAST,SOUTH,NORTH) or --rows/--cols
// choose; every point when all three are empty. False after an error line
// naming the option and what is allowed.
bool select_window(const std::string &path, const qgdstruct &r, const std::string &box,
                   const std::string &rows, const std::string &cols, Window &w);
// Sets the argument named `key` (a key of the library's projection table) of
// the record's projection; false, the record untouched, when it has none.
bool set_proj_arg(qgdstruct &r, const char *key, float value);
// Narrows `out` to the window: its rows and columns, and the projection's
// arguments moved so that every point kept stays where it was. False after an
// error line when fewer than 2 rows or columns remain.
bool narrow_to_window(const std::string &path, const Window &w, qgdstruct &out);

// ---- coordinates.cpp -----------------------------------------------------------

struct Coordinates {
    std::string y_name, x_name;  // "latitude" and "longitude", or "y" and "x"
    std::vector<double> y, x;    // of every point of a level, row by row
    std::string level_name, level_units;  // "pressure", "hPa"
    // The 1-D grid axes, one value per row and per column, with the names
    // and units the description gives them ("latitude", "degrees_north").
    std::vector<double> rows, columns;
    std::string row_name, row_units, column_name, column_units;
    bool latlon_2d = false;  // the axes are not latitude and longitude, which vary per point
    std::vector<std::vector<double>> levels;  // per variable, the value of each level
    std::string why;  // why there are none
};
// The coordinates of every point and level, from the CF description; false
// with `why` when the record has none the description can give.
bool compute_coordinates(const qgdstruct &r, Coordinates &c);
// The column that names the vertical coordinate with its units
// ("pressure_hPa"), or "" without coordinates.
std::string level_column(const Coordinates &c);
// Level `level` (0-based) of variable `var` on that coordinate ("850"), or "".
std::string level_value(const Coordinates &c, int var, int level);

// ---- progress.cpp ------------------------------------------------------------

// A bar on standard error, drawn only when it is a terminal and the work is
// large enough to be worth watching (or `always`). It fits the terminal's
// width, follows resizes, and shows the rate and the time left, both from the
// last few seconds (RecentRate).
class Progress {
public:
    Progress(const std::string &label, std::int64_t steps, std::int64_t bytes, bool always = false);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();
    void advance();

private:
    void draw(bool force);
    std::string label_;
    std::int64_t steps_ = 0, done_ = 0, bytes_ = 0;
    double last_ = -1;
    RecentRate rate_;
    int width_ = 0;
    bool on_ = false;
};
// Whether --progress asked for a bar on any terminal.
bool progress_always();
void set_progress_always(bool on);

// ---- output_file.cpp -----------------------------------------------------------

// The file that writing to `path` must replace: symbolic links are followed to
// their last target, which need not exist yet. False with `why` (without the
// path) when a name on the way stands for an open descriptor (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) or the links cannot be followed.
bool output_target(const std::string &path, std::string &target, std::string &why);

// A file written under a temporary name beside its target (output_target())
// and renamed over the target only when commit() is called, so that a failure
// or a signal (SIGINT, SIGTERM, SIGHUP) leaves an earlier file untouched and a
// link as OUT still a link. Every command that writes a file goes through it.
class OutputFile {
public:
    explicit OutputFile(std::string final_path);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();  // removes the temporary file unless committed
    // Picks and creates the temporary file; on failure an error line and false.
    bool prepare();
    const std::string &temp_path() const { return temp_; }
    const std::string &final_path() const { return final_; }
    // The file replaced: final_path() with its links followed.
    const std::string &target_path() const { return target_; }
    // Drops the cached pages of the file to be replaced, for a writer that
    // reads nothing of it: the memory they held then takes the new file's
    // pages, where memory not touched for a while can cost several times
    // the writing (a virtual machine whose host reclaims free memory).
    void release_replaced() const;
    // Flushes the written file to disk (unless the writer has) and renames it
    // into place.
    bool commit(bool synced = false);

private:
    std::string final_, target_, temp_;
    int slot_ = -1;  // where the signal handler finds temp_
    bool committed_ = false;
};
// Flushes the file at `path` to disk, for files written by other libraries.
bool sync_path(const std::string &path, std::string &why);

// The cached pages of a file written or read once, passed through in order:
// every so many bytes those already on disk are dropped (and the newer ones
// sent on their way), so that the file keeps reusing a little memory instead
// of filling the cache with fresh pages, which on some virtual machines cost
// far more than the copy; and a read after drop_all() comes from the disk.
// The dropping during passed() runs in a thread of its own, beside the
// caller's copying; drop_all() and the destructor wait for it.
class PageRelease {
public:
    explicit PageRelease(int fd);
    PageRelease(const PageRelease &) = delete;
    PageRelease &operator=(const PageRelease &) = delete;
    ~PageRelease();
    void passed(std::int64_t bytes);  // `bytes` more written or read
    void drop_all();

private:
    struct Worker;
    int fd_;
    std::int64_t since_ = 0;
    std::unique_ptr<Worker> worker_;  // started at the first drop
    bool alone_ = false;              // no thread could be started
};

// ---- grid_writer.cpp -----------------------------------------------------------

// The rows and columns of every plane that a copy keeps: rows row0 ..
// row0+rows-1 and the columns listed, in their order (a box across the
// dateline takes the last columns first). rows 0 keeps the whole plane.
struct Window {
    int row0 = 0, rows = 0;
    std::vector<int> cols;
    bool whole(const qgdstruct &r) const;
};

// One grid of OUT: grid (t, v) of an open file, from its level `low` on.
struct GridPiece {
    GridFile *from = nullptr;
    int t = 0, v = 0, low = 0;
};

// For the help of every command that writes grids.
extern const char kWrittenSafely[];   // how OUT is written
extern const char kFirstFileBytes[];  // OUT's bytes per point, and the codes copied

// Resets the fields of `out` (a copy of an input's description) that say
// where a file stands, for a new tagged file in `bytes_per_point`.
void describe_copy(qgdstruct &out, int bytes_per_point);

// Writes the tagged file described by `out` (counts, names, dates, levels and
// grid as OUT is to have them) from pieces[t * NumVars + v]. Where a piece is
// stored in the bytes per point of OUT its codes and scales are copied, so
// its values stay bit-identical; otherwise it is quantised anew and the
// difference measured. The file is made as an OutputFile, synced, read back
// and renamed; the value ranges of `out` become those of the values written.
// kOk, or kFailed after the error line; `source` names the input in messages.
class GridWriter {
public:
    void set_window(const Window &w) { window_ = w; }
    void set_label(const std::string &label) { label_ = label; }
    int write(const std::string &out_path, qgdstruct &out, const std::vector<GridPiece> &pieces,
              const std::string &source);
    bool exact() const { return exact_; }  // every grid's codes were copied
    // The largest difference of the grids quantised anew, and where.
    const Difference &difference() const { return d_; }
    // "2 bytes per point; largest difference 0 (stored codes copied)", for
    // the report line of the file just written as `out`.
    std::string outcome(const qgdstruct &out) const;

private:
    bool write_all(const std::string &out_path, qgdstruct &out, const std::vector<GridPiece> &pieces,
                   Progress &bar);
    bool read_back(const std::string &out_path, const std::string &path, const qgdstruct &expect,
                   Progress &bar);
    Window window_;
    std::string label_;
    bool exact_ = true;
    std::vector<std::uint64_t> written_;  // one hash per grid of OUT
    Difference d_;
};

// ---- subset.cpp ----------------------------------------------------------------

// The options that choose the grids a command writes: --time, --var, --level
// and the region, defined once for every such command.
struct GridChoice {
    std::string time, var, level, box, rows, cols;
    bool any() const;     // any of them given
    bool region() const;  // --box, --rows or --cols given
};
// Declares them on `c` into `into`; `var_extra` ends the help of --var.
void choice_options(Command &c, GridChoice &into, const std::string &var_extra = "");
// Declares them as refused by `c`, saying `why`.
void refuse_choice(Command &c, GridChoice &into, const std::string &why);
// What a choice keeps of a file: its steps and variables in order, for each
// variable kept its first level kept (from its own lowest) and how many, and
// the window of rows and columns.
struct Subset {
    std::vector<int> steps, vars, low, count;
    Window window;
    // "2 of 8 steps, 1 of 5 variables, rows 3-9 and 7 columns; " for a report
    // line, or "" when everything is kept.
    std::string summary(const qgdstruct &in, const qgdstruct &out, const GridChoice &choice) const;
};
// Parses `choice` against `r`, named `path` in messages; --level keeps one run
// of levels (`command` names who keeps it). False after the error line.
bool choose_subset(const std::string &path, const qgdstruct &r, const GridChoice &choice,
                   const std::string &command, Subset &s);
// `in` narrowed to the subset, as a new tagged file in `bytes_per_point`
// (describe_copy) on the window's sub-grid; false after the error line.
bool describe_subset(const std::string &path, const qgdstruct &in, const Subset &s,
                     int bytes_per_point, qgdstruct &out);
// Both for `joined`, the files `in` described as one (their steps in turn, or
// their variables side by side), named "a.qgd + b.qgd" in messages; OUT in
// the first file's bytes per point. kOk, or the exit status after the error line.
int choose_from_joined(const std::vector<GridFile> &in, const qgdstruct &joined,
                       const GridChoice &choice, const std::string &command, Subset &s,
                       Record &out);

// ---- module_loader.cpp ---------------------------------------------------------

// A module the command needs cannot be loaded; the text is the one error line.
// The command ends with kFailed, its outputs under way removed.
struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- child_run.cpp -------------------------------------------------------------

// Runs `work` in a child process and gives back the text it returned. When the
// child dies instead (a crash inside another library), false with `crash`
// saying how; nothing of the child's state reaches this process.
bool run_in_child(const std::function<std::string()> &work, std::string &result,
                  std::string &crash);

// ---- info_json.cpp -----------------------------------------------------------

// The description of an opened file as one JSON text (an object).
std::string info_json(const GridFile &file, bool valid, const std::vector<std::string> &problems,
                      const std::vector<std::string> &notes);
// `s` as a JSON string, quoted and escaped (raw bytes from a file included).
std::string json_text(const std::string &s);
// The JSON object for a file that could not be opened.
std::string info_json_error(const std::string &path, const std::string &why);

// ---- one file per subcommand ------------------------------------------------

Command info_command();
Command verify_command();
Command dump_command();
Command stats_command();
Command diff_command();
Command convert_command();
Command cat_command();
Command merge_command();
Command split_command();
Command edit_command();
Command series_command();
Command repair_command();
Command demo_command();

// ---- shared by info and verify -----------------------------------------------

// Lines of `from` that are not in `known` (the header reader validates too,
// so its copies of the validation messages are dropped).
std::vector<std::string> without(const std::vector<std::string> &from,
                                 const std::vector<std::string> &known);

}  // namespace atmora_cli
