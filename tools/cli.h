// Shared pieces of the atmora command-line tool.
//
// Output channels: the library prints its messages with printf on standard
// output, so the tool points descriptor 1 at standard error for the whole run
// and writes its own results through data(), a stream on a saved duplicate of
// the original standard output. Library calls whose messages the tool wants
// to show in its own words run under capture().
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qgd.h"

namespace CLI {
class App;
}

namespace atmora_cli {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;  // a file failed, or the operation did not complete
constexpr int kUsage = 2;   // bad command line

// ---- console.cpp -------------------------------------------------------------

// Sets up the channels; call once before anything prints.
void init_console();
// The tool's own results (the original standard output).
FILE *data();
// Runs f with the library's standard output captured; returns its lines.
std::vector<std::string> capture(const std::function<void()> &f);
// One line on standard error: "atmora: <text>".
void error_line(const std::string &text);
// Library messages about `path`, shown on standard error as "<path>: <line>".
void forward(const std::string &path, const std::vector<std::string> &lines);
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

    GridFile() = default;
    GridFile(GridFile &&) = default;
    GridFile &operator=(GridFile &&) = default;
    ~GridFile();
};

// Opens `path`; on failure fills `why` with a one-line reason (without the path).
bool open_grid_file(const std::string &path, GridFile &file, std::string &why);
// Opens `path` and forwards what the header reader printed; on failure prints
// the error line "<path>: <reason>" instead and returns false.
bool open_and_forward(const std::string &path, GridFile &file);
// Empty when every count, size and mode lies inside the record's limits, so
// that every grid can be sized and read; otherwise the first offending field.
std::string outside_limits(const qgdstruct &r);
// "qgd 4.3" or "cgrid 0x80808082".
std::string format_name(const qgdstruct &r);
// A variable's name without the blank padding of legacy files.
std::string var_name(const qgdstruct &r, int var);
std::string var_units(const qgdstruct &r, int var);
// Points of one grid of `var`.
std::int64_t grid_points(const qgdstruct &r, int var);
// Bytes the grid area should hold.
std::int64_t grid_area_bytes(const qgdstruct &r);
// Size of the file at `path`, or -1.
std::int64_t file_size(const std::string &path);
// The shortest text that reads back as the same float.
std::string float_text(float f);
// A value the library treats as missing.
inline bool is_missing(float f) {
    return f >= MISSING;
}
// HHMMSS as "H:MM:SS".
std::string time_text(int hhmmss);
// "2024-01-01" from a YYDDD code, or "" when the code is no real date.
std::string iso_date(int yyddd);

// ---- progress.cpp ------------------------------------------------------------

// A bar on standard error, drawn only when it is a terminal and the work is
// large enough to be worth watching.
class Progress {
public:
    Progress(const std::string &label, std::int64_t steps, std::int64_t bytes);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();
    void advance();

private:
    void draw();
    std::string label_;
    std::int64_t steps_ = 0, done_ = 0;
    int shown_ = -1;
    bool on_ = false;
};

// ---- main.cpp ----------------------------------------------------------------

// Adds the subcommand `name` to `app` and returns it, for the caller to
// declare its options on. When the command line chooses it, `action` becomes
// `run`, which then sees those options as parsed.
CLI::App &add_command(CLI::App &app, std::function<int()> &action, const std::string &name,
                      const std::string &about, std::function<int()> run);

// The same for a subcommand whose options are parsed into an Options object
// made here: returns the subcommand and that object, and `action` becomes
// run(options).
template <class Options>
std::pair<CLI::App &, Options &> add_command(CLI::App &app, std::function<int()> &action,
                                             const std::string &name, const std::string &about,
                                             int (*run)(const Options &)) {
    auto opt = std::make_shared<Options>();
    CLI::App &cmd = add_command(app, action, name, about, [opt, run] { return run(*opt); });
    return {cmd, *opt};
}

// ---- one file per subcommand ------------------------------------------------

void add_info(CLI::App &app, std::function<int()> &action);
void add_verify(CLI::App &app, std::function<int()> &action);
void add_dump(CLI::App &app, std::function<int()> &action);
void add_convert(CLI::App &app, std::function<int()> &action);
void add_demo(CLI::App &app, std::function<int()> &action);

// ---- info_json.cpp -----------------------------------------------------------

// The description of an opened file as one JSON text (an object).
std::string info_json(const GridFile &file, bool valid, const std::vector<std::string> &problems,
                      const std::vector<std::string> &notes);
// The JSON object for a file that could not be opened.
std::string info_json_error(const std::string &path, const std::string &why);

// ---- shared by info and verify -----------------------------------------------

// Lines of `from` that are not in `known` (the header reader validates too,
// so its copies of the validation messages are dropped).
std::vector<std::string> without(const std::vector<std::string> &from,
                                 const std::vector<std::string> &known);

}  // namespace atmora_cli
