// `atmora convert` to and from netCDF: the tool's part is choosing the way and
// reporting; the work is done by the netCDF exchange library.
#include "convert_netcdf.h"

#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <sstream>

#include "cli.h"
#ifdef ATMORA_WITH_NETCDF
#include "netcdf_exchange.h"
#include "tool_modules.h"
#endif

namespace atmora_cli {

namespace {

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool netcdf_name(const std::string &path) {
    std::string lower = path.substr(path.size() > 4 ? path.size() - 4 : 0);
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ends_with(lower, ".nc") || ends_with(lower, ".nc4");
}

namespace {

#ifdef ATMORA_WITH_NETCDF
std::string history(const NetcdfRequest &r) {
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(when) + ": atmora convert " + r.in + " " + r.out;
}

int export_file(const NetcdfRequest &r, const NetcdfModule &nc) {
    GridFile in;
    if (!open_and_forward(r.source.empty() ? r.in : r.source, in)) return kFailed;
    in.path = r.in;
    if (!grids_readable(r.in, *in.rec)) return kFailed;
    // Said here with the tool's step numbers; the CF description would refuse it too.
    for (int t = 0; t < in.rec->NumTimes; ++t)
        if (const std::string why = no_instant(*in.rec, t); !why.empty()) {
            error_line(r.in + ": " + why + "; netCDF needs a time for every step");
            return kFailed;
        }
    atmora_netcdf::ExportOptions opt;
    opt.deflate = r.deflate;
    opt.history = history(r);
    OutputFile file(r.out);
    if (!file.prepare()) return kFailed;
    std::string failed, crash;
    // The child answers with the error line, naming the file the failure is
    // about; the library speaks only of reading IN here.
    const auto work = [&] {
        atmora_netcdf::Failure f;
        forward(r.in,
                capture([&] { f = nc.write_netcdf(*in.rec, file.temp_path(), opt); }));
        return f.why.empty() ? f.why : (f.grid_file ? r.in : r.out) + ": " + f.why;
    };
    if (!run_in_child(work, failed, crash)) {
        error_line(r.out + ": writing netCDF " + crash + "; nothing was written");
        return kFailed;
    }
    if (!failed.empty()) {
        error_line(failed);
        return kFailed;
    }
    if (!file.commit()) return kFailed;
    const long long grids = static_cast<long long>(in.rec->NumTimes) * in.rec->NumVars;
    std::fprintf(data(), "%s: %lld grid%s from %s (%s) as netCDF-4, deflate %d\n", r.out.c_str(),
                 grids, grids == 1 ? "" : "s", r.in.c_str(),
                 format_name(*in.rec).c_str(), r.deflate);
    return kOk;
}

int import_file(const NetcdfRequest &r, const NetcdfModule &nc) {
    atmora_netcdf::ImportOptions opt;
    if (r.bytes_per_point) opt.bytes_per_point = r.bytes_per_point;
    opt.vars = r.vars;
    opt.date = r.date;
    opt.sphere = r.sphere;
    atmora_netcdf::ImportResult result;
    OutputFile file(r.out);
    if (!file.prepare()) return kFailed;
    // A hostile file can crash the netCDF and HDF5 libraries themselves. The
    // child answers "+" and the summary, then one note a line, or "-" and the
    // error line, naming the file the failure is about. The library speaks of
    // writing OUT here, or of the description made of IN when it is refused.
    std::string outcome, crash;
    if (!run_in_child(
            [&] {
                atmora_netcdf::Failure f;
                const std::vector<std::string> m = capture(
                    [&] { f = nc.read_netcdf(r.in, file.temp_path(), opt, result); });
                const std::string &about = f.why.empty() || f.grid_file ? r.out : r.in;
                forward(about, m);
                if (!f.why.empty()) return "-" + about + ": " + f.why;
                std::string text = "+" + result.summary;
                for (const std::string &note : result.notes) text += "\n" + note;
                return text;
            },
            outcome, crash)) {
        error_line(r.in + ": reading it as netCDF " + crash + "; nothing was written");
        return kFailed;
    }
    if (outcome.empty()) outcome = "-" + r.in + ": no result";
    if (outcome[0] != '+') {
        error_line(outcome.substr(1));
        return kFailed;
    }
    std::istringstream lines(outcome.substr(1));
    std::getline(lines, result.summary);
    result.notes.clear();
    for (std::string note; std::getline(lines, note);) result.notes.push_back(note);
    if (!file.commit()) return kFailed;
    for (const std::string &note : result.notes) error_line("note: " + r.in + ": " + note);
    std::fprintf(data(), "%s: %s\n", r.out.c_str(), result.summary.c_str());
    return kOk;
}
#endif

}  // namespace

bool is_netcdf_request(const NetcdfRequest &r) {
    if (r.to == "netcdf" || (r.to.empty() && netcdf_name(r.out))) return true;
#ifdef ATMORA_WITH_NETCDF
    return atmora_netcdf::looks_like_netcdf(r.in);
#else
    return netcdf_name(r.in);
#endif
}

bool is_netcdf_export(const NetcdfRequest &r) {
    if (!(r.to == "netcdf" || (r.to.empty() && netcdf_name(r.out)))) return false;
#ifdef ATMORA_WITH_NETCDF
    return !atmora_netcdf::looks_like_netcdf(r.in);
#else
    return true;
#endif
}

int convert_netcdf(const NetcdfRequest &r) {
#ifdef ATMORA_WITH_NETCDF
    const bool to_netcdf = r.to == "netcdf" || (r.to.empty() && netcdf_name(r.out));
    if (to_netcdf && atmora_netcdf::looks_like_netcdf(r.in)) {
        error_line(r.in + ": is a netCDF file already; convert it to a grid file (.qgd)");
        return kUsage;
    }
    if (same_file(r.in, r.out)) {
        error_line(r.out + ": is the input file; choose another output");
        return kUsage;
    }
    // Loaded before anything is written, and here: the child it is used in
    // has no way to say that it is missing.
    const NetcdfModule &nc = netcdf_module();
    return to_netcdf ? export_file(r, nc) : import_file(r, nc);
#else
    error_line(
        "this atmora was built without the netCDF exchange (it needs libnetcdf-dev and "
        "libproj-dev)");
    (void)r;
    return kFailed;
#endif
}

}  // namespace atmora_cli
