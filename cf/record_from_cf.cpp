// A record from a CF description as a netCDF reader finds it: variables on
// (time, [level], y, x), their coordinates and their grid mapping.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>

#include "cf_read.h"

namespace atmora_cf {

// Fills a record's header from a JSON description of variables, dimensions and coordinates, and
// returns a layout that says how each variable's dimensions map to the record. Described first
// gathers the dimensions and coordinates; the variables are then checked to share one time axis
// and one grid, after which the grid, the merged levels and the times are read, and names, units
// and level positions are stored per variable. Axes are recognised by their attributes, which
// text_attr gives in lower case, or as "" when missing. The first conflict throws CfError, by
// which time the record may be partly filled.
std::string text_attr(const Json &attrs, const char *name) {
    // An attribute that is not text counts as missing.
    if (!attrs.is_object() || !attrs.contains(name) || !attrs.at(name).is_string()) return "";
    std::string s = attrs.at(name).get<std::string>();
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void check_axis_size(const std::string &name, const Json &size) {
    // Far beyond every limit: refused before anything is sized by it.
    constexpr std::uint64_t kLargestAxis = 100000;
    // The unsigned test comes first: it refuses negative, fractional and null sizes, for which get
    // would convert or throw.
    if (!size.is_number_unsigned() || size.get<std::uint64_t>() > kLargestAxis)
        throw CfError(fmt::format("dimension {} has {} entries, more than the format holds "
                                  "on any axis ({} steps, {} rows or columns, {} levels)",
                                  name, size.dump(), MAXTIMES, MAXROWS, MAXLEVELS));
}

namespace {

// Gathers dimensions and coordinates by name once, so that axis(), plane() and size() can answer
// for each variable. It copies what it keeps and holds no reference to the JSON.
struct Described {
    std::map<std::string, std::size_t> dims;
    std::map<std::string, AxisIn> coords;
    std::vector<std::pair<std::vector<std::string>, AxisIn>> planes;  // 2-D coordinates

    explicit Described(const Json &d) {
        for (const Json &dim : d.at("dimensions")) {
            const Json &size = dim.at("size");
            check_axis_size(dim.at("name").get<std::string>(), size);
            dims[dim.at("name")] = size.get<std::size_t>();
        }
        if (!d.contains("coordinates")) return;
        for (const Json &c : d.at("coordinates")) {
            const Json &cd = c.at("dimensions");
            const bool plane = cd.size() == 2 && c.contains("values");
            // A coordinate is kept when it has values and is either two-dimensional or named after
            // its one dimension. Others, a scalar for instance, are passed over without an error.
            if (!plane && (cd.size() != 1 || cd.at(0) != c.at("name") || !c.contains("values")))
                continue;
            AxisIn a;
            a.name = c.at("name");
            const Json &values = c.at("values");
            for (std::size_t k = 0; k < values.size(); ++k) {
                const Json &x = values.at(k);
                // JSON has no NaN or infinity: a reader writes them as text (or null).
                if (!x.is_number())
                    throw CfError(fmt::format(
                        "coordinate {} holds {} at index {}; a coordinate must be finite", a.name,
                        x.is_string() ? x.get<std::string>() : std::string("nan"), k + 1));
                a.values.push_back(x.get<double>());
            }
            if (c.contains("attributes")) a.attrs = c.at("attributes");
            if (plane)
                planes.emplace_back(cd.get<std::vector<std::string>>(), std::move(a));
            else
                coords[a.name] = std::move(a);
        }
    }

    // The 2-D coordinate on (y, x) that `is` recognises, or none.
    const AxisIn *plane(const std::string &y, const std::string &x,
                        bool (*is)(const AxisIn &)) const {
        // The order counts: a coordinate on (x, y) does not match, since its values would be laid
        // out the other way round. The first match wins.
        for (const auto &[dims, a] : planes)
            if (dims.size() == 2 && dims[0] == y && dims[1] == x && is(a)) return &a;
        return nullptr;
    }

    // A dimension's coordinate, or its indices when the file has none.
    AxisIn axis(const std::string &name) const {
        const auto c = coords.find(name);
        if (c != coords.end()) {
            if (c->second.values.size() != size(name))
                throw CfError(fmt::format("coordinate {} holds {} values for a dimension of {}",
                                          name, c->second.values.size(), size(name)));
            return c->second;
        }
        AxisIn a;
        a.name = name;
        // A dimension of 3 becomes 0, 1, 2. No attributes are set, so is_time does not take such
        // an axis for time.
        for (std::size_t i = 0; i < size(name); ++i) a.values.push_back(static_cast<double>(i));
        return a;
    }

    std::size_t size(const std::string &name) const {
        const auto d = dims.find(name);
        if (d == dims.end()) throw CfError(fmt::format("dimension {} is not described", name));
        return d->second;
    }
};

std::string dims_text(const Json &dims) {
    std::vector<std::string> names = dims.get<std::vector<std::string>>();
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ", ") + n;
    return "(" + out + ")";
}

// A variable's dimensions in the record's order (time, [level], y, x), each
// known by what its coordinate says it is; as given when they do not all say.
Json record_order(const Described &described, const Json &dims) {
    // Two dimensions cannot hold a time, y and x, so they come back as given.
    if (dims.size() != 3 && dims.size() != 4) return dims;
    std::string time, y, x;
    std::vector<std::string> rest;
    for (const Json &d : dims) {
        const AxisIn a = described.axis(d.get<std::string>());
        // Each dimension fills the slot of its kind. emplace_back adds a fresh empty name, so only
        // a second time, y or x axis finds its slot taken; time is tested first and wins.
        std::string &slot = is_time(a) ? time : is_grid_y(a) ? y : is_grid_x(a) ? x : rest.emplace_back();
        if (!slot.empty()) return dims;  // two of one kind
        slot = a.name;
    }
    // (lat, lon, time) becomes (time, lat, lon), and (lev, time, lat, lon) becomes (time, lev,
    // lat, lon). With any of the three unknown, the order is left alone.
    if (time.empty() || y.empty() || x.empty() || rest.size() != dims.size() - 3) return dims;
    Json out = Json::array({time});
    for (const std::string &r : rest) out.push_back(r);
    out.push_back(y);
    out.push_back(x);
    return out;
}

// The grid mapping variable named by a variable's grid_mapping attribute,
// which may carry more than one word ("crs: x y").
std::string mapping_variable(const Json &attrs) {
    if (!attrs.is_object() || !attrs.contains("grid_mapping") || !attrs.at("grid_mapping").is_string())
        return "";
    const std::string text = attrs.at("grid_mapping").get<std::string>();
    // "crs: x y" gives crs. Without a colon or space, find_first_of returns npos and the whole
    // text is kept.
    return text.substr(0, text.find_first_of(": "));
}

// The one grid mapping of the variables: given outright as "grid_mapping", or
// looked up in "grid_mappings" by the name each variable gives.
Json chosen_mapping(const Json &d, const Json &vars) {
    // An outright grid_mapping wins over the lookup, and an explicit null says there is none.
    if (d.contains("grid_mapping"))
        return d.at("grid_mapping").is_null() ? Json() : d.at("grid_mapping").at("attributes");
    if (!d.contains("grid_mappings")) return Json();
    const Json none;
    auto named = [&](const Json &var) {
        return mapping_variable(var.contains("attributes") ? var.at("attributes") : none);
    };
    const std::string first = named(vars.at(0));
    const std::string user = vars.at(0).at("name");
    for (const Json &var : vars) {
        const std::string gm = named(var);
        // A variable without a mapping has the name "", so it also conflicts with one that names
        // crs: one record has one projection.
        if (gm != first)
            throw CfError(fmt::format(
                "variables {} and {} name different grid mappings ({} and {}); convert them "
                "separately with --var",
                user, var.at("name").get<std::string>(), first.empty() ? "none" : first,
                gm.empty() ? "none" : gm));
    }
    if (first.empty()) return Json();
    const Json &all = d.at("grid_mappings");
    if (!all.is_object() || !all.contains(first))
        throw CfError(fmt::format("grid mapping variable {} named by {} is missing", first, user));
    return all.at(first);
}

}  // namespace

bool time_units(std::string_view units) {
    return units.find(kSince) != std::string::npos;
}

bool grid_mapping_candidate(const Json &attrs, int ndims) {
    // A variable without dimensions passes even with no attributes; one with dimensions needs
    // grid_mapping_name.
    return ndims == 0 || (attrs.is_object() && attrs.contains("grid_mapping_name"));
}

// One sign is enough. An axis in absolute days has no reference date in its units, so it is known
// by axis or standard_name.
bool is_time(const AxisIn &t) {
    return time_units(text_attr(t.attrs, "units")) ||
           text_attr(t.attrs, "axis") == "t" || text_attr(t.attrs, "standard_name") == "time";
}

Json record_from_cf(const Json &d, qgdstruct &v) {
    // Must come first: a variable without units, for one, keeps what is set here.
    qgdInitStruct(&v);
    const Json &vars = d.at("variables");
    if (vars.empty()) throw CfError("no variable on (time, [level], y, x) to convert");
    if (vars.size() > MAXVARS)
        throw CfError(fmt::format("Too many variables: {}  (Maximum is {})", vars.size(), MAXVARS));
    const Described described(d);
    // Off by default: then ordered holds the dimensions as given, and only the check below uses
    // record_order's answer.
    const bool any_order = d.value("any_dimension_order", false);
    Json ordered = Json::array();
    for (const Json &var : vars) {
        const Json &dims = var.at("dimensions");
        const Json in_order = record_order(described, dims);
        // Grid axes the coordinates name in another order would otherwise be
        // read as a grid without earth location (a misplaced time axis is
        // refused as such below).
        if (!any_order && in_order != dims && in_order.at(0) == dims.at(0))
            throw CfError(fmt::format("variable {} is on {}; the format holds (time, [level], y, "
                                      "x), here {}",
                                      var.at("name").get<std::string>(), dims_text(dims),
                                      dims_text(in_order)));
        ordered.push_back(any_order ? in_order : dims);
    }

    // Fields without a time axis take one step at the date given with them.
    const bool dated = d.contains("date") && d.at("date").is_string();
    // Counts the dimensions before the level: a field has lead + 2 or lead + 3 of them, so 3 or 4
    // with time and 2 or 3 with a date.
    const std::size_t lead = dated ? 0 : 1;
    const char *const layout_text = dated ? "([level], y, x)" : "(time, [level], y, x)";
    const Json &first = ordered.at(0);
    const std::size_t rank = first.size();
    if (rank != lead + 2 && rank != lead + 3)
        throw CfError(fmt::format("variable {} is on {}, not on {}",
                                  vars.at(0).at("name").get<std::string>(), dims_text(first),
                                  layout_text));
    const std::string time = dated ? "" : first.at(0).get<std::string>();
    const std::string y = first.at(rank - 2), x = first.at(rank - 1);
    std::vector<std::string> level_names;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const Json &dims = ordered[i];
        const std::string name = vars.at(i).at("name");
        // A field without levels may lie beside fields with them: one level at the bottom.
        const std::size_t n = dims.size();
        // With a time axis, (time, lat, lon) and (time, lev, lat, lon) both pass; a different
        // time, y or x name does not.
        if ((n != lead + 2 && n != lead + 3) || (!dated && dims.at(0) != time) ||
            dims.at(n - 2) != y || dims.at(n - 1) != x)
            throw CfError(fmt::format(
                "variables {} on {} and {} on {} do not share one grid, time "
                "axis and level layout; convert them separately with --var",
                vars.at(0).at("name").get<std::string>(), dims_text(first), name, dims_text(dims)));
        if (dated)
            for (const Json &dim : dims)
                if (is_time(described.axis(dim)))
                    throw CfError(fmt::format(
                        "variable {} runs along the time axis {}; a date is given only to "
                        "fields without one",
                        name, dim.get<std::string>()));
        // Each level dimension is kept once, in order of first use. Its index here is also its
        // index in level_axes and levels.placement.
        if (n == lead + 3 &&
            std::find(level_names.begin(), level_names.end(), dims.at(lead)) == level_names.end())
            level_names.push_back(dims.at(lead));
    }
    if (!dated && !is_time(described.axis(time)))
        throw CfError(fmt::format("the first dimension {} of variable {} is not a time axis", time,
                                  vars.at(0).at("name").get<std::string>()));

