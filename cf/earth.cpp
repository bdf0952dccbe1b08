// The figure of the earth a file's grid mapping names, against the format's
// one sphere: an ellipsoid (or another sphere) moves the grid's points when
// the grid is read on that sphere, by as much as largest_move says.
#include <fmt/format.h>
#include <proj.h>

#include <cmath>
#include <memory>

#include "cf_internal.h"
#include "qgd_cf.h"

namespace atmora_cf {

namespace {

// The attribute must exist, which file_earth checks before each call. Infinities and NaN are
// refused here, so the comparisons that follow work on finite numbers.
double number(const Json &attrs, const char *name) {
    const Json &a = attrs.at(name);
    const Json &x = a.is_array() && !a.empty() ? a.at(0) : a;
    if (!x.is_number() || !std::isfinite(x.get<double>()))
        throw CfError(fmt::format("grid mapping attribute {} is not a number", name));
    return x.get<double>();
}

// Radii within a millimetre count as the same sphere, so rounding in a file's text does not make
// it another earth.
bool the_sphere(double a) {
    return std::fabs(a - QGD_CF_EARTH_RADIUS) < 1e-3;
}

Earth sphere(double r) {
    if (!(r > 0)) throw CfError(fmt::format("grid mapping names an earth of radius {} m", r));
    // An empty result makes proj_from_cf fall back to the format's own sphere.
    if (the_sphere(r)) return {};
    return {fmt::format("+R={}", r), fmt::format("the sphere of radius {} m", r)};
}

Earth ellipsoid(double a, double rf, const std::string &name) {
    // The inverse flattening is a / (a - b), so b = a * (1 - 1 / rf) is positive only for rf above
    // 1.
    if (!(a > 0) || !(rf > 1))
        throw CfError(fmt::format("grid mapping names an ellipsoid of semi-major axis {} m and "
                                  "inverse flattening {}", a, rf));
    return {fmt::format("+a={} +rf={}", a, rf),
            fmt::format("the ellipsoid {}semi-major axis {} m, inverse flattening {}",
                        name.empty() || name == "unknown" ? "" : name + " (", a, rf) +
                (name.empty() || name == "unknown" ? "" : ")")};
}

// The ellipsoid of a WKT CRS, through PROJ.
Earth from_wkt(const std::string &wkt) {
    struct Free {
        void operator()(PJ_CONTEXT *c) const { proj_context_destroy(c); }
        void operator()(PJ *p) const { proj_destroy(p); }
    };
    // The context is declared before the objects made in it: locals are destroyed in reverse
    // order, and PROJ objects must go before their context.
    std::unique_ptr<PJ_CONTEXT, Free> c(proj_context_create());
    if (!c) return {};
    proj_log_level(c.get(), PJ_LOG_NONE);
    std::unique_ptr<PJ, Free> crs(proj_create(c.get(), wkt.c_str()));
    if (!crs) return {};  // the CF attributes are the mapping; a WKT PROJ cannot read adds nothing
    std::unique_ptr<PJ, Free> e(proj_get_ellipsoid(c.get(), crs.get()));
    double a = 0, b = 0, rf = 0;
    int computed = 0;
    if (!e || !proj_ellipsoid_get_parameters(c.get(), e.get(), &a, &b, &computed, &rf)) return {};
    const char *name = proj_get_name(e.get());
    // PROJ reports a sphere by an inverse flattening of 0.
    if (rf == 0) return sphere(a);
    return ellipsoid(a, rf, name ? name : "");
}

}  // namespace

Earth file_earth(const Json &attrs) {
    if (!attrs.is_object()) return {};
    const bool major = attrs.contains("semi_major_axis");
    if (attrs.contains("inverse_flattening") && major) {
        const double rf = number(attrs, "inverse_flattening");
        // An inverse flattening of 0 stands for a sphere, so it falls through to the axes below.
        if (rf != 0) return ellipsoid(number(attrs, "semi_major_axis"), rf, "");
    }
    if (attrs.contains("semi_minor_axis") && major) {
        const double a = number(attrs, "semi_major_axis"), b = number(attrs, "semi_minor_axis");
        // Equal axes fall through to the sphere, which also keeps a - b from being 0. With a =
        // 6378137 and b = 6356752.314, a / (a - b) is about 298.257.
        if (a != b) {
            if (!(b > 0) || !(a > b))
                throw CfError(fmt::format("grid mapping names an ellipsoid of semi-axes {} m "
                                          "and {} m", a, b));
            return ellipsoid(a, a / (a - b), "");
        }
    }
    if (major) return sphere(number(attrs, "semi_major_axis"));
    if (attrs.contains("earth_radius")) return sphere(number(attrs, "earth_radius"));
    // The WKT is consulted only when neither semi_major_axis nor earth_radius is present; a minor
    // axis or flattening alone decides nothing.
    if (attrs.contains("crs_wkt") && attrs.at("crs_wkt").is_string())
        return from_wkt(attrs.at("crs_wkt").get<std::string>());
    return {};
}

}  // namespace atmora_cf
