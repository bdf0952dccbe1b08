// Grid file to netCDF-4/CF: the layout comes from the CF description, the
// values from the grid file, level by level.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "nc_util.h"
#include "netcdf_exchange.h"
#include "qgd_cf.h"

namespace atmora_netcdf {

namespace {

using Json = nlohmann::ordered_json;

// Attributes as the description gives them: text, or doubles; those CF wants
// in the variable's own type (fill values, ranges) take the float type.
void put_attrs(int nc, int var, const Json &attrs, bool data_var) {
    for (const auto &[name, value] : attrs.items()) {
        const std::string what = "attribute " + name;
        if (value.is_string()) {
            const std::string s = value.get<std::string>();
            nc_check(nc_put_att_text(nc, var, name.c_str(), s.size(), s.c_str()), what);
            continue;
        }
        std::vector<double> d;
        if (value.is_array())
            for (const Json &e : value) d.push_back(e.get<double>());
        else
            d.push_back(value.get<double>());
        // netCDF requires _FillValue to have the type of its variable, and data variables are
        // NC_FLOAT. Coordinates and globals pass data_var false and keep doubles.
        if (data_var &&
            (name == "_FillValue" || name == "missing_value" || name == "actual_range")) {
            std::vector<float> f(d.begin(), d.end());
            nc_check(nc_put_att_float(nc, var, name.c_str(), NC_FLOAT, f.size(), f.data()), what);
        } else {
            nc_check(nc_put_att_double(nc, var, name.c_str(), NC_DOUBLE, d.size(), d.data()), what);
        }
    }
}

// The description d with the coordinate arrays it does not carry itself; lat and lon stay empty
// unless the projection is one of the three that describe() tests for.
struct Described {
    Json d;
    std::vector<double> lat, lon;  // 2-D, when the description has them
};

Described describe(const qgdstruct &in) {
    char message[512];
    // The deleter hands the text back to qgdFreeCF even when the parse below throws.
    std::unique_ptr<char, void (*)(char *)> text(qgdDescribeCF(&in, message, sizeof message),
                                                 qgdFreeCF);
    if (!text) throw GridFileError(std::string("cannot describe the grid: ") + message);
    Described out{Json::parse(text.get()), {}, {}};
    if (in.Projection == QGD_PROJ_LAMBERT || in.Projection == QGD_PROJ_STEREOGRAPHIC ||
        in.Projection == QGD_PROJ_ROTATED) {
        // Both factors are widened before multiplying, so a large grid cannot overflow int.
        const std::size_t n = static_cast<std::size_t>(in.Nr) * static_cast<std::size_t>(in.Nc);
        out.lat.resize(n);
        out.lon.resize(n);
        if (!qgdComputeLatLon(&in, out.lat.data(), out.lon.data(), message, sizeof message))
            throw GridFileError(std::string("cannot compute latitudes and longitudes: ") + message);
    }
    return out;
}

// A grid or level increment of 0, which the record's validation lets pass,
// would repeat one coordinate value.
void check_monotonic(const Json &coordinate) {
    // Coordinates with two dimensions, or without listed values, have no single increment to test.
    if (coordinate.at("dimensions").size() != 1 || !coordinate.contains("values")) return;
    const std::vector<double> v = coordinate.at("values").get<std::vector<double>>();
    if (v.size() < 2) return;
    // The first pair sets the direction and every later pair must follow it. For 1000, 850, 850
    // the direction is down and i = 2 throws with increment 0; if the first two values are equal,
    // i = 1 already throws.
    const bool up = v[1] > v[0];
    for (std::size_t i = 1; i < v.size(); ++i)
        if (!(up ? v[i] > v[i - 1] : v[i] < v[i - 1]))
            throw GridFileError(fmt::format(
                "the increment of {} is {}; a netCDF coordinate must be strictly monotonic",
                coordinate.at("name").get<std::string>(), v[i] - v[i - 1]));
}

// Describes and checks the grid before creating anything, so a grid rejected there leaves an
// existing file at path untouched. After that come the definitions, the coordinate values, the
// grids and last the ranges. Errors leave as exceptions.
void write_file(qgdstruct &in, const std::string &path, const ExportOptions &opt, bool &created) {
    Described desc = describe(in);
    Json &d = desc.d;
    for (const Json &c : d.at("coordinates"))
        if (c.at("name") != d.at("time_axis")) check_monotonic(c);
    // The range of the values stored, known once they are written: the record's
    // range is that of the values before quantisation.
    for (Json &v : d.at("variables")) v.at("attributes").erase("actual_range");
    NcFile f;
    if (const int status = nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, f.out()))
        throw NcError("cannot create: " + open_failure(status, path, O_WRONLY));
    // Set only after nc_create succeeded: the caller deletes the output on failure, and must not
    // delete a file that could not be opened for writing.
    created = true;
    const int nc = f.id();

