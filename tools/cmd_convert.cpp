// atmora convert: rewrite any readable file, or a selection of it, as a tagged file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "convert_netcdf.h"
#include "grid_scan.h"

namespace atmora_cli {

namespace {

struct ConvertOptions {
    std::string in, out;
    int bytes = 0;  // 0: keep the input's
    std::string time, var, level;
    std::string to;  // netCDF exchange: output format and deflate level
    int deflate = 1;
} g_opt;

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The input's description, narrowed to the chosen steps and variables, as a
// new tagged file in `bytes` per point. The value ranges start empty so that
// they are those of the values actually written.
void describe_output(const qgdstruct &in, const std::vector<int> &steps,
                     const std::vector<int> &vars, const std::vector<int> &low,
                     const std::vector<int> &count, int bytes, qgdstruct &out) {
    std::memcpy(&out, &in, sizeof out);
    out.NumTimes = static_cast<int>(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        out.DateStamp[i] = in.DateStamp[steps[i]];
        out.TimeStamp[i] = in.TimeStamp[steps[i]];
        for (std::size_t k = 0; k < vars.size(); ++k) {
            out.QuarvoFile[i][k] = in.QuarvoFile[steps[i]][vars[k]];
            out.QuarvoGrid[i][k] = in.QuarvoGrid[steps[i]][vars[k]];
        }
    }
    out.NumVars = static_cast<int>(vars.size());
    for (std::size_t k = 0; k < vars.size(); ++k) {
        out.Nl[k] = count[k];
        out.LowLev[k] = in.LowLev[vars[k]] + low[k];
        std::memcpy(out.VarName[k], in.VarName[vars[k]], sizeof out.VarName[k]);
        std::memcpy(out.Units[k], in.Units[vars[k]], sizeof out.Units[k]);
    }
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

// One grid as stored: per-level scales and the codes.
struct Stored {
    std::vector<float> ga = std::vector<float>(MAXLEVELS), gb = std::vector<float>(MAXLEVELS);
    std::vector<unsigned char> codes;
    std::uint64_t hash(int levels, std::size_t code_bytes) const {
        std::uint64_t h = 0xcbf29ce484222325ull;
        h = hash_bytes(ga.data(), sizeof(float) * static_cast<std::size_t>(levels), h);
        h = hash_bytes(gb.data(), sizeof(float) * static_cast<std::size_t>(levels), h);
        return hash_bytes(codes.data(), code_bytes, h);
    }
};

class Converter {
public:
    explicit Converter(const ConvertOptions &opt, bool quiet = false) : opt_(opt), quiet_(quiet) {}
    int run();

private:
    bool write_all(GridFile &in, qgdstruct &out, Progress &bar);
    bool read_back(const std::string &path, const qgdstruct &expect, Progress &bar);
    bool read(GridFile &f, int t, int v, Stored &s);
    void widen(qgdstruct &out, int v, const float *values, std::int64_t n);
    void widen_from_codes(const qgdstruct &r, int nl, qgdstruct &out, int ov);
    bool choose_levels(const qgdstruct &r);

    const ConvertOptions &opt_;
    std::vector<int> steps_, vars_;
    std::vector<int> low_, count_;  // per variable kept: its first level kept and how many
    std::vector<float> a_, b_;
    Stored in_, out_;
    std::vector<std::uint64_t> written_;  // one hash per grid of OUT
    Difference d_;
    bool exact_ = false;
    bool quiet_ = false;  // no report line: the grids are a step of a larger conversion
};

bool Converter::read(GridFile &f, int t, int v, Stored &s) {
    s.codes.resize(static_cast<std::size_t>(grid_points(*f.rec, v) * f.rec->CompressMode));
    int ok = 0, err = 0;
    const std::vector<std::string> m = capture([&] {
        errno = 0;
        ok = qgdReadCompressedGrid(f.rec.get(), t, v, s.ga.data(), s.gb.data(), s.codes.data());
        err = errno;
    });
    forward(f.path, m);
    if (!ok) error_line(read_failure(f.path, *f.rec, t, v, err));
    return ok == 1;
}

void Converter::widen(qgdstruct &out, int v, const float *values, std::int64_t n) {
    float lo = out.MinVal[v], hi = out.MaxVal[v];
    for (std::int64_t p = 0; p < n; ++p) {
        if (!(values[p] < MISSING)) continue;
        lo = values[p] < lo ? values[p] : lo;
        hi = values[p] > hi ? values[p] : hi;
    }
    out.MinVal[v] = lo;
    out.MaxVal[v] = hi;
}

// The value range of a grid copied as stored, without decoding every point:
// a level's values follow its codes in order (either way round, by the sign
// of its scale), so its extremes are the values of its extreme codes, decoded
// by the library itself.
void Converter::widen_from_codes(const qgdstruct &r, int nl, qgdstruct &out, int ov) {
    const std::int64_t plane = static_cast<std::int64_t>(r.Nr) * r.Nc;
    if (r.CompressMode == 4) {
        widen(out, ov, reinterpret_cast<const float *>(in_.codes.data()), plane * nl);
        return;
    }
    for (int l = 0; l < nl; ++l) {
        unsigned char pair[4];
        bool any;
        if (r.CompressMode == 1) {
            std::uint8_t lo, hi;
            any = code_range(in_.codes.data() + plane * l, plane, lo, hi);
            pair[0] = lo;
            pair[1] = hi;
        } else {
            std::uint16_t lo, hi, both[2];
            const auto *c = reinterpret_cast<const std::uint16_t *>(in_.codes.data());
            any = code_range(c + plane * l, plane, lo, hi);
            both[0] = lo;
            both[1] = hi;
            std::memcpy(pair, both, sizeof both);
        }
        if (!any) continue;
        float values[2];
        qgdDecompressGrid(1, 2, 1, r.CompressMode, pair, &in_.ga[static_cast<std::size_t>(l)],
                          &in_.gb[static_cast<std::size_t>(l)], values);
        widen(out, ov, values, 2);
    }
}

// --level keeps one run of levels of each variable; a variable with fewer
// levels than the run's first is left out, as dump leaves it out.
bool Converter::choose_levels(const qgdstruct &r) {
    std::vector<int> levels;
    if (!select_levels(opt_.in, r, vars_, opt_.level, levels)) return false;
    if (!levels.empty() && levels.back() - levels.front() + 1 != static_cast<int>(levels.size())) {
        error_line(format("%s: --level %s: convert keeps one run of levels, such as 2-4",
                          opt_.in.c_str(), opt_.level.c_str()));
        return false;
    }
    note_skipped_levels(r, vars_, levels);
    std::vector<int> kept;
    for (int v : vars_) {
        const int first = levels.empty() ? 0 : levels.front();
        const int last = levels.empty() ? r.Nl[v] - 1 : std::min(levels.back(), r.Nl[v] - 1);
        if (first > last) continue;
        kept.push_back(v);
        low_.push_back(first);
        count_.push_back(last - first + 1);
    }
    vars_ = kept;
    if (vars_.empty()) {
        error_line(format("%s: --level %s: no variable chosen has these levels", opt_.in.c_str(),
                          opt_.level.c_str()));
        return false;
    }
    return true;
}

bool Converter::write_all(GridFile &in, qgdstruct &out, Progress &bar) {
    const qgdstruct &r = *in.rec;
    const std::int64_t plane = static_cast<std::int64_t>(r.Nr) * r.Nc;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        for (std::size_t k = 0; k < vars_.size(); ++k) {
            const int t = steps_[i], v = vars_[k], ot = static_cast<int>(i), ov = static_cast<int>(k);
            const int nl = count_[k];
            const std::int64_t n = plane * nl;
            if (!read(in, t, v, in_)) return false;
            if (nl != r.Nl[v]) {
                // The levels kept: a run of planes, each with its scale and offset.
                const std::size_t at = static_cast<std::size_t>(plane * low_[k] * r.CompressMode);
                std::memmove(in_.codes.data(), in_.codes.data() + at,
                             static_cast<std::size_t>(n * r.CompressMode));
                std::memmove(in_.ga.data(), in_.ga.data() + low_[k], sizeof(float) * nl);
                std::memmove(in_.gb.data(), in_.gb.data() + low_[k], sizeof(float) * nl);
            }
            // The same mode keeps the stored codes and their scales: a copy
            // that quantised again would lose precision for nothing.
            const Stored *stored = &in_;
            if (exact_) {
                widen_from_codes(r, nl, out, ov);
            } else {
                a_.resize(static_cast<std::size_t>(n));
                qgdDecompressGrid(r.Nr, r.Nc, nl, r.CompressMode, in_.codes.data(), in_.ga.data(),
                                  in_.gb.data(), a_.data());
                out_.codes.resize(static_cast<std::size_t>(n * out.CompressMode));
                float lo, hi;
                qgdCompressGrid(r.Nr, r.Nc, nl, out.CompressMode, a_.data(), out_.codes.data(),
                                out_.ga.data(), out_.gb.data(), &lo, &hi);
                if (lo < out.MinVal[ov]) out.MinVal[ov] = lo;
                if (hi > out.MaxVal[ov]) out.MaxVal[ov] = hi;
                b_.resize(a_.size());
                qgdDecompressGrid(r.Nr, r.Nc, nl, out.CompressMode, out_.codes.data(),
                                  out_.ga.data(), out_.gb.data(), b_.data());
                compare(ot, ov, nl, plane, a_.data(), b_.data(), d_);
                stored = &out_;
            }
            int ok = 0, err = 0;
            forward(opt_.out, capture([&] {
                        errno = 0;
                        ok = qgdWriteCompressedGrid(&out, ot, ov, stored->ga.data(),
                                                    stored->gb.data(), stored->codes.data());
                        err = errno;
                    }));
            if (!ok) {
                error_line(format("%s: cannot write step %d variable %d%s", opt_.out.c_str(),
                                  ot + 1, ov + 1, system_reason(err).c_str()));
                return false;
            }
            written_.push_back(
                stored->hash(nl, static_cast<std::size_t>(n * out.CompressMode)));
            bar.advance();
        }
    }
    return true;
}

// Proves that OUT on disk holds what was written, grid by grid.
bool Converter::read_back(const std::string &path, const qgdstruct &expect, Progress &bar) {
    GridFile f;
    std::string why;
    if (!open_grid_file(path, f, why)) {
        error_line(opt_.out + ": the written file does not open: " + why);
        return false;
    }
    f.path = opt_.out;
    const qgdstruct &r = *f.rec;
    if (r.NumTimes != expect.NumTimes || r.NumVars != expect.NumVars ||
        r.CompressMode != expect.CompressMode) {
        error_line(opt_.out + ": the written header does not read back as written");
        return false;
    }
    std::size_t g = 0;
    for (int t = 0; t < r.NumTimes; ++t) {
        for (int v = 0; v < r.NumVars; ++v, ++g) {
            if (!read(f, t, v, out_)) return false;
            const std::size_t bytes = static_cast<std::size_t>(grid_points(r, v) * r.CompressMode);
            if (out_.hash(r.Nl[v], bytes) != written_[g]) {
                error_line(format("%s: step %d variable %d reads back other than written",
                                  opt_.out.c_str(), t + 1, v + 1));
                return false;
            }
            bar.advance();
        }
    }
    return true;
}

int Converter::run() {
    GridFile in;
    std::string why;
    if (!open_grid_file(opt_.in, in, why)) {
        error_line(opt_.in + ": " + why);
        return kFailed;
    }
    const qgdstruct &r = *in.rec;
    if (!grids_readable(opt_.in, r)) return kFailed;
    if (!select_steps(opt_.in, r, opt_.time, steps_) || !select_vars(opt_.in, r, opt_.var, vars_) ||
        !choose_levels(r))
        return kUsage;
    if (same_file(opt_.in, opt_.out)) {
        error_line(opt_.out + ": is the input file; choose another output");
        return kUsage;
    }
    Record out = new_record();
    if (!out) return kFailed;
    describe_output(r, steps_, vars_, low_, count_, opt_.bytes ? opt_.bytes : r.CompressMode, *out);
    exact_ = out->CompressMode == r.CompressMode;

    // A description the writer would refuse is reported before OUT is touched.
    int valid = 0;
    const std::vector<std::string> problems = capture([&] { valid = qgdVerifyStruct(out.get()); });
    forward(opt_.in, without(in.open_messages, problems));
    if (!valid) {
        forward(opt_.in, problems);
        error_line(format("%s: the description is not valid for a tagged file (%s)",
                          opt_.in.c_str(), problems.empty() ? "no detail" : problems.front().c_str()));
        return kFailed;
    }
    // Written under another name: OUT stays as it was until the new file is whole.
    OutputFile file(opt_.out);
    if (!file.prepare()) return kFailed;
    int err = 0;
    const std::vector<std::string> create_messages = capture([&] {
        errno = 0;
        valid = qgdCreateFile(file.temp_path().c_str(), out.get());
        err = errno;
    });
    if (!valid) {
        if (out->AccessMode) capture([&] { qgdCloseFile(out.get()); });
        error_line(opt_.out + ": cannot create the file" +
                   (create_messages.empty() ? "" : " (" + create_messages.back() + ")") +
                   system_reason(err));
        return kFailed;
    }
    const long long grids = static_cast<long long>(out->NumTimes) * out->NumVars;
    bool ok;
    {
        std::int64_t bytes = 0;
        for (std::size_t k = 0; k < vars_.size(); ++k)
            bytes += r.GridBytes[vars_[k]] / r.Nl[vars_[k]] * count_[k];
        Progress bar("convert " + opt_.in, 2 * grids, 2 * bytes * out->NumTimes);
        ok = write_all(in, *out, bar);
        // On disk, header and grids, before the new file is read back and renamed.
        int synced = 0, closed = 0;
        if (ok) forward(opt_.out, capture([&] { synced = qgdSyncFile(out.get()); }));
        forward(opt_.out, capture([&] { closed = qgdCloseFile(out.get()); }));
        if (ok && (!synced || !closed)) error_line(opt_.out + ": cannot finish the header");
        ok = ok && synced;
        ok = ok && closed && read_back(file.temp_path(), *out, bar);
    }
    if (!ok || !file.commit(true)) return kFailed;
    if (quiet_) return kOk;
    std::string where;
    if (d_.largest > 0)
        where = format(" (step %d, variable %s, level %d)", d_.time + 1,
                       var_name(*out, d_.var).c_str(), d_.level + 1);
    const bool subset =
        out->NumTimes != r.NumTimes || out->NumVars != r.NumVars || !opt_.level.empty();
    std::fprintf(data(), "%s: %lld grids from %s (%s), %d byte%s per point; %s%s%s",
                 opt_.out.c_str(), grids, opt_.in.c_str(), format_name(r).c_str(),
                 out->CompressMode, out->CompressMode == 1 ? "" : "s",
                 subset ? format("%d of %d steps, %d of %d variables%s; ", out->NumTimes,
                                 r.NumTimes, out->NumVars, r.NumVars,
                                 opt_.level.empty() ? "" : (", levels " + opt_.level).c_str())
                              .c_str()
                        : "",
                 exact_ ? "largest difference 0 (stored codes copied)"
                        : format("largest difference %g", d_.largest).c_str(),
                 where.c_str());
    if (d_.missing_changed)
        std::fprintf(data(), "; %lld points changed between missing and present",
                     d_.missing_changed);
    std::fprintf(data(), "\n");
    return kOk;
}

std::vector<std::string> split_names(const std::string &text) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (!text.empty()) {
        const std::string::size_type comma = text.find(',', start);
        names.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

int run_convert() {
    const ConvertOptions &opt = g_opt;
    NetcdfRequest nc{opt.in, opt.out, opt.to, opt.deflate, opt.bytes, split_names(opt.var), {}};
    if (!is_netcdf_request(nc)) return Converter(opt).run();
    if (!is_netcdf_export(nc) && (!opt.time.empty() || !opt.level.empty())) {
        error_line(opt.in + ": --time and --level choose from a grid file; a netCDF IN takes "
                            "--var only");
        return kUsage;
    }
    if (!is_netcdf_export(nc) || (opt.time.empty() && opt.var.empty() && opt.level.empty()))
        return convert_netcdf(nc);
    // A selection for netCDF: the chosen grids go to a grid file beside OUT
    // first (their codes copied as they are), which is then exported.
    // Made beside the file OUT replaces, and only once OUT is known to be
    // replaceable, so that a refusal names OUT.
    OutputFile probe(opt.out);
    if (!probe.prepare()) return kFailed;
    OutputFile subset(probe.target_path() + ".selection");
    if (!subset.prepare()) return kFailed;
    ConvertOptions part = opt;
    part.out = subset.temp_path();
    part.bytes = 0;
    const int status = Converter(part, true).run();
    if (status != kOk) return status;
    nc.source = subset.temp_path();
    return convert_netcdf(nc);
}

}  // namespace

Command convert_command() {
    Command c{"convert",
              "Rewrite any readable grid file, legacy ones included, as a tagged file with the "
              "same description, or only the steps, variables and levels chosen with --time, "
              "--var and --level. "
              "In the same bytes per point the stored codes are copied, so the values are "
              "identical; otherwise they are quantised anew and the largest difference is "
              "reported (a point missing in both counts as equal). OUT is written under a "
              "temporary name, read back, flushed to disk and only then renamed over OUT: an "
              "error or an interruption leaves an earlier OUT as it was. The value ranges in OUT "
              "are those of the values written.",
              {},
              run_convert};
    c.argument("IN", g_opt.in, "Grid file to read, tagged or legacy, or a CF netCDF file")
        .argument("OUT", g_opt.out,
                  "Tagged file, or netCDF file (see --to), to write (replaced when complete)")
        .integer("--bytes", g_opt.bytes, 1, 4,
                 "Bytes per stored point: 1 or 2 (quantised) or 4 (floats as they are); "
                 "default: as in IN",
                 {1, 2, 4})
        .text("--time", g_opt.time, std::string("Time steps to keep: ") + kTimeSyntax + " (default: every step)")
        .text("--var", g_opt.var,
              "Variables to keep, by name or number (default: every variable); for a netCDF IN, "
              "its variables by name")
        .text("--level", g_opt.level,
              std::string("One run of levels to keep: ") + kLevelSyntax +
                  " (default: every level); variables with fewer levels are left out")
        .choice("--to", g_opt.to, {"qgd", "netcdf"},
                "Output format: qgd, or netcdf (netCDF-4/CF-1.8); default: netcdf when OUT ends "
                "in .nc, else qgd. A netCDF IN is converted to a grid file")
        .integer("--deflate", g_opt.deflate, 0, 9, "netCDF output: deflate level 0..9 (default 1)");
    return c;
}

}  // namespace atmora_cli
