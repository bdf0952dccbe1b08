// atmora convert: rewrite any readable file as a tagged file.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "convert_netcdf.h"

namespace atmora_cli {

namespace {

struct ConvertOptions {
    std::string in, out;
    int bytes = 0;   // 0: keep the input's
    std::string to;  // netCDF exchange: output format, deflate level, variables
    int deflate = 1;
    std::vector<std::string> vars;
};

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The input's description as a new tagged file in `bytes` per point. The value
// ranges start empty so that they are those of the values actually written.
void describe_output(const qgdstruct &in, int bytes, qgdstruct &out) {
    std::memcpy(&out, &in, sizeof out);
    out.FileFormat = 0;
    std::memset(out.FileVersion, 0, sizeof out.FileVersion);
    std::strcpy(out.FileVersion, "4.3");
    out.FileHandle = -1;
    out.AccessMode = 0;
    out.FilePos = 0;
    out.GridAreaStart = 0;
    out.StepBytes = 0;
    std::memset(out.GridBytes, 0, sizeof out.GridBytes);
    out.CompressMode = bytes;
    for (int i = 0; i < MAXVARS; ++i) {
        out.MinVal[i] = 1.0e35f;
        out.MaxVal[i] = -1.0e35f;
    }
}

struct Difference {
    double largest = 0;
    int time = -1, var = -1, level = -1;
    long long missing_changed = 0;
};

void compare(const qgdstruct &r, int t, int v, const float *a, const float *b, Difference &d) {
    const std::int64_t n = grid_points(r, v), plane = static_cast<std::int64_t>(r.Nr) * r.Nc;
    for (std::int64_t p = 0; p < n; ++p) {
        const bool ma = is_missing(a[p]) || std::isnan(a[p]);
        const bool mb = is_missing(b[p]) || std::isnan(b[p]);
        if (ma || mb) {
            if (ma != mb) ++d.missing_changed;
            continue;
        }
        const double diff = std::fabs(static_cast<double>(a[p]) - static_cast<double>(b[p]));
        if (diff > d.largest || d.time < 0) {
            d.largest = diff;
            d.time = t;
            d.var = v;
            d.level = static_cast<int>(p / plane);
        }
    }
}

class Converter {
public:
    explicit Converter(const ConvertOptions &opt) : opt_(opt) {}
    int run();

private:
    bool write_all(GridFile &in, qgdstruct &out, Progress &bar);
    bool compare_all(GridFile &in, Progress &bar, Difference &d);
    bool read(GridFile &f, int t, int v, float *buf);
    void fail(const std::string &text) { error_line(text); }

