// Opening files through the library, and small facts about an open record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "cli.h"

namespace atmora_cli {

// A Record comes from qgdNewStruct, so it goes back through the library's own qgdFreeStruct and
// not through delete.
void RecordDeleter::operator()(qgdstruct *r) const {
    qgdFreeStruct(r);
}

// The error is already printed when the returned Record is empty, but the caller must still test
// it before use.
Record new_record() {
    Record r(qgdNewStruct());
    if (!r) error_line("out of memory");
    return r;
}

GridFile::~GridFile() {
    // A nonzero AccessMode marks a file still open in the record. Closing happens in the
    // destructor body because members are destroyed after it, and rec must still exist for the
    // call. Messages from the close are captured and dropped.
    if (rec && rec->AccessMode != 0) capture([this] { qgdCloseFile(rec.get()); });
}

namespace {

// A failed open may leave its descriptor open in the record; close it only
// when it is still the descriptor of this very file.
void release_descriptor(qgdstruct &r, const struct stat &st) {
    const int fd = r.FileHandle;
    struct stat now;
    // Descriptors 0 to 2 are left alone. F_GETFD fails on a number already closed, and the device
    // and inode comparison catches a number since reused for another file.
    if (fd > 2 && fcntl(fd, F_GETFD) != -1 && fstat(fd, &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        close(fd);
    // With the handle and mode reset, ~GridFile does not close the file a second time.
    r.FileHandle = -1;
    r.AccessMode = 0;
}

std::string field_text(const char *field, std::size_t width) {
    // A name that fills the whole field has no terminating NUL, hence strnlen. Trailing blanks are
    // padding: "T   " becomes "T".
    std::string s(field, strnlen(field, width));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

// Only a probe: the descriptor is closed again before returning, and open_grid_file lets the
// library open the path afresh.
bool readable_input(const std::string &path, std::string &why) {
    // Not blocking on a pipe that has no writer yet: it is refused either way.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = format("cannot open: %s", std::strerror(errno));
        return false;
    }
    // The header says where the grids lie, and the readers seek there.
    const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    close(fd);
    if (!seekable) {
        why = "a pipe or a terminal cannot be read: grid files need a seekable file (save the "
              "data to a file first)";
        return false;
    }
    return true;
}

// Every false return leaves a reason in `why`. The cheap checks come first, so the library sees
// only a path that exists, is no directory and can seek. `st` is kept to recognise the file's
// descriptor should the library's open fail.
bool open_grid_file(const std::string &path, GridFile &file, std::string &why) {
    file.path = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = format("cannot open: %s", std::strerror(errno));
        return false;
    }
    // Opening a directory read-only succeeds on POSIX systems, so it is refused here with the
    // message that EISDIR gives.
    if (S_ISDIR(st.st_mode)) {
        why = format("cannot open: %s", std::strerror(EISDIR));
        return false;
    }
    if (!readable_input(path, why)) return false;
    file.rec = new_record();
    if (!file.rec) {
        why = "out of memory";
        file.out_of_memory = true;
        return false;
    }
    qgdstruct *opened = nullptr;
    int err = 0;
    file.open_messages = capture([&] {
        // errno is cleared so that an old value is not taken for the cause, and saved inside the
        // lambda before later calls can change it.
        errno = 0;
        opened = qgdOpenFile(path.c_str(), file.rec.get());
        err = errno;
    });
    if (!opened) {
        release_descriptor(*file.rec, st);
        // Running out of memory says nothing about the file, so it is told apart from a bad header
        // and flagged for the caller.
        file.out_of_memory = short_of_memory(err, file.open_messages);
        if (file.out_of_memory)
            why = "out of memory reading the header" +
                  (file.open_messages.empty() ? "" : ": " + file.open_messages.back());
        else if (file.open_messages.empty())
            why = "not a grid file (no tagged or legacy header)";
        else
            why = "unreadable header: " + file.open_messages.back();
        return false;
    }
    return true;
}

bool open_and_forward(const std::string &path, GridFile &file) {
    std::string why;
    if (!open_grid_file(path, file, why)) {
        error_line(path + ": " + why);
        return false;
    }
    // On success the messages are warnings still worth showing; on failure the last of them is
    // already part of `why`.
    forward(path, file.open_messages);
    return true;
}

// An empty text from outside_limits means the record passed.
bool grids_readable(const std::string &path, const qgdstruct &r) {
    const std::string limits = outside_limits(r);
    if (limits.empty()) return true;
    error_line(path + ": grids cannot be read: " + limits);
    return false;
}

// The tool reads only files whose record is valid to write: every command's
// level labels and buffers rely on those bounds (a negative lowest level
// would index the vertical arguments from before their start).
std::string outside_limits(const qgdstruct &r) {
    char reason[160];
    if (qgdCheckLimits(&r, QGD_LIMITS_VALID, reason, sizeof reason)) return {};
    return reason;
}

std::string format_name(const qgdstruct &r) {
    if (r.FileFormat != QGD_FORMAT_TAGGED) return format("cgrid 0x%08X", static_cast<unsigned>(r.FileFormat));
    // A tagged file with a blank version field is shown as "qgd 4.0/4.1".
    const std::string version = field_text(r.FileVersion, sizeof r.FileVersion);
    return "qgd " + (version.empty() ? std::string("4.0/4.1") : version);
}

std::string var_name(const qgdstruct &r, int var) {
    return field_text(r.VarName[var], sizeof r.VarName[var]);
}

std::string var_units(const qgdstruct &r, int var) {
    return field_text(r.Units[var], sizeof r.Units[var]);
}

std::int64_t grid_points(const qgdstruct &r, int var) {
    // The cast comes first so that the whole product is 64-bit: 2000 x 2000 x 600 is
    // 2,400,000,000, more than a 32-bit int holds.
    return static_cast<std::int64_t>(r.Nr) * r.Nc * r.Nl[var];
}

std::int64_t grid_area_bytes(const qgdstruct &r) {
    return static_cast<std::int64_t>(r.NumTimes) * r.StepBytes;
}

// Device and inode are compared, not spelling, so links to one file match. If either path cannot
// be examined the answer is false; an output that does not exist yet thus matches no input.
bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::int64_t file_size(const std::string &path) {
    struct stat st;
    // -1 marks failure, since 0 is the size of an empty file.
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

AreaState area_state(const GridFile &f) {
    const qgdstruct &r = *f.rec;
    AreaState a;
    qgdextent e;
    a.findings = capture([&] { qgdCheckFile(&r, &e); });
    a.file_bytes = e.file_bytes;
    a.want = e.area_bytes;
    // Clamped at 0 for a file that ends inside its header: with the area at byte 1000, 800 file
    // bytes give 0 and 5000 give 4000.
    a.have = e.file_bytes > e.area_start ? e.file_bytes - e.area_start : 0;
    a.extra = e.extra;
    a.grids = e.grids;
    a.whole = e.whole_grids;
    a.second_file = e.second_file != 0;
    a.no_vars = r.NumVars == 0;
    a.no_steps = r.NumTimes == 0;
    return a;
}

std::string AreaState::text() const {
    if (extra > 0)
        return format("complete, %lld bytes after it", static_cast<long long>(extra)) +
               (second_file ? ", a second file" : "");
    // Tested before have == 0, so a header that calls for no grid bytes reads as complete and not
    // absent.
    if (have >= want) return "complete";
    if (have == 0)
        return format("absent: the file ends at byte %lld, before the grid area; 0 of %lld grids",
                      static_cast<long long>(file_bytes), grids);
    // With 4000 bytes wanted and 3000 there, this reports 1000 bytes missing.
    return format("%lld bytes missing; %lld of %lld grids whole",
                  static_cast<long long>(want - have), whole, grids);
}

std::vector<std::string> coordinate_differences(const qgdstruct &a, const qgdstruct &b) {
    std::vector<std::string> d;
    auto field = [&d](const std::string &name, const std::string &x, const std::string &y) {
        if (x != y) d.push_back(name + ": " + x + " | " + y);
    };
    // Values are compared as printed, to nine significant digits: 1 and 1.0000000001 count as
    // equal.
    auto num = [](double x) { return format("%.9g", x); };
    field("vertical system", std::to_string(a.VerticalSystem), std::to_string(b.VerticalSystem));
    for (int k = 0; k < MAXVERTARGS; ++k)
        field(format("vertical argument %d", k + 1), num(a.VertArgs[k]), num(b.VertArgs[k]));
    field("projection", std::to_string(a.Projection), std::to_string(b.Projection));
    for (int k = 0; k < MAXPROJARGS; ++k)
        field(format("projection argument %d", k + 1), num(a.ProjArgs[k]), num(b.ProjArgs[k]));
    return d;
}

// Sizes come first, then only the first coordinate difference; an empty result means the grids
// match.
std::string grid_mismatch(const qgdstruct &a, const qgdstruct &b) {
    if (a.Nr != b.Nr || a.Nc != b.Nc)
        return format("grid: %d x %d | %d x %d points", a.Nr, a.Nc, b.Nr, b.Nc);
    const std::vector<std::string> d = coordinate_differences(a, b);
    return d.empty() ? std::string() : d.front();
}

std::string variable_mismatch(const qgdstruct &a, const qgdstruct &b) {
    auto names = [](const qgdstruct &r) {
        std::string s;
        for (int v = 0; v < r.NumVars; ++v) s += (v ? "," : "") + var_name(r, v);
        return s;
    };
    // Order counts: "T,U" against "U,T" is a mismatch.
    if (names(a) != names(b)) return "variables: " + names(a) + " | " + names(b);
    for (int v = 0; v < a.NumVars; ++v) {
        const std::string at = "variable " + var_name(a, v) + " ";
        if (var_units(a, v) != var_units(b, v))
            return at + "units: " + var_units(a, v) + " | " + var_units(b, v);
        // LowLev counts from 0 and is printed from 1, so ten levels with LowLev 0 read "10 from
        // 1".
        if (a.Nl[v] != b.Nl[v] || a.LowLev[v] != b.LowLev[v])
            return at + format("levels: %d from %d | %d from %d", a.Nl[v], a.LowLev[v] + 1,
                               b.Nl[v], b.LowLev[v] + 1);
    }
    return {};
}

bool open_inputs(const std::vector<std::string> &paths, const std::string &out,
                 std::vector<GridFile> &files) {
    files.clear();
    // Room for every path up front means emplace_back never moves the files, so pointers to them
    // stay good while the list is filled.
    files.reserve(paths.size());
    for (const std::string &path : paths) {
        // Checked before each input is opened, so that the output cannot replace a file being
        // read.
        if (same_file(path, out)) {
            error_line(out + ": is an input file; choose another output");
            return false;
        }
        files.emplace_back();
        // The order matters: rec may be empty after a failed open, and the short circuit keeps it
        // from being dereferenced.
        if (!open_and_forward(path, files.back()) || !grids_readable(path, *files.back().rec))
            return false;
    }
    return true;
}

// Missing bytes are left to text(). No steps and 12 extra bytes give "no time steps in the header;
// 12 bytes after the grid area (the header is damaged)".
std::string AreaState::damage() const {
    std::vector<std::string> parts;
    if (no_vars) parts.push_back("no variables in the header");
    if (no_steps) parts.push_back("no time steps in the header");
    if (extra > 0) {
        std::string s = format("%lld bytes after the grid area", static_cast<long long>(extra));
        if (second_file)
            s += ": a second file follows (join files with atmora cat)";
        else if (no_vars || no_steps)
            s += " (the header is damaged)";
        else
            s += " (a damaged header, or bytes appended)";
        parts.push_back(s);
    }
    std::string all;
    for (const std::string &p : parts) all += (all.empty() ? "" : "; ") + p;
    return all;
}

std::string float_text(float f) {
    char buf[48];
    // Without a precision, to_chars gives the shortest text that reads back as the same float,
    // such as 0.1, whatever the locale. It writes no NUL, so res.ptr sets the length.
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, res.ptr);
}

// Either sign is enough, errno or the wording of a library message, as errno may not survive until
// the call returns.
bool short_of_memory(int err, const std::vector<std::string> &messages) {
    if (err == ENOMEM) return true;
    for (const std::string &m : messages)
        if (m.find(": out of memory") != std::string::npos) return true;
    return false;
}

// `err` is the errno saved right after the read. Steps and variables count from 0 here and from 1
// in the message.
std::string read_failure(const std::string &path, const qgdstruct &r, int t, int v, int err) {
    // Not a fault of the file: saying "cannot read" would send the user to it.
    if (err == ENOMEM)
        return format("%s: out of memory reading step %d variable %d %s", path.c_str(), t + 1,
                      v + 1, var_name(r, v).c_str());
    return format("%s: cannot read step %d variable %d %s%s", path.c_str(), t + 1, v + 1,
                  var_name(r, v).c_str(), system_reason(err).c_str());
}

}  // namespace atmora_cli
