// Each projection of the record as CF grid axes and a CF grid mapping.
#include <fmt/format.h>

#include <cmath>

#include "cf_internal.h"
#include "qgd_cf.h"

namespace atmora_cf {

namespace {

// Turns a record's projection arguments into 1-D axis coordinates with CF attributes, and into the
// attributes of its grid mapping. grid_axes and grid_mapping both switch on v.Projection and read
// arguments by key through arg and proj_slot, so a key the projection lacks ends in a CfError. The
// two must agree on the origin: Lambert and stereographic axes are zero at the pole or centre that
// the mapping attributes name, with zero false easting and northing. geotransform works from the
// finished axes alone.
double arg(const qgdstruct &v, const char *key) {
    return decimal(v.ProjArgs[proj_slot(v.Projection, key)]);
}

// Axis values start + i*step, i = 0..n-1, computed from the decimal values.
std::vector<double> line(int n, double start, double step, double &step_out) {
    std::vector<double> out(static_cast<std::size_t>(n));
    // Multiplying by i, rather than adding step again and again, keeps rounding errors from piling
    // up along a long axis.
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = start + i * step;
    step_out = step;
    return out;
}

// A null standard_name or units leaves that attribute out. Projection 0 needs this, as its
// coordinates have no CF name and no known unit.
Json axis_attrs(const char *standard_name, const char *long_name, const char *units,
                const char *axis) {
    Json a = Json::object();
    if (standard_name) a["standard_name"] = standard_name;
    a["long_name"] = long_name;
    if (units) a["units"] = units;
    a["axis"] = axis;
    return a;
}

// Lambert conformal and stereographic grids are regular in the projection
// plane: `spacing` km between points, the reference point at (row0, col0).
void plane_axes(const qgdstruct &v, double row0, double col0, double spacing_km, GridAxes &g) {
    const double m = spacing_km * 1000.0;
    g.y_name = "y";
    g.x_name = "x";
    g.y_attrs = axis_attrs("projection_y_coordinate", "y coordinate of projection", "m", "Y");
    g.x_attrs = axis_attrs("projection_x_coordinate", "x coordinate of projection", "m", "X");
    // Row 0 is the north end, so y falls by m per row and reaches 0 at row0. With a spacing of 10
    // km and row0 = 50, y[0] is 500000 and y[50] is 0.
    g.y = line(v.Nr, row0 * m, -m, g.y_step);
    // x rises eastward and is 0 at col0. The reference point may lie between points or outside the
    // grid: col0 = -3.5 gives x[0] = 3.5 * m.
    g.x = line(v.Nc, -col0 * m, m, g.x_step);
}

}  // namespace

// A negative slot means the projection has no such key. Throwing here keeps that number from being
// used as an index into the argument array.
int proj_slot(int projection, const char *key) {
    const int slot = qgdProjectionSlot(projection, key);
    if (slot >= 0) return slot;
    throw CfError(fmt::format("projection {} has no argument {}", projection, key));
}

// In these projections latitude and longitude both change along a row and along a column, so the
// 1-D axes cannot carry them. Projection 1 has them as its axes, and projection 0 has no earth
// location.
bool has_2d_latlon(const qgdstruct &v) {
    return v.Projection == QGD_PROJ_LAMBERT || v.Projection == QGD_PROJ_STEREOGRAPHIC ||
           v.Projection == QGD_PROJ_ROTATED;
}

GridAxes grid_axes(const qgdstruct &v) {
    GridAxes g;
    switch (v.Projection) {
        case QGD_PROJ_GENERIC:
            g.y_name = "y";
            g.x_name = "x";
            g.y_attrs = axis_attrs(nullptr, "grid y coordinate", nullptr, "Y");
            g.x_attrs = axis_attrs(nullptr, "grid x coordinate", nullptr, "X");
            // The row increment counts southward while rows start in the north, hence the minus
            // sign: north 60 and increment 0.5 give 60, 59.5, 59 and a y_step of -0.5.
            g.y = line(v.Nr, arg(v, "north"), -arg(v, "row_increment"), g.y_step);
            g.x = line(v.Nc, arg(v, "west"), arg(v, "column_increment"), g.x_step);
            break;
        case QGD_PROJ_LATLON:
            g.y_name = "lat";
            g.x_name = "lon";
            g.y_attrs = axis_attrs("latitude", "latitude", "degrees_north", "Y");
            g.x_attrs = axis_attrs("longitude", "longitude", "degrees_east", "X");
            g.y = line(v.Nr, arg(v, "north"), -arg(v, "row_increment"), g.y_step);
            g.x = line(v.Nc, arg(v, "west"), arg(v, "column_increment"), g.x_step);
            break;
        case QGD_PROJ_LAMBERT:
            // The pole is the reference point here, not a standard latitude, which is why
            // grid_mapping sets the latitude of origin to 90 or -90.
            plane_axes(v, arg(v, "pole_row"), arg(v, "pole_column"), arg(v, "column_increment_km"),
                       g);
            break;
        case QGD_PROJ_STEREOGRAPHIC:
            plane_axes(v, arg(v, "center_row"), arg(v, "center_column"), arg(v, "column_spacing"),
                       g);
            break;
        case QGD_PROJ_ROTATED:
            g.y_name = "rlat";
            g.x_name = "rlon";
            g.y_attrs =
                axis_attrs("grid_latitude", "latitude in rotated pole grid", "degrees", "Y");
            g.x_attrs =
                axis_attrs("grid_longitude", "longitude in rotated pole grid", "degrees", "X");
            // These two arguments are already the rotated coordinates of point (0, 0), so they
            // start the axes as they are. The position of the rotated pole enters only in
            // grid_mapping.
            g.y = line(v.Nr, arg(v, "latitude_0_0"), -arg(v, "row_increment"), g.y_step);
            g.x = line(v.Nc, arg(v, "longitude_0_0"), arg(v, "column_increment"), g.x_step);
            break;
        default:
            throw CfError(fmt::format("Projection out of range: {} (must be 0..{})", v.Projection,
                                      QGD_PROJECTIONS - 1));
    }
    return g;
}

GridMapping grid_mapping(const qgdstruct &v) {
    GridMapping m;
    // The mapping goes back before a name, an attribute or a PROJ string is set.
    if (v.Projection == QGD_PROJ_GENERIC) return m;
    m.name = "crs";
    Json &a = m.attrs;
    switch (v.Projection) {
        case QGD_PROJ_LATLON:
            a["grid_mapping_name"] = "latitude_longitude";
            break;
        case QGD_PROJ_LAMBERT: {
            const double lat1 = arg(v, "latitude_1"), lat2 = arg(v, "latitude_2"),
                         lon0 = arg(v, "central_longitude");
            // The sign of the sum picks the pole the cone opens from. Latitudes such as 30 and -30
            // sum to zero, which picks neither pole and leaves no cone.
            if (lat1 + lat2 == 0.0 || std::fabs(lat1) > 90.0 || std::fabs(lat2) > 90.0)
                throw CfError(
                    fmt::format("Lambert conformal standard latitudes {} and {} have no hemisphere",
                                lat1, lat2));
            // Latitudes 30 and 60 give 90, and -30 and -60 give -90. This puts y = 0 at the pole,
            // where plane_axes puts it through pole_row.
            const double origin = lat1 + lat2 > 0 ? 90.0 : -90.0;
            a["grid_mapping_name"] = "lambert_conformal_conic";
            a["standard_parallel"] = Json::array({lat1, lat2});
            a["longitude_of_central_meridian"] = lon0;
            a["latitude_of_projection_origin"] = origin;
            a["false_easting"] = 0.0;
            a["false_northing"] = 0.0;
            break;
        }
        case QGD_PROJ_STEREOGRAPHIC: {
            const double lat0 = arg(v, "center_latitude"), lon0 = arg(v, "center_longitude");
            // CF has a separate mapping for a plane centred on a pole, with its own longitude
            // attribute. The absolute value lets both poles take this branch.
            if (std::fabs(lat0) == 90.0) {
                a["grid_mapping_name"] = "polar_stereographic";
                a["straight_vertical_longitude_from_pole"] = lon0;
                a["latitude_of_projection_origin"] = lat0;
            } else {
                a["grid_mapping_name"] = "stereographic";
                a["longitude_of_projection_origin"] = lon0;
                a["latitude_of_projection_origin"] = lat0;
            }
            a["scale_factor_at_projection_origin"] = 1.0;
            a["false_easting"] = 0.0;
            a["false_northing"] = 0.0;
            break;
        }
        case QGD_PROJ_ROTATED: {
            double pole_lat, pole_lon, grid_lon;
            // The record holds a centre and a rotation, while CF wants the place of the rotated
            // north pole. read_grid goes the other way with rotated_origin.
            rotated_pole(arg(v, "center_latitude"), arg(v, "center_longitude"), arg(v, "rotation"),
                         pole_lat, pole_lon, grid_lon);
            a["grid_mapping_name"] = "rotated_latitude_longitude";
            a["grid_north_pole_latitude"] = pole_lat;
            a["grid_north_pole_longitude"] = pole_lon;
            a["north_pole_grid_longitude"] = grid_lon;
            break;
        }
        default:
            break;
    }
    // The radius goes in before the next line, so that the PROJ string is derived from the
    // complete set of attributes.
    a["earth_radius"] = QGD_CF_EARTH_RADIUS;
    m.proj = proj_from_cf(a);
    return m;
}

std::vector<double> geotransform(const GridAxes &g) {
    const double dx = g.x_step, dy = g.y_step;
    // Axis values are cell centres, but the transform starts at the outer corner, half a step
    // back. x[0] = 10 with dx = 2 gives 9, and y[0] = 60 with dy = -0.5 gives 60.25, north of the
    // first row. Both axes need at least one value.
    return {g.x[0] - dx / 2, dx, 0.0, g.y[0] - dy / 2, 0.0, dy};
}

}  // namespace atmora_cf