    Json globals = d.at("global_attributes");
    // Replaces any history the description gives; globals is a copy, so d stays as it was.
    if (!opt.history.empty()) globals["history"] = opt.history;
    put_attrs(nc, NC_GLOBAL, globals, false);

    std::map<std::string, int> dims;
    for (const Json &dim : d.at("dimensions")) {
        const std::string name = dim.at("name");
        // Time is unlimited, so that a file without steps still has its chunks.
        const std::size_t size =
            name == d.at("time_axis") ? NC_UNLIMITED : dim.at("size").get<std::size_t>();
        nc_check(nc_def_dim(nc, name.c_str(), size, &dims[name]), "dimension " + name);
    }
    auto dim_ids = [&](const Json &names) {
        // A name without a defined dimension makes at() throw instead of yielding a wrong id.
        std::vector<int> ids;
        for (const Json &n : names) ids.push_back(dims.at(n.get<std::string>()));
        return ids;
    };

    // The pointers refer into d, so its coordinates must not be changed or moved until their
    // values are written below.
    std::vector<std::pair<int, const Json *>> coords;
    for (const Json &c : d.at("coordinates")) {
        int id;
        const std::string name = c.at("name");
        const std::vector<int> ids = dim_ids(c.at("dimensions"));
        // The values of an int64 coordinate are still written from doubles further down; the
        // library converts them to the variable's type.
        const nc_type type = c.at("type") == "int64" ? NC_INT64 : NC_DOUBLE;
        nc_check(nc_def_var(nc, name.c_str(), type, static_cast<int>(ids.size()), ids.data(), &id),
                 "variable " + name);
        put_attrs(nc, id, c.at("attributes"), false);
        coords.emplace_back(id, &c);
    }
    if (!d.at("grid_mapping").is_null()) {
        // A scalar variable that only carries the projection's attributes; no value is ever
        // written to it.
        int id;
        const std::string name = d.at("grid_mapping").at("name");
        nc_check(nc_def_var(nc, name.c_str(), NC_INT, 0, nullptr, &id), "variable " + name);
        put_attrs(nc, id, d.at("grid_mapping").at("attributes"), false);
    }
    std::vector<int> var_ids;
    for (const Json &v : d.at("variables")) {
        int id;
        const std::string name = v.at("name");
        const std::vector<int> ids = dim_ids(v.at("dimensions"));
        nc_check(nc_def_var(nc, name.c_str(), NC_FLOAT, 4, ids.data(), &id), "variable " + name);
        // One chunk holds one level of one time step, so reading a single level decompresses only
        // that level.
        const std::size_t chunk[4] = {1, 1, static_cast<std::size_t>(in.Nr),
                                      static_cast<std::size_t>(in.Nc)};
        nc_check(nc_def_var_chunking(nc, id, NC_CHUNKED, chunk), "chunks of " + name);
        if (opt.deflate > 0)
            nc_check(nc_def_var_deflate(nc, id, opt.shuffle ? 1 : 0, 1, opt.deflate),
                     "deflate of " + name);
        put_attrs(nc, id, v.at("attributes"), true);
        // Kept in the order of d's variables; the write loop below finds each id by position.
        var_ids.push_back(id);
    }
    nc_check(nc_enddef(nc), path);