    const ConvertOptions &opt_;
    std::vector<float> a_, b_;
};

bool Converter::read(GridFile &f, int t, int v, float *buf) {
    int ok = 0;
    const std::vector<std::string> m = capture([&] { ok = qgdReadGrid(f.rec.get(), t, v, buf); });
    forward(f.path, m);
    if (!ok)
        fail(format("%s: cannot read step %d variable %d %s", f.path.c_str(), t + 1, v + 1,
                    var_name(*f.rec, v).c_str()));
    return ok == 1;
}

bool Converter::write_all(GridFile &in, qgdstruct &out, Progress &bar) {
    const qgdstruct &r = *in.rec;
    for (int t = 0; t < r.NumTimes; ++t) {
        for (int v = 0; v < r.NumVars; ++v) {
            a_.resize(static_cast<std::size_t>(grid_points(r, v)));
            if (!read(in, t, v, a_.data())) return false;
            int ok = 0;
            forward(opt_.out, capture([&] { ok = qgdWriteGrid(&out, t, v, a_.data()); }));
            if (!ok) {
                fail(
                    format("%s: cannot write step %d variable %d", opt_.out.c_str(), t + 1, v + 1));
                return false;
            }
            bar.advance();
        }
    }
    return true;
}

bool Converter::compare_all(GridFile &in, Progress &bar, Difference &d) {
    GridFile out;
    if (!open_and_forward(opt_.out, out)) return false;
    const qgdstruct &r = *in.rec;
    for (int t = 0; t < r.NumTimes; ++t) {
        for (int v = 0; v < r.NumVars; ++v) {
            a_.resize(static_cast<std::size_t>(grid_points(r, v)));
            b_.resize(a_.size());
            if (!read(in, t, v, a_.data()) || !read(out, t, v, b_.data())) return false;
            compare(r, t, v, a_.data(), b_.data(), d);
            bar.advance();
        }
    }
    return true;
}

int Converter::run() {
    GridFile in;
    std::string why;
    if (!open_grid_file(opt_.in, in, why)) {
        fail(opt_.in + ": " + why);
        return kFailed;
    }
    const qgdstruct &r = *in.rec;
    const std::string limits = outside_limits(r);
    if (!limits.empty()) {
        fail(opt_.in + ": grids cannot be read: " + limits);
        return kFailed;
    }
    if (same_file(opt_.in, opt_.out)) {
        fail(opt_.out + ": is the input file; choose another output");
        return kUsage;
    }
    Record out = new_record();
    if (!out) return kFailed;
    describe_output(r, opt_.bytes ? opt_.bytes : r.CompressMode, *out);

    // A description the writer would refuse is reported before OUT is touched.
    int valid = 0;
    const std::vector<std::string> problems = capture([&] { valid = qgdVerifyStruct(out.get()); });
    forward(opt_.in, without(in.open_messages, problems));
    if (!valid) {
        forward(opt_.in, problems);
        fail(format("%s: the description is not valid for a tagged file (%s)", opt_.in.c_str(),
                    problems.empty() ? "no detail" : problems.front().c_str()));
        return kFailed;
    }
    int created = 0;
    forward(opt_.out, capture([&] { created = qgdCreateFile(opt_.out.c_str(), out.get()); }));
    if (!created) {
        if (out->AccessMode) capture([&] { qgdCloseFile(out.get()); });
        fail(opt_.out + ": cannot create the file");
        return kFailed;
    }
    const long long grids = static_cast<long long>(r.NumTimes) * r.NumVars;
    Difference d;
    bool ok;
    {
        Progress bar("convert " + opt_.in, 2 * grids, grid_area_bytes(r));
        ok = write_all(in, *out, bar);
        int closed = 0;
        forward(opt_.out, capture([&] { closed = qgdCloseFile(out.get()); }));
        if (ok && !closed) fail(opt_.out + ": cannot finish the header");
        ok = ok && closed && compare_all(in, bar, d);
    }
    if (!ok) {
        unlink(opt_.out.c_str());  // a half-written file would pass for a good one
        return kFailed;
    }
    std::string where;
    if (d.largest > 0)
        where = format(" (step %d, variable %s, level %d)", d.time + 1, var_name(r, d.var).c_str(),
                       d.level + 1);
    std::fprintf(
        data(), "%s: %lld grids from %s (%s), %d byte%s per point; largest difference %s%s",
        opt_.out.c_str(), grids, opt_.in.c_str(), format_name(r).c_str(), out->CompressMode,
        out->CompressMode == 1 ? "" : "s", format("%g", d.largest).c_str(), where.c_str());
    if (d.missing_changed)
        std::fprintf(data(), "; %lld points changed between missing and present",
                     d.missing_changed);
    std::fprintf(data(), "\n");
    std::fflush(data());
    return kOk;
}

int run_convert(const ConvertOptions &opt) {
    const NetcdfRequest nc{opt.in, opt.out, opt.to, opt.deflate, opt.bytes, opt.vars};
    if (is_netcdf_request(nc)) return convert_netcdf(nc);
    return Converter(opt).run();
}

}  // namespace

void add_convert(CLI::App &app, std::function<int()> &action) {
    auto [cmd, opt] = add_command<ConvertOptions>(
        app, action, "convert",
        "Rewrite any readable grid file, legacy ones included, as a tagged file with the same "
        "description, then read both back and report the largest difference between their "
        "values (a point missing in both counts as equal). The value ranges in OUT are those of "
        "the values written.",
        run_convert);
    cmd.add_option("IN", opt.in, "Grid file to read, tagged or legacy, or a CF netCDF file")
        ->required();
    cmd.add_option("OUT", opt.out,
                   "Tagged file, or netCDF file (see --to), to write (replaced when it exists)")
        ->required();
    cmd.add_option("--bytes", opt.bytes,
                   "Bytes per stored point: 1 or 2 (quantised) or 4 (floats as they are); "
                   "default: as in IN")
        ->check(CLI::IsMember({1, 2, 4}));
    cmd.add_option("--to", opt.to,
                   "Output format: qgd, or netcdf (netCDF-4/CF-1.8); default: netcdf when OUT "
                   "ends in .nc, else qgd. A netCDF IN is converted to a grid file")
        ->check(CLI::IsMember({"qgd", "netcdf"}));
    cmd.add_option("--deflate", opt.deflate, "netCDF output: deflate level 0..9 (default 1)")
        ->check(CLI::Range(0, 9));
    cmd.add_option("--var", opt.vars,
                   "netCDF input: the variables to convert, comma-separated (default: all)")
        ->delimiter(',');
}

}  // namespace atmora_cli
