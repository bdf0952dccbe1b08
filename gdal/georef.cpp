#include "georef.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <cpl_conv.h>
#include <ogr_spatialref.h>

namespace atmora_gdal {

namespace {

// One spherical earth for every projection, as the CF export writes it.
constexpr double kEarthRadiusM = 6371229.0;

std::string number(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// Centres of point (0, 0) and the spacing: x grows east along a row,
// y falls south down a column.
void set_transform(Georef &g, double x0, double dx, double y0, double dy) {
    g.has_transform = true;
    const double t[6] = {x0 - dx / 2, dx, 0.0, y0 + dy / 2, 0.0, -dy};
    for (int i = 0; i < 6; ++i) g.transform[i] = t[i];
}

std::string wkt_of(const std::string &proj, std::string &error) {
    OGRSpatialReference srs;
    if (srs.importFromProj4(proj.c_str()) != OGRERR_NONE) {
        error = "the projection is not one PROJ knows: " + proj;
        return {};
    }
    char *text = nullptr;
    const char *options[] = {"FORMAT=WKT2_2019", nullptr};
    if (srs.exportToWkt(&text, options) != OGRERR_NONE || !text) {
        CPLFree(text);
        error = "the projection has no WKT form: " + proj;
        return {};
    }
    std::string out = text;
    CPLFree(text);
    return out;
}

}  // namespace

Georef describe_georef(const qgdstruct &r) {
    Georef g;
    const float *a = r.ProjArgs;
    const std::string earth = " +R=" + number(kEarthRadiusM) + " +no_defs +type=crs";
    std::string proj;
    switch (r.Projection) {
        case 0:  // generic linear: a grid, but nowhere on the earth
            set_transform(g, a[1], a[3], a[0], a[2]);
            return g;
        case 1:
            set_transform(g, a[1], a[3], a[0], a[2]);
            proj = "+proj=longlat";
            break;
        case 2: {
            const double d = 1000.0 * a[5];
            set_transform(g, -a[3] * d, d, a[2] * d, d);
            const double pole = (a[0] + a[1] >= 0) ? 90.0 : -90.0;
            proj = "+proj=lcc +lat_1=" + number(a[0]) + " +lat_2=" + number(a[1]) +
                   " +lat_0=" + number(pole) + " +lon_0=" + number(a[4]) + " +x_0=0 +y_0=0";
            break;
        }
        case 3: {
            const double d = 1000.0 * a[4];
            set_transform(g, -a[3] * d, d, a[2] * d, d);
            if (std::fabs(a[0]) == 90.0f)
                proj = "+proj=stere +lat_0=" + number(a[0]) + " +lat_ts=" + number(a[0]) +
                       " +lon_0=" + number(a[1]);
            else
                proj = "+proj=stere +lat_0=" + number(a[0]) + " +lon_0=" + number(a[1]) + " +k=1";
            proj += " +x_0=0 +y_0=0";
            break;
        }
        case 4: {
            set_transform(g, a[1], a[3], a[0], a[2]);
            double pole_lon = a[5] - 180.0;
            if (pole_lon < -180.0) pole_lon += 360.0;
            proj = "+proj=ob_tran +o_proj=longlat +o_lat_p=" + number(90.0 - a[4]) +
                   " +o_lon_p=" + number(a[6]) + " +lon_0=" + number(pole_lon + 180.0);
            break;
        }
        default:
            g.error = "unknown projection " + std::to_string(r.Projection);
            return g;
    }
    g.wkt = wkt_of(proj + earth, g.error);
    return g;
}

}  // namespace atmora_gdal
