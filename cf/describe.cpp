// The whole CF description of a record, as one JSON document.
#include <fmt/format.h>

#include <cstring>
#include <set>

#include "cf_levels.h"
#include "qgd_cf.h"

namespace atmora_cf {

namespace {

// A name or unit field: bounded by its width, without the blank padding of
// legacy files.
std::string bounded(const char *text, std::size_t width) {
    // strnlen stops at the width because a name that fills its field has no terminating null. "T2
    // " becomes "T2", and a field of blanks becomes the empty string, which the callers handle.
    std::string s(text, strnlen(text, width));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A netCDF name for a record name: characters netCDF refuses become '_'.
std::string netcdf_name(const std::string &name) {
    std::string out;
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The marks . - + @ are kept only after the first character, so "T.2" stays as it is and
        // "-U" becomes "_U". A byte outside ASCII becomes one '_' each, so a two-byte UTF-8 letter
        // turns into two. Different record names can end up equal here; describe() tells them
        // apart again.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' ||
                        (!out.empty() && (c == '.' || c == '-' || c == '+' || c == '@'));
        out += ok ? ch : '_';
    }
    return out;
}

Json coordinate(const std::string &name, std::vector<std::string> dims, Json attrs,
                const std::vector<double> *values, const char *type = "double") {
    Json c = json_object({{"name", name},
                          {"dimensions", std::move(dims)},
                          {"type", type},
                          {"attributes", std::move(attrs)}});
    // Without values the member is left out altogether instead of being written as null or an
    // empty array.
    if (values) c["values"] = *values;
    return c;
}

// `name` must already be legal and unique. The record's own name and index go beside it, so the
// field can be found again even where the netCDF name had to differ.
Json variable(const qgdstruct &v, int i, const std::string &name, const VerticalAxis &level,
              const GridAxes &g, const GridMapping &m) {
    const std::string record_name = bounded(v.VarName[i], sizeof v.VarName[i]);
    std::string units = bounded(v.Units[i], sizeof v.Units[i]);
    // To UDUNITS "mb" is a millibarn.
    if (units == "mb") units = "hPa";
    Json a = Json::object();
    a["long_name"] = record_name;
    if (!units.empty()) a["units"] = units;
    // The fill value goes through decimal() so that it turns back into the same float that marks
    // missing points in the data.
    a["_FillValue"] = decimal(QGD_CF_FILL_VALUE);
    a["missing_value"] = decimal(QGD_CF_FILL_VALUE);
    // A minimum above the maximum, or a NaN in either, means there is no range to state, and the
    // attribute is omitted.
    if (v.MinVal[i] <= v.MaxVal[i])
        a["actual_range"] = Json::array({decimal(v.MinVal[i]), decimal(v.MaxVal[i])});
    if (!m.name.empty()) a["grid_mapping"] = m.name;
    // These names must match the 2-D coordinates that describe() adds under the same condition;
    // otherwise the attribute would point at variables that do not exist.
    if (has_2d_latlon(v)) a["coordinates"] = "lat lon";
    // The dimensions run from slowest to fastest varying, as netCDF orders them, with x last.
    return json_object({{"name", name},
                        {"record_name", record_name},
                        {"record_index", i},
                        {"dimensions", {"time", level.name, g.y_name, g.x_name}},
                        {"type", "float"},
                        {"vertical_axis", level.name},
                        {"attributes", std::move(a)}});
}

}  // namespace

Json describe(const qgdstruct &v) {
    // This has to come first, since the calls and loops below trust the record's counts.
    check_record(v);
    const GridAxes g = grid_axes(v);
    const GridMapping m = grid_mapping(v);
    const std::vector<VerticalAxis> levels = vertical_axes(v);
    const std::vector<double> times = time_values(v);

    Json d = Json::object();
    d["global_attributes"] = json_object({{"Conventions", "CF-1.8"}});

    Json dims = Json::array();
    dims.push_back(json_object({{"name", "time"}, {"size", v.NumTimes}}));
    for (const VerticalAxis &a : levels)
        dims.push_back(json_object({{"name", a.name}, {"size", a.count}}));
    dims.push_back(json_object({{"name", g.y_name}, {"size", v.Nr}}));
    dims.push_back(json_object({{"name", g.x_name}, {"size", v.Nc}}));
    d["dimensions"] = std::move(dims);

    // Every netCDF name in use so far. Axes, 2-D coordinates and the grid mapping enter it before
    // any variable, so in a clash it is the variable that gets renamed and references to the axes
    // stay valid.
    std::set<std::string> taken{"time", g.y_name, g.x_name};
    Json coords = Json::array();
    // Whole seconds: as doubles, readers that count in nanoseconds would miss
    // odd seconds by a few hundred of them.
    coords.push_back(coordinate("time", {"time"}, time_attrs(), &times, "int64"));
    Json vertical = Json::array();
    for (const VerticalAxis &a : levels) {
        coords.push_back(coordinate(a.name, {a.name}, a.attrs, &a.values));
        vertical.push_back(json_object({{"name", a.name},
                                        {"system", v.VerticalSystem},
                                        {"low_level", a.low},
                                        {"levels", a.count}}));
        taken.insert(a.name);
    }
    coords.push_back(coordinate(g.y_name, {g.y_name}, g.y_attrs, &g.y));
    coords.push_back(coordinate(g.x_name, {g.x_name}, g.x_attrs, &g.x));
    if (has_2d_latlon(v)) {
        // Values of the 2-D coordinates come from qgdComputeLatLon.
        coords.push_back(coordinate("lat", {g.y_name, g.x_name},
                                    json_object({{"standard_name", "latitude"},
                                                 {"long_name", "latitude"},
                                                 {"units", "degrees_north"}}),
                                    nullptr));
        coords.push_back(coordinate("lon", {g.y_name, g.x_name},
                                    json_object({{"standard_name", "longitude"},
                                                 {"long_name", "longitude"},
                                                 {"units", "degrees_east"}}),
                                    nullptr));
        taken.insert({"lat", "lon"});
    }
    d["coordinates"] = std::move(coords);
    d["time_axis"] = "time";
    d["vertical_axes"] = std::move(vertical);

    // Projection 0 has no mapping: the key is still written, as null, and the variables carry no
    // grid_mapping attribute.
    if (m.name.empty()) {
        d["grid_mapping"] = nullptr;
    } else {
        Json attrs = m.attrs;
        // The WKT is made from the PROJ string that belongs to these same attributes, and is added
        // to a copy because m is const.
        attrs["crs_wkt"] = crs_wkt(m.proj);
        d["grid_mapping"] = json_object({{"name", m.name}, {"attributes", std::move(attrs)}});
        taken.insert(m.name);
    }
    d["geotransform"] = geotransform(g);

    Json vars = Json::array();
    for (int i = 0; i < v.NumVars; ++i) {
        std::string base = netcdf_name(bounded(v.VarName[i], sizeof v.VarName[i]));
        if (base.empty()) base = fmt::format("var{}", i + 1);  // a name of blanks only
        std::string name = base;
        // Each candidate is checked against all names taken. Record names "time", "T", "T" and
        // "T_2" become "time_2", "T", "T_2" and "T_2_2". The substitute "varN" passes through the
        // same loop.
        for (int n = 2; taken.count(name); ++n) name = fmt::format("{}_{}", base, n);
        taken.insert(name);
        vars.push_back(variable(v, i, name, axis_of(levels, v, i), g, m));
    }
    d["variables"] = std::move(vars);
    return d;
}

}  // namespace atmora_cf
