// PROJ does every projection: the CRS as WKT, and grid points to latitude and
// longitude. Each call has its own PROJ context, so calls may run in parallel.
#include <fmt/format.h>
#include <proj.h>

#include <cmath>
#include <memory>

#include "cf_internal.h"
#include "qgd_cf.h"

namespace atmora_cf {

namespace {

// Does the library's PROJ work: writes a CRS as WKT, takes grid points to latitude and longitude
// and back, and measures how far points move between two earths. The public functions each make a
// context, build their CRS objects in it and, where points are moved, make an operation and
// normalise its axis order before use. Contexts and PROJ objects are held by unique_ptr, so they
// are released when a CfError is thrown. The context is declared first in each function and is
// therefore destroyed last.
struct ContextFree {
    void operator()(PJ_CONTEXT *c) const { proj_context_destroy(c); }
};
// A PJ is tied to the context it was made in, so a Pj must be gone before its Context.
struct PjFree {
    void operator()(PJ *p) const { proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextFree>;
using Pj = std::unique_ptr<PJ, PjFree>;

Context new_context() {
    Context c(proj_context_create());
    if (!c) throw CfError("PROJ: cannot create a context");
    // PROJ would otherwise print its own diagnostics; ours are the caller's.
    proj_log_level(c.get(), PJ_LOG_NONE);
    return c;
}

// Reads the last error kept in the context, so call it before another PROJ call on c. PROJ can
// return no text, which would be undefined behaviour in a std::string.
std::string proj_error(PJ_CONTEXT *c) {
    const char *text = proj_context_errno_string(c, proj_context_errno(c));
    return text ? text : "unknown error";
}

// The string should carry +type=crs, as the longlat strings below do; without it PROJ makes a
// coordinate operation of a +proj string, not a CRS.
Pj new_crs(PJ_CONTEXT *c, const std::string &proj) {
    Pj crs(proj_create(c, proj.c_str()));
    if (!crs)
        throw CfError(fmt::format("PROJ refuses the grid's CRS ({}): {}", proj, proj_error(c)));
    return crs;
}

}  // namespace

std::string crs_wkt(const std::string &proj) {
    Context c = new_context();
    Pj crs = new_crs(c.get(), proj);
    const char *wkt = proj_as_wkt(c.get(), crs.get(), PJ_WKT2_2019, nullptr);
    if (!wkt) throw CfError("PROJ cannot write the grid's CRS as WKT: " + proj_error(c.get()));
    // The text belongs to the PJ object. It is copied into the returned string before crs is
    // destroyed.
    return wkt;
}

void latlon(const std::string &proj, const std::vector<double> &y, const std::vector<double> &x,
            double *lat, double *lon) {
    Context c = new_context();
    Pj src = new_crs(c.get(), proj);
    // The target uses the library's one radius, so a grid CRS on the same sphere is only
    // unprojected, with no change of earth.
    Pj dst = new_crs(c.get(),
                     fmt::format("+proj=longlat +R={} +no_defs +type=crs", QGD_CF_EARTH_RADIUS));
    Pj op(proj_create_crs_to_crs_from_pj(c.get(), src.get(), dst.get(), nullptr, nullptr));
    if (!op) throw CfError("PROJ finds no way to latitude and longitude: " + proj_error(c.get()));
    // Easting/longitude first on both sides, whatever the CRS's axis order.
    Pj norm(proj_normalize_for_visualization(c.get(), op.get()));
    if (!norm) throw CfError("PROJ cannot order the axes: " + proj_error(c.get()));
    const std::size_t nr = y.size(), nc = x.size();
    for (std::size_t r = 0; r < nr; ++r) {
        // lat and lon must each hold nr * nc values. In a grid of 10 columns, row 2 starts at
        // element 20.
        double *la = lat + r * nc, *lo = lon + r * nc;
        for (std::size_t i = 0; i < nc; ++i) {
            // PROJ works in place, so the output row first holds the input: x in lo and the row's
            // single y, repeated, in la.
            lo[i] = x[i];
            la[i] = y[r];
        }
        // Strides are in bytes and counts in points; height and time are left out as null with
        // count 0. The returned count is not needed, because PROJ marks a point it cannot
        // transform with an infinite value, which the loop below finds.
        proj_trans_generic(norm.get(), PJ_FWD, lo, sizeof(double), nc, la, sizeof(double), nc,
                           nullptr, 0, 0, nullptr, 0, 0);
        for (std::size_t i = 0; i < nc; ++i)
            if (!std::isfinite(lo[i]) || !std::isfinite(la[i]))
                throw CfError(fmt::format("PROJ cannot place row {} column {} on the earth", r, i));
    }
}

// Goes the opposite way to latlon for a single point. read_grid uses it to find where a pole or a
// projection centre falls on a file's plane.
void project(const std::string &proj, double lat, double lon, double &x, double &y) {
    Context c = new_context();
    Pj src = new_crs(c.get(),
                     fmt::format("+proj=longlat +R={} +no_defs +type=crs", QGD_CF_EARTH_RADIUS));
    Pj dst = new_crs(c.get(), proj);
    Pj op(proj_create_crs_to_crs_from_pj(c.get(), src.get(), dst.get(), nullptr, nullptr));
    if (!op) throw CfError("PROJ finds no way from latitude and longitude: " + proj_error(c.get()));
    Pj norm(proj_normalize_for_visualization(c.get(), op.get()));
    if (!norm) throw CfError("PROJ cannot order the axes: " + proj_error(c.get()));
    // Longitude goes first because the normalised operation takes it so, whatever order the CRS
    // itself declares.
    PJ_COORD in = proj_coord(lon, lat, 0, 0);
    const PJ_COORD out = proj_trans(norm.get(), PJ_FWD, in);
    x = out.xy.x;
    y = out.xy.y;
    // A point the projection cannot show, such as the one opposite a stereographic centre, comes
    // back infinite and is refused.
    if (!std::isfinite(x) || !std::isfinite(y))
        throw CfError(
            fmt::format("PROJ cannot place latitude {} longitude {} on the grid", lat, lon));
}

// Both CRSs read the same x and y, and the two places they give are compared as if both lay on the
// one sphere. The result is in metres, and 0 when there are no points.
double largest_move(const std::string &file, const std::string &sphere,
                    const std::vector<double> &y, const std::vector<double> &x) {
    Context c = new_context();
    // Each CRS to its own geographic CRS: the latitude and longitude it gives a point.
    auto geographic = [&](const std::string &proj) {
        Pj crs = new_crs(c.get(), proj);
        Pj geo(proj_crs_get_geodetic_crs(c.get(), crs.get()));
        if (!geo) throw CfError("PROJ finds no earth of the grid's CRS: " + proj_error(c.get()));
        Pj op(proj_create_crs_to_crs_from_pj(c.get(), crs.get(), geo.get(), nullptr, nullptr));
        if (!op) throw CfError("PROJ finds no way to latitude and longitude: " + proj_error(c.get()));
        Pj norm(proj_normalize_for_visualization(c.get(), op.get()));
        if (!norm) throw CfError("PROJ cannot order the axes: " + proj_error(c.get()));
        // norm holds all that a transformation needs, so crs, geo and op can be released here.
        return norm;
    };
    Pj a = geographic(file), b = geographic(sphere);
    double worst = 0;
    for (double yy : y)
        for (double xx : x) {
            const PJ_COORD p = proj_trans(a.get(), PJ_FWD, proj_coord(xx, yy, 0, 0));
            const PJ_COORD q = proj_trans(b.get(), PJ_FWD, proj_coord(xx, yy, 0, 0));
            const double rad = M_PI / 180.0;
            // Axes normalised: longitude, then latitude, in degrees.
            const double la1 = p.xy.y * rad, la2 = q.xy.y * rad;
            const double dla = la2 - la1, dlo = (q.xy.x - p.xy.x) * rad;
            // The haversine formula keeps its digits for points close together, where an arccosine
            // would lose them. A longitude difference of 360 degrees counts as none, so no
            // wrapping is needed. One degree of latitude alone comes to about 111.2 km.
            const double h = std::sin(dla / 2) * std::sin(dla / 2) +
                             std::cos(la1) * std::cos(la2) * std::sin(dlo / 2) * std::sin(dlo / 2);
            const double d = 2 * QGD_CF_EARTH_RADIUS * std::asin(std::sqrt(std::fmin(1.0, h)));
            if (!std::isfinite(d))
                throw CfError("PROJ cannot place the grid's points on the file's earth");
            worst = std::fmax(worst, d);
        }
    return worst;
}

}  // namespace atmora_cf
