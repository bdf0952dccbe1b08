// The rotated latitude-longitude grid in both directions: from the record's
// origin and turn to the CF pole attributes, and back. Worked on the frame's
// unit vectors, so that an origin south of the equator and a turned grid come
// out right; PROJ then does every point.
#include <cmath>

#include "cf_internal.h"

namespace atmora_cf {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

double lat_of(const double p[3]) {
    return std::asin(std::fmax(-1.0, std::fmin(1.0, p[2]))) / kDeg;
}
double lon_of(const double p[3]) {
    return std::atan2(p[1], p[0]) / kDeg;
}

// Rounding noise of the trigonometry (40.00000000000001) is no part of the grid.
double clean(double a) {
    return std::round(a * 1e9) / 1e9 + 0.0;
}

void unit(double lat, double lon, double o[3]) {
    o[0] = std::cos(lat * kDeg) * std::cos(lon * kDeg);
    o[1] = std::cos(lat * kDeg) * std::sin(lon * kDeg);
    o[2] = std::sin(lat * kDeg);
}

// Local north and east at the unit vector o (east is undefined at a pole).
void local_axes(const double o[3], double north[3], double east[3]) {
    const double l = std::atan2(o[1], o[0]), f = std::asin(std::fmax(-1.0, std::fmin(1.0, o[2])));
    north[0] = -std::sin(f) * std::cos(l);
    north[1] = -std::sin(f) * std::sin(l);
    north[2] = std::cos(f);
    east[0] = -std::sin(l);
    east[1] = std::cos(l);
    east[2] = 0.0;
}

}  // namespace

double wrap_longitude(double lon) {
    double w = std::fmod(lon, 360.0);
    if (w > 180.0) w -= 360.0;
    if (w < -180.0) w += 360.0;
    return w + 0.0;
}

void rotated_pole(double lat0, double lon0, double turn, double &pole_lat, double &pole_lon,
                  double &north_pole_grid_lon) {
    const double t = turn * kDeg;
    double o[3], north[3], east[3], p[3], e[3];
    unit(lat0, lon0, o);
    local_axes(o, north, east);
    for (int i = 0; i < 3; ++i) {
        p[i] = std::cos(t) * north[i] - std::sin(t) * east[i];  // grid north at the origin
        e[i] = std::cos(t) * east[i] + std::sin(t) * north[i];  // grid east at the origin
    }
    pole_lat = clean(lat_of(p));
    if (std::fabs(p[2]) > 1.0 - 1e-15) {
        // The grid pole is a geographic pole: its longitude then places the origin.
        pole_lon = clean(wrap_longitude(lon0 - 180.0));
        north_pole_grid_lon = 0.0;
        return;
    }
    pole_lon = clean(lon_of(p));
    // The geographic pole (0, 0, 1) in the grid frame (x = origin, y = grid east).
    north_pole_grid_lon = clean(std::atan2(e[2], o[2]) / kDeg);
}

void rotated_origin(double pole_lat, double pole_lon, double north_pole_grid_lon, double &lat0,
                    double &lon0, double &turn) {
    double p[3];
    unit(pole_lat, pole_lon, p);
    const double l = north_pole_grid_lon * kDeg;
    // The geographic pole lies at grid longitude l: along w = cos l X + sin l Y
    // from the grid pole, where X is the origin and Y = p x X grid east.
    double w[3] = {-p[2] * p[0], -p[2] * p[1], 1.0 - p[2] * p[2]};
    double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (n < 1e-12) {
        // The grid pole is a geographic pole: any w in the equator plane will do.
        w[0] = std::cos((pole_lon + 180.0) * kDeg);
        w[1] = std::sin((pole_lon + 180.0) * kDeg);
        w[2] = 0.0;
        n = 1.0;
    }
    for (double &c : w) c /= n;
    const double pw[3] = {p[1] * w[2] - p[2] * w[1], p[2] * w[0] - p[0] * w[2],
                          p[0] * w[1] - p[1] * w[0]};
    double o[3];
    for (int i = 0; i < 3; ++i) o[i] = std::cos(l) * w[i] - std::sin(l) * pw[i];
    double north[3], east[3];
    local_axes(o, north, east);
    double pn = 0, pe = 0;
    for (int i = 0; i < 3; ++i) {
        pn += p[i] * north[i];
        pe += p[i] * east[i];
    }
    lat0 = clean(lat_of(o));
    lon0 = clean(lon_of(o));
    turn = clean(std::atan2(-pe, pn) / kDeg);
}

}  // namespace atmora_cf