    const Json none;
    const Json mapping = chosen_mapping(d, vars);
    AxisIn y_axis = described.axis(y), x_axis = described.axis(x);
    // Without coordinate variables for y and x, the points' own latitudes and
    // longitudes say where the grid lies.
    if (!described.coords.count(y) && !described.coords.count(x)) {
        // Both are needed; with just one, the index axes from axis() go on to read_grid.
        const AxisIn *lat = described.plane(y, x, is_latitude);
        const AxisIn *lon = described.plane(y, x, is_longitude);
        if (lat && lon)
            derive_axes(mapping, *lat, *lon, described.size(y), described.size(x), y_axis, x_axis);
    }
    const GridIn grid = read_grid(y_axis, x_axis, mapping);
    // A grid moved by reading it on the one sphere is taken only when asked.
    const bool moved = !grid.move_text.empty();
    if (moved && !d.value("sphere", false))
        throw CfError(grid.move_text + "; the format holds that sphere only");
    std::vector<AxisIn> level_axes;
    for (const std::string &n : level_names) level_axes.push_back(described.axis(n));
    // All level axes go in together because the record has one vertical system; with none,
    // read_levels returns a single generic level.
    const LevelsIn levels = read_levels(level_axes);
    if (dated)
        read_date(d.at("date").get<std::string>(), v);
    else
        read_times(described.axis(time), v);

