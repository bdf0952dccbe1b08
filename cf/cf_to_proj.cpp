// CF grid-mapping attributes to a PROJ CRS on the one spherical earth: the
// description's CRS is made from the attributes it writes, and a file's
// grid mapping is read through the same translation.
#include <fmt/format.h>

#include <cmath>

#include "cf_internal.h"
#include "qgd_cf.h"

namespace atmora_cf {

namespace {

// A netCDF reader may hand over a number as a bare value or as an array, so both are taken; of an
// array only the first element counts, and [25.0, 30.0] gives 25. An absent attribute gives
// `otherwise`, while one that is present but not numeric, an empty array included, is refused.
double number(const Json &attrs, const char *name, double otherwise) {
    if (!attrs.contains(name)) return otherwise;
    const Json &a = attrs.at(name);
    const Json &x = a.is_array() && !a.empty() ? a.at(0) : a;
    if (!x.is_number())
        throw CfError(fmt::format("grid mapping attribute {} is not a number", name));
    return x.get<double>();
}

double required(const Json &attrs, const char *name, const std::string &mapping) {
    // This test must come before number(), which would quietly return its default for an absent
    // attribute; the 0.0 passed below is therefore never the result.
    if (!attrs.contains(name))
        throw CfError(fmt::format("grid mapping {} lacks its attribute {}", mapping, name));
    return number(attrs, name, 0.0);
}

}  // namespace

std::string mapping_name(const Json &attrs) {
    // contains() is false for any value that is not an object, so a null mapping also ends in this
    // refusal.
    if (!attrs.contains("grid_mapping_name") || !attrs.at("grid_mapping_name").is_string())
        throw CfError("the grid mapping variable has no grid_mapping_name");
    return attrs.at("grid_mapping_name").get<std::string>();
}

void check_earth_radius(const Json &attrs) {
    if (!attrs.contains("earth_radius")) return;
    const double r = number(attrs, "earth_radius", 0.0);
    // The negated comparison also catches NaN, which r <= 0 would let through. An absent radius
    // has already passed above.
    if (!(r > 0.0) || !std::isfinite(r))
        throw CfError(fmt::format(
            "grid mapping attribute earth_radius is {}; a radius must be a positive length", r));
}

std::string proj_from_cf(const Json &attrs, const std::string &figure) {
    const std::string name = mapping_name(attrs);
    // A given figure replaces the sphere's +R entirely. +type=crs makes PROJ read the string as a
    // CRS instead of a bare coordinate operation.
    const std::string earth =
        (figure.empty() ? fmt::format("+R={}", QGD_CF_EARTH_RADIUS) : figure) + " +no_defs +type=crs";
    // Used only by the mappings in metres; the two in degrees leave it out. It is read before the
    // mapping is chosen, so a false_easting that is not a number is refused for each of them.
    const std::string shift = fmt::format("+x_0={} +y_0={}", number(attrs, "false_easting", 0.0),
                                          number(attrs, "false_northing", 0.0));
    if (name == "latitude_longitude") return "+proj=longlat " + earth;
    if (name == "lambert_conformal_conic") {
        // An absent attribute becomes a null value, which the check below refuses along with
        // arrays of a wrong length.
        const Json &sp =
            attrs.contains("standard_parallel") ? attrs.at("standard_parallel") : Json();
        if (!sp.is_number() && !(sp.is_array() && (sp.size() == 1 || sp.size() == 2)))
            throw CfError("grid mapping lambert_conformal_conic lacks its standard_parallel");
        // One parallel serves as both: 25 or [25] gives lat_1 = lat_2 = 25, while [30, 60] gives
        // 30 and 60.
        const double lat1 = sp.is_array() ? sp.at(0).get<double>() : sp.get<double>();
        const double lat2 = sp.is_array() ? sp.at(sp.size() - 1).get<double>() : lat1;
        return fmt::format("+proj=lcc +lat_1={} +lat_2={} +lat_0={} +lon_0={} {} +units=m {}", lat1,
                           lat2, required(attrs, "latitude_of_projection_origin", name),
                           required(attrs, "longitude_of_central_meridian", name), shift, earth);
    }
    if (name == "polar_stereographic") {
        // Either attribute may name the central meridian, and the first one wins. The second is
        // required only when the first is absent.
        const double lon0 = attrs.contains("straight_vertical_longitude_from_pole")
                                ? number(attrs, "straight_vertical_longitude_from_pole", 0.0)
                                : required(attrs, "longitude_of_projection_origin", name);
        const double lat0 = required(attrs, "latitude_of_projection_origin", name);
        // A standard parallel fixes the scale by itself, so it takes precedence and a scale factor
        // beside it is not read. With origin 90 and parallel 60 the string holds +lat_0=90
        // +lat_ts=60.
        if (attrs.contains("standard_parallel"))
            return fmt::format("+proj=stere +lat_0={} +lat_ts={} +lon_0={} {} +units=m {}", lat0,
                               number(attrs, "standard_parallel", lat0), lon0, shift, earth);
        return fmt::format("+proj=stere +lat_0={} +lon_0={} +k_0={} {} +units=m {}", lat0, lon0,
                           number(attrs, "scale_factor_at_projection_origin", 1.0), shift, earth);
    }
    if (name == "stereographic")
        return fmt::format("+proj=stere +lat_0={} +lon_0={} +k_0={} {} +units=m {}",
                           required(attrs, "latitude_of_projection_origin", name),
                           required(attrs, "longitude_of_projection_origin", name),
                           number(attrs, "scale_factor_at_projection_origin", 1.0), shift, earth);
    if (name == "rotated_latitude_longitude") {
        const double pole_lat = required(attrs, "grid_north_pole_latitude", name);
        const double pole_lon = required(attrs, "grid_north_pole_longitude", name);
        // CF gives the position of the grid's north pole, whereas +lon_0 is the meridian half a
        // turn from it: a pole at longitude -162 gives +lon_0=18. The sum is not wrapped, so 190
        // gives 370.
        return fmt::format("+proj=ob_tran +o_proj=longlat +o_lat_p={} +o_lon_p={} +lon_0={} {}",
                           pole_lat, number(attrs, "north_pole_grid_longitude", 0.0),
                           pole_lon + 180.0, earth);
    }
    throw CfError(fmt::format(
        "grid mapping {} is not one the format can hold (latitude_longitude, "
        "lambert_conformal_conic, polar_stereographic, stereographic, rotated_latitude_longitude)",
        name));
}

}  // namespace atmora_cf
