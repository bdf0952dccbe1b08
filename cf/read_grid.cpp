// A file's horizontal grid as one of the record's five projections: the
// inverse of the description's mapping, with PROJ placing the reference point.
#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "cf_read.h"
#include "qgd_cf.h"

namespace atmora_cf {

namespace {

// A regular axis: first value, step, and its direction set to the record's.
struct Regular {
    // When reverse is true, first is the last value of the file's axis.
    double first = 0, step = 0;  // step > 0; first is the north or west end
    bool reverse = false;
};

// Checks that an axis is evenly spaced and returns it in the record's order. descending is true
// for rows, which start in the north, and false for columns, which start in the west. One value
// alone is refused, since it gives no step.
Regular regular(const AxisIn &a, const char *what, int limit, bool descending) {
    const std::size_t n = a.values.size();
    if (n > static_cast<std::size_t>(limit))
        throw CfError(fmt::format("Too many {}: {} ({} is maximum)", what, n, limit));
    if (n < 2) throw CfError(fmt::format("Too few {}: {} (2 is minimum)", what, n));
    const double first = a.values.front(), last = a.values.back();
    // Taking the step from the whole span spreads the rounding of the stored values: 0, 10, 20, 30
    // give 30 / 3 = 10.
    const double step = (last - first) / static_cast<double>(n - 1);
    bool ok = std::isfinite(step) && step != 0.0;
    // Each value may be off by a hundred-thousandth of a step, which is 0.000005 for a step of
    // 0.5. A NaN fails the comparison, so it is refused as well.
    for (std::size_t i = 0; ok && i < n; ++i)
        ok = std::fabs(a.values[i] - (first + static_cast<double>(i) * step)) <=
             1e-5 * std::fabs(step);
    if (!ok)
        throw CfError(
            fmt::format("{} is not equally spaced; the format holds regular grids only", a.name));
    Regular r;
    // Rows at 10, 20, 30 rise where the record falls, so they give reverse = true, first = 30 and
    // step = 10.
    r.reverse = descending ? step > 0 : step < 0;
    r.first = r.reverse ? last : first;
    r.step = std::fabs(step);
    return r;
}

bool one_of(const std::string &s, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (s == n) return true;
    return false;
}

// Metres per unit of a projection coordinate.
double metres(const AxisIn &a) {
    // Other units are refused rather than guessed, because a wrong factor would change both the
    // spacing and the place of the grid.
    const std::string u = text_attr(a.attrs, "units");
    if (one_of(u, {"m", "metre", "meter", "metres", "meters"})) return 1.0;
    if (one_of(u, {"km", "kilometre", "kilometer", "kilometres", "kilometers"})) return 1000.0;
    throw CfError(
        fmt::format("{} has units \"{}\"; projection coordinates must be in m or km", a.name, u));
}

double attr(const Json &attrs, const char *name, double otherwise) {
    if (!attrs.contains(name)) return otherwise;
    const Json &a = attrs.at(name);
    // An array counts by its first element, so [90] reads as 90. An empty array or a text gives
    // the fallback, just as a missing attribute does.
    const Json &x = a.is_array() && !a.empty() ? a.at(0) : a;
    return x.is_number() ? x.get<double>() : otherwise;
}

// Plane grids hold one spacing in km; returns it and sets the axes in metres.
double plane_spacing(const AxisIn &y, const AxisIn &x, Regular &ry, Regular &rx) {
    // Each axis has its own factor, so one in km and one in m can still match. Both stay in metres
    // afterwards, which the row and column sums in read_grid rely on.
    const double my = metres(y), mx = metres(x);
    ry.first *= my;
    ry.step *= my;
    rx.first *= mx;
    rx.step *= mx;
    // The spacings may differ by one part in a million, which is 1 cm at 10 km.
    if (std::fabs(rx.step - ry.step) > 1e-6 * rx.step)
        throw CfError(
            fmt::format("{} spacing {} m and {} spacing {} m differ; the format holds "
                        "one spacing",
                        x.name, rx.step, y.name, ry.step));
    return rx.step / 1000.0;
}

void scale_one(const Json &attrs, const std::string &name) {
    // A missing scale factor counts as 1. The record has no argument for another one, so it cannot
    // be kept.
    const double k = attr(attrs, "scale_factor_at_projection_origin", 1.0);
    if (std::fabs(k - 1.0) > 1e-9)
        throw CfError(
            fmt::format("{} with scale factor {} is not a grid the format can hold "
                        "(scale factor 1 at the centre)",
                        name, k));
}

// A longitude axis written back into -180..180 where it crosses the dateline
// (175, 180, -175) runs on by whole turns: the grid is regular.
AxisIn unwrapped(const AxisIn &x, bool &changed) {
    AxisIn out = x;
    changed = false;
    for (std::size_t i = 1; i < out.values.size(); ++i) {
        double &v = out.values[i];
        // By whole turns at once: a longitude of 1e300 would take forever one turn at a time.
        const double gap = v - out.values[i - 1];
        if (std::fabs(gap) <= 180.0) continue;
        // The gap is measured from the neighbour already corrected, so a turn carries on along the
        // axis. In 175, 180, -175, -170 the third value has a gap of -355, which rounds to -1 turn
        // and gives 185; the fourth then becomes 190.
        v -= 360.0 * std::round(gap / 360.0);
        changed = true;
    }
    return out;
}

}  // namespace

// The name or the unit alone is enough. The lists are in lower case, as is the axis test in
// is_grid_y, so text_attr has to give lower-case text for degrees_N or Y to match.
bool is_latitude(const AxisIn &a) {
    return text_attr(a.attrs, "standard_name") == "latitude" ||
           one_of(text_attr(a.attrs, "units"), {"degrees_north", "degree_north", "degrees_n",
                                                "degree_n", "degreesn", "degreen"});
}

bool is_longitude(const AxisIn &a) {
    return text_attr(a.attrs, "standard_name") == "longitude" ||
           one_of(text_attr(a.attrs, "units"),
                  {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"});
}

// Wider than is_latitude: each latitude axis passes here too, so a true result does not say that
// the axis is geographic.
bool is_grid_y(const AxisIn &a) {
    return is_latitude(a) || text_attr(a.attrs, "axis") == "y" ||
           one_of(text_attr(a.attrs, "standard_name"),
                  {"grid_latitude", "projection_y_coordinate"});
}

bool is_grid_x(const AxisIn &a) {
    return is_longitude(a) || text_attr(a.attrs, "axis") == "x" ||
           one_of(text_attr(a.attrs, "standard_name"),
                  {"grid_longitude", "projection_x_coordinate"});
}

// Both axes are checked for regular spacing before the mapping picks the projection. mapping may
// be null, and then the axes alone decide. The returned arguments describe the grid in the
// record's order, whatever the file's.
GridIn read_grid(const AxisIn &y, const AxisIn &x_in, const Json &mapping) {
    GridIn g;
    bool turned = false;
    // Only longitudes are unwrapped. Plane coordinates in metres step by far more than 180 and
    // would be spoiled by it.
    const AxisIn x = is_longitude(x_in) || text_attr(x_in.attrs, "standard_name") == "grid_longitude"
                         ? unwrapped(x_in, turned)
                         : x_in;
    Regular ry = regular(y, "rows", MAXROWS, true);
    // An axis -175, 180, 175 arrives unwrapped as -175, -180, -185. It is reversed with first =
    // -185, and the turn added below makes that 175.
    Regular rx = regular(x, "columns", MAXCOLUMNS, false);
    // The west end of an axis run backwards across the dateline lies a turn west.
    if (turned && rx.first < -180.0) rx.first += 360.0;
    // first and step already follow the record's order, so the caller has to flip the data along
    // an axis marked here.
    g.reverse_y = ry.reverse;
    g.reverse_x = rx.reverse;
    const bool latlon = is_latitude(y) && is_longitude(x);
    const std::string name = mapping.is_null() ? "" : mapping_name(mapping);
    if (!mapping.is_null()) check_earth_radius(mapping);
    // Stores a projection with its arguments by key, so the order of the pairs below does not
    // matter. Values are narrowed to float, and a key the projection lacks throws in proj_slot.
    auto set = [&](int projection, std::initializer_list<std::pair<const char *, double>> args) {
        g.projection = projection;
        for (const auto &[key, value] : args)
            g.args[proj_slot(projection, key)] = static_cast<float>(value);
    };
    // Without a mapping, latitude and longitude axes give projection 1 and other axes projection
    // 0. A latitude_longitude mapping on other axes is a contradiction and is refused.
    if (name.empty() || name == "latitude_longitude") {
        if (!latlon && !name.empty())
            throw CfError(
                fmt::format("grid mapping latitude_longitude on axes {} and {}, which "
                            "are not latitude and longitude",
                            y.name, x.name));
        // first is the north end, so 181 rows from 90 at step 1 end at 90 - 180 = -90, which
        // passes. The small margin lets rounding at the poles through.
        const double south = ry.first - static_cast<double>(y.values.size() - 1) * ry.step;
        if (latlon && (ry.first > 90.0 + 1e-9 || south < -90.0 - 1e-9))
            throw CfError(
                fmt::format("{} runs from {} to {}, beyond the poles", y.name, south, ry.first));
        set(latlon ? QGD_PROJ_LATLON : QGD_PROJ_GENERIC,
            {{"north", ry.first},
             {"west", rx.first},
             {"row_increment", ry.step},
             {"column_increment", rx.step}});
        return g;
    }
    const std::string proj = proj_from_cf(mapping);  // refuses unknown mappings
    const Earth earth = file_earth(mapping);
    // With no separate earth to compare, the points are not measured and g.moved keeps its initial
    // value.
    if (!earth.proj.empty()) {
        std::vector<double> ys = y.values, xs = x.values;
        // PROJ takes plane coordinates in metres, while rotated axes are in degrees and go in
        // unscaled. The file's own order is kept, as it does not affect a maximum.
        if (name != "rotated_latitude_longitude") {
            const double my = metres(y), mx = metres(x);
            for (double &v : ys) v *= my;
            for (double &v : xs) v *= mx;
        }
        // The same mapping is read once on the file's earth and once on the sphere. The move is
        // only recorded here, not refused: 1500 m reads as 1.5 km in the text and 350 m as 350 m.
        g.moved = largest_move(proj_from_cf(mapping, earth.proj), proj, ys, xs);
        // Less than a metre is below what the grid's coordinates hold.
        if (g.moved >= 1.0)
            g.move_text = fmt::format(
                "grid mapping {} is on {}; on the format's one sphere (radius {} m) its points "
                "move by up to {}",
                name, earth.words, QGD_CF_EARTH_RADIUS,
                g.moved >= 1000.0 ? fmt::format("{:.1f} km", g.moved / 1000.0)
                                  : fmt::format("{:.0f} m", g.moved));
    }
    if (name == "lambert_conformal_conic") {
        const double km = plane_spacing(y, x, ry, rx);
        const Json &sp = mapping.at("standard_parallel");
        const double lat1 = sp.is_array() ? sp.at(0).get<double>() : sp.get<double>();
        // A single parallel, given as a number or as an array of one, makes both latitudes equal:
        // a cone that touches the sphere along one circle.
        const double lat2 = sp.is_array() ? sp.at(sp.size() - 1).get<double>() : lat1;
        const double lon0 = attr(mapping, "longitude_of_central_meridian", 0.0);
        double px, py;
        // PROJ says where the pole falls on the file's plane, so an origin set elsewhere needs no
        // extra sum here. With ry.first = 500000, py = 0 and a step of 10000, pole_row is 50,
        // which plane_axes turns back into 500000.
        project(proj, lat1 + lat2 >= 0 ? 90.0 : -90.0, lon0, px, py);
        set(QGD_PROJ_LAMBERT, {{"latitude_1", lat1},
                               {"latitude_2", lat2},
                               {"pole_row", (ry.first - py) / ry.step},
                               {"pole_column", (px - rx.first) / rx.step},
                               {"central_longitude", wrap_longitude(lon0)},
                               {"column_increment_km", km}});
        return g;
    }
    if (name == "polar_stereographic" || name == "stereographic") {
        const double km = plane_spacing(y, x, ry, rx);
        double lat0 = attr(mapping, "latitude_of_projection_origin", 0.0), lon0;
        if (name == "polar_stereographic") {
            // Some polar mappings give their longitude under the general name, which is read only
            // when the polar one is absent.
            lon0 = mapping.contains("straight_vertical_longitude_from_pole")
                       ? attr(mapping, "straight_vertical_longitude_from_pole", 0.0)
                       : attr(mapping, "longitude_of_projection_origin", 0.0);
            // Without a standard_parallel the plane is taken as true at the pole. A parallel of 60
            // would make the scale at the pole differ from 1, so it is refused; -90 passes like
            // 90.
            const double ts = attr(mapping, "standard_parallel", lat0);
            if (std::fabs(std::fabs(ts) - 90.0) > 1e-9)
                throw CfError(
                    fmt::format("polar_stereographic with standard_parallel {} is not a "
                                "grid the format can hold (scale factor 1 at the pole)",
                                ts));
            if (std::fabs(std::fabs(lat0) - 90.0) > 1e-9)
                throw CfError(
                    fmt::format("polar_stereographic with latitude_of_projection_origin {}", lat0));
        } else {
            lon0 = attr(mapping, "longitude_of_projection_origin", 0.0);
        }
        scale_one(mapping, name);
        double cx, cy;
        // The centre's row and column count from the north-west point and need not be whole or
        // inside the grid. A centre north of the first row has cy > ry.first and gets a negative
        // row.
        project(proj, lat0, lon0, cx, cy);
        set(QGD_PROJ_STEREOGRAPHIC, {{"center_latitude", lat0},
                                     {"center_longitude", wrap_longitude(lon0)},
                                     {"center_row", (ry.first - cy) / ry.step},
                                     {"center_column", (cx - rx.first) / rx.step},
                                     {"column_spacing", km}});
        return g;
    }
    // rotated_latitude_longitude
    double lat0, lon0, turn;
    // The defaults describe a pole that is not moved, at latitude 90. The axes stay in rotated
    // degrees, and only the pole's place is converted to the record's centre and rotation, undoing
    // rotated_pole in grid_mapping.
    rotated_origin(attr(mapping, "grid_north_pole_latitude", 90.0),
                   attr(mapping, "grid_north_pole_longitude", 0.0),
                   attr(mapping, "north_pole_grid_longitude", 0.0), lat0, lon0, turn);
    set(QGD_PROJ_ROTATED, {{"latitude_0_0", ry.first},
                           {"longitude_0_0", rx.first},
                           {"row_increment", ry.step},
                           {"column_increment", rx.step},
                           {"center_latitude", lat0},
                           {"center_longitude", wrap_longitude(lon0)},
                           {"rotation", wrap_longitude(turn)}});
    return g;
}

}  // namespace atmora_cf