    v.NumVars = static_cast<int>(vars.size());
    // The casts cannot overflow: check_axis_size has capped each dimension at 100000.
    v.Nr = static_cast<int>(described.size(y));
    v.Nc = static_cast<int>(described.size(x));
    v.Projection = grid.projection;
    std::copy(std::begin(grid.args), std::end(grid.args), v.ProjArgs);
    v.VerticalSystem = levels.system;
    std::copy(levels.vert_args.begin(), levels.vert_args.end(), v.VertArgs);

    Json layout = Json::array();
    for (int i = 0; i < v.NumVars; ++i) {
        const Json &var = vars.at(static_cast<std::size_t>(i));
        const std::string name = var.at("name");
        if (name.empty())
            throw CfError(fmt::format("variable {} has an empty name", i + 1));
        const std::string cut = name.substr(0, sizeof v.VarName[i] - 1);
        // Names that differ only past the cut would become one, so each is compared with those
        // already stored.
        for (int j = 0; j < i; ++j)
            if (cut == v.VarName[j])
                throw CfError(
                    fmt::format("variables {} and {} share the name {} once cut to {} "
                                "characters",
                                vars.at(static_cast<std::size_t>(j)).at("name").get<std::string>(),
                                name, cut, sizeof v.VarName[i] - 1));
        std::memcpy(v.VarName[i], cut.c_str(), cut.size() + 1);
        const Json &attrs = var.contains("attributes") ? var.at("attributes") : none;
        if (attrs.is_object() && attrs.contains("units") && attrs.at("units").is_string()) {
            // Read directly and not by text_attr, which would turn hPa into hpa. Units longer than
            // the field are cut without an error.
            const std::string units =
                attrs.at("units").get<std::string>().substr(0, sizeof v.Units[i] - 1);
            std::memcpy(v.Units[i], units.c_str(), units.size() + 1);
        }
        // One flag per dimension, in the order of "dimensions". Time is never reversed; pressures
        // stored top down on (time, lev, lat, lon) give false, true, then the flags of y and x.
        Json reverse = dated ? Json::array() : Json::array({false});
        if (ordered[static_cast<std::size_t>(i)].size() == lead + 3) {
            // The search cannot miss, since the loop above gathered every level name.
            const std::size_t a = static_cast<std::size_t>(
                std::find(level_names.begin(), level_names.end(), ordered[i].at(lead)) -
                level_names.begin());
            // Nl counts this variable's own levels, not the merged ones: 850 and 700 within 1000,
            // 850, 700 give Nl 2 and LowLev 1.
            v.Nl[i] = static_cast<int>(level_axes[a].values.size());
            v.LowLev[i] = levels.placement[a].low;
            reverse.push_back(levels.placement[a].reverse);
        } else {
            v.Nl[i] = 1;
        }
        reverse.push_back(grid.reverse_y);
        reverse.push_back(grid.reverse_x);
        layout.push_back(json_object({{"name", name},
                                      {"record_index", i},
                                      {"dimensions", ordered[static_cast<std::size_t>(i)]},
                                      {"reverse", std::move(reverse)}}));
    }
    Json out = json_object({{"variables", std::move(layout)}});
    // Present only for a grid that moved, which the caller allowed with "sphere".
    if (moved) out["earth"] = json_object({{"moved", grid.moved}, {"text", grid.move_text}});
    return out;
}

}  // namespace atmora_cf
