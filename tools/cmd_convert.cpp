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
    int bytes_per_point = 0;  // 0: keep the input's
    GridChoice choice;
    std::string to;  // netCDF exchange: output format and deflate level
    int deflate = -1;  // not given: 1 for a netCDF OUT
    std::string date;  // netCDF import: the step of fields without a time axis
    bool sphere = false;  // netCDF import: take a grid of another earth on the format's sphere
} g_opt;

class Converter {
public:
    explicit Converter(const ConvertOptions &opt, bool quiet = false) : opt_(opt), quiet_(quiet) {}
    int run();

private:
    const ConvertOptions &opt_;
    bool quiet_ = false;  // no report line: the grids are a step of a larger conversion
};

int Converter::run() {
    GridFile in;
    std::string why;
    if (!open_grid_file(opt_.in, in, why)) {
        error_line(opt_.in + ": " + why);
        return kFailed;
    }
    const qgdstruct &r = *in.rec;
    if (!grids_readable(opt_.in, r)) return kFailed;
    Subset sub;
    if (!choose_subset(opt_.in, r, opt_.choice, "convert", sub)) return kUsage;
    if (same_file(opt_.in, opt_.out)) {
        error_line(opt_.out + ": is the input file; choose another output");
        return kUsage;
    }
    Record out = new_record();
    if (!out) return kFailed;
    if (!describe_subset(opt_.in, r, sub,
                         opt_.bytes_per_point ? opt_.bytes_per_point : r.CompressMode, *out))
        return kUsage;
    // The header reader's copies of the validation messages are not repeated.
    int valid = 0;
    const std::vector<std::string> problems = capture([&] { valid = qgdVerifyStruct(out.get()); });
    forward(opt_.in, without(in.open_messages, problems));
    std::vector<GridPiece> pieces;
    for (int t : sub.steps)
        for (std::size_t k = 0; k < sub.vars.size(); ++k)
            pieces.push_back({&in, t, sub.vars[k], sub.low[k]});
    GridWriter writer;
    writer.set_window(sub.window);
    writer.set_label("convert " + opt_.in);
    if (const int status = writer.write(opt_.out, *out, pieces, opt_.in)) return status;
    if (quiet_) return kOk;
    const Difference &d = writer.difference();
    const long long grids = static_cast<long long>(out->NumTimes) * out->NumVars;
    std::string where;
    if (d.largest > 0)
        where = format(" (step %d, variable %s, level %d)", d.time + 1,
                       var_name(*out, d.var).c_str(), d.level + 1);
    std::fprintf(data(), "%s: %lld grid%s from %s (%s), %d byte%s per point; %s%s%s",
                 opt_.out.c_str(), grids, grids == 1 ? "" : "s", opt_.in.c_str(),
                 format_name(r).c_str(),
                 out->CompressMode, out->CompressMode == 1 ? "" : "s",
                 sub.summary(r, *out, opt_.choice).c_str(),
                 writer.exact() ? "largest difference 0 (stored codes copied)"
                                : format("largest difference %g", d.largest).c_str(),
                 where.c_str());
    if (d.missing_changed)
        std::fprintf(data(), "; %lld points changed between missing and present",
                     d.missing_changed);
    // The codec truncates toward zero: a value quantised anew lies up to one
    // step of its level's scale below the value read, half a step on average.
    if (!writer.exact() && out->CompressMode != 4)
        std::fprintf(data(), "; quantised anew by truncation, so values lie up to one step low");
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
    // Before the netCDF sniff, which would wait on a pipe without a writer.
    if (std::string why; !readable_input(opt.in, why)) {
        error_line(opt.in + ": " + why);
        return kFailed;
    }
    NetcdfRequest nc{opt.in, opt.out, opt.to, opt.deflate < 0 ? 1 : opt.deflate,
                     opt.bytes_per_point, split_names(opt.choice.var), {}, opt.date, opt.sphere};
    const bool netcdf = is_netcdf_request(nc);
    if (!opt.date.empty() && (!netcdf || is_netcdf_export(nc))) {
        error_line(opt.in + ": --date dates the fields of a netCDF IN that have no time axis");
        return kUsage;
    }
    if (opt.sphere && (!netcdf || is_netcdf_export(nc))) {
        error_line(opt.in + ": --sphere takes the grid of a netCDF IN on the format's sphere");
        return kUsage;
    }
    // An option that does not apply to this conversion is refused, not ignored.
    const bool to_netcdf = netcdf && is_netcdf_export(nc);
    if (to_netcdf && opt.bytes_per_point != 0) {
        error_line(opt.out + ": --bytes " + std::to_string(opt.bytes_per_point) +
                   " applies to a grid file OUT; a netCDF OUT holds the values as floats");
        return kUsage;
    }
    if (!to_netcdf && opt.deflate >= 0) {
        error_line(opt.out + ": --deflate applies to a netCDF OUT only (.nc, .nc4 or --to netcdf)");
        return kUsage;
    }
    if (!netcdf) return Converter(opt).run();
    const GridChoice &ch = opt.choice;
    if (!is_netcdf_export(nc) && (!ch.time.empty() || !ch.level.empty() || ch.region())) {
        error_line(opt.in + ": --time, --level and the region choose from a grid file; a netCDF "
                            "IN takes --var, --date and --sphere only");
        return kUsage;
    }
    if (!is_netcdf_export(nc) || !ch.any())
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
    part.bytes_per_point = 0;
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
        .integer("--bytes", g_opt.bytes_per_point, 1, 4,
                 "Bytes per stored point of a grid file OUT: 1 or 2 (quantised, values truncated "
                 "to a step of the new scale) or 4 (floats as they are); default: as in IN",
                 {1, 2, 4});
    choice_options(c, g_opt.choice, "; for a netCDF IN, its variables by name");
    c.choice("--to", g_opt.to, {"qgd", "netcdf"},
                "Output format: qgd, or netcdf (netCDF-4/CF-1.8); default: netcdf when OUT ends "
                "in .nc or .nc4 (any case), else qgd. A netCDF IN is converted to a grid file")
        .integer("--deflate", g_opt.deflate, 0, 9, "netCDF output: deflate level 0..9 (default 1)")
        .text("--date", g_opt.date,
              "netCDF IN: the date (YYYY-MM-DD[THH:MM], UTC) of the one step of fields without a "
              "time axis, such as orography or a land-sea mask; they are refused without it")
        .flag("--sphere", g_opt.sphere,
              "netCDF IN: take a grid mapped on an ellipsoid (or another sphere) on the format's "
              "one sphere, which moves its points; the move is reported. Without it such a grid "
              "is refused, naming the ellipsoid and the largest move");
    return c;
}

}  // namespace atmora_cli