    for (const auto &[id, c] : coords) {
        const std::string name = c->at("name");
        if (c->contains("values")) {
            const std::vector<double> values = c->at("values").get<std::vector<double>>();
            if (values.empty()) continue;
            // The count is given explicitly because the unlimited time dimension still has length
            // 0 here, and a whole-variable put would write no time values.
            const std::size_t start = 0, count = values.size();
            nc_check(nc_put_vara_double(nc, id, &start, &count, values.data()),
                     "values of " + name);
        } else {
            // Only lat and lon may lack listed values, and any name but lat gets the longitudes.
            // The arrays are filled only for the projections describe() computes, so the
            // description must list the values for all others.
            nc_check(nc_put_var_double(nc, id, name == "lat" ? desc.lat.data() : desc.lon.data()),
                     "values of " + name);
        }
    }

    std::vector<float> grid;
    // Each range starts inverted, so the first value present sets both ends, and a pair still
    // inverted at the end shows that there was none.
    std::vector<std::pair<float, float>> range(var_ids.size(), {HUGE_VALF, -HUGE_VALF});
    const std::size_t plane = static_cast<std::size_t>(in.Nr) * static_cast<std::size_t>(in.Nc);
    for (int t = 0; t < in.NumTimes; ++t) {
        std::size_t i = 0;
        for (const Json &v : d.at("variables")) {
            // Two indices are in play: var is the variable's place in the grid file, i its place
            // in the description, which var_ids and range follow.
            const int var = v.at("record_index");
            const std::size_t nl = static_cast<std::size_t>(in.Nl[var]);
            grid.resize(plane * nl);
            if (!qgdReadGrid(&in, t, var, grid.data()))
                throw GridFileError("cannot read step " + std::to_string(t + 1) + " variable " +
                              v.at("record_name").get<std::string>());
            auto &[lo, hi] = range[i];
            for (float &x : grid) {
                // Missing points become the fill value and skip the range, which would otherwise
                // stretch up to the fill value.
                if (x >= MISSING) {
                    x = QGD_CF_FILL_VALUE;
                    continue;
                }
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
            // All levels of one step go out in one call, and writing at index t extends the time
            // dimension. With t = 2 and 5 levels, start is 2,0,0,0 and count is 1,5,Nr,Nc.
            const std::size_t start[4] = {static_cast<std::size_t>(t), 0, 0, 0};
            const std::size_t count[4] = {1, nl, static_cast<std::size_t>(in.Nr),
                                          static_cast<std::size_t>(in.Nc)};
            nc_check(nc_put_vara_float(nc, var_ids[i++], start, count, grid.data()),
                     "values of " + v.at("name").get<std::string>());
        }
    }
    for (std::size_t i = 0; i < var_ids.size(); ++i) {
        if (range[i].first > range[i].second) continue;  // no value present
        const float r[2] = {range[i].first, range[i].second};
        // The netCDF-4 format accepts new attributes after nc_enddef, so the range can wait until
        // all steps have been written.
        nc_check(nc_put_att_float(nc, var_ids[i], "actual_range", NC_FLOAT, 2, r),
                 "attribute actual_range");
    }
    // Closing may still flush buffered data, so it is done explicitly, where a failure gets its
    // own message.
    f.close("cannot finish the file");
}

}  // namespace

// Turns every standard exception from write_file into a Failure. The deflate level is checked
// first, before any file is touched.
Failure write_netcdf(qgdstruct &in, const std::string &out, const ExportOptions &opt) {
    if (opt.deflate < 0 || opt.deflate > 9)
        return {"deflate level out of range: " + std::to_string(opt.deflate) + " (must be 0..9)"};
    bool created = false;
    try {
        write_file(in, out, opt, created);
        return {};
    } catch (const std::exception &e) {
        // A half-written file would pass for a good one.
        if (created) unlink(out.c_str());
        // The flag separates faults of the grid file from all other errors, such as those of
        // netCDF or of parsing the description.
        return {e.what(), dynamic_cast<const GridFileError *>(&e) != nullptr};
    }
}

}  // namespace atmora_netcdf
