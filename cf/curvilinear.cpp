// A grid given by the 2-D latitude and longitude of every point, without
// coordinate variables for its axes (what cdo writes after
// -setgridtype,curvilinear): the axes of the grid mapping's plane are found by
// projecting every point with PROJ, and taken only when they are regular.
#include <fmt/format.h>

#include <cmath>

#include "cf_read.h"

namespace atmora_cf {

namespace {

// Points off a regular grid by more than this part of a step are no such grid;
// latitudes and longitudes stored as floats are some metres off.
constexpr double kTolerance = 1e-3;

// The straight line through the means of the first and last lines of points.
struct Line {
    double first = 0, step = 0;
};

}  // namespace

void derive_axes(const Json &mapping, const AxisIn &lat, const AxisIn &lon, std::size_t ny,
                 std::size_t nx, AxisIn &y, AxisIn &x) {
    if (lat.values.size() != ny * nx || lon.values.size() != ny * nx)
        throw CfError(fmt::format("the 2-D coordinates {} and {} do not hold one value per point",
                                  lat.name, lon.name));
    if (ny < 2 || nx < 2) return;  // no grid to derive: the axes' own check refuses it
    const std::string name = mapping.is_null() ? "latitude_longitude" : mapping_name(mapping);
    const bool geographic = name == "latitude_longitude";
    const bool rotated = name == "rotated_latitude_longitude";
    // In the plane of the file's own earth, where its grid is regular; what
    // reading it on the one sphere does to it is weighed as for any grid.
    const std::string proj = geographic ? "" : proj_from_cf(mapping, file_earth(mapping).proj);
    std::vector<double> px(ny * nx), py(ny * nx);
    for (std::size_t p = 0; p < ny * nx; ++p) {
        if (!std::isfinite(lat.values[p]) || !std::isfinite(lon.values[p]))
            throw CfError(fmt::format("the 2-D coordinates {} and {} hold no position at row {} "
                                      "column {}",
                                      lat.name, lon.name, p / nx + 1, p % nx + 1));
        if (geographic) {
            px[p] = lon.values[p];
            py[p] = lat.values[p];
        } else {
            project(proj, lat.values[p], lon.values[p], px[p], py[p]);
        }
    }
    // Longitudes of either kind run on across the dateline, whole turns apart.
    if (geographic || rotated)
        for (std::size_t r = 0; r < ny; ++r)
            for (std::size_t c = 0; c < nx; ++c) {
                const std::size_t p = r * nx + c, before = c ? p - 1 : (r ? p - nx : p);
                px[p] += 360.0 * std::round((px[before] - px[p]) / 360.0);
            }
    auto line = [&](bool along_x) {
        const std::size_t n = along_x ? nx : ny, across = along_x ? ny : nx;
        auto mean = [&](std::size_t i) {
            double sum = 0;
            for (std::size_t k = 0; k < across; ++k)
                sum += along_x ? px[k * nx + i] : py[i * nx + k];
            return sum / static_cast<double>(across);
        };
        Line l;
        l.first = mean(0);
        l.step = n > 1 ? (mean(n - 1) - l.first) / static_cast<double>(n - 1) : 0.0;
        return l;
    };
    const Line lx = line(true), ly = line(false);
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t p = 0; p < ny * nx; ++p) {
        const double dx = std::fabs(px[p] - (lx.first + static_cast<double>(p % nx) * lx.step));
        const double dy = std::fabs(py[p] - (ly.first + static_cast<double>(p / nx) * ly.step));
        // Points that do not spread along an axis are no grid at all.
        const double off = lx.step == 0 || ly.step == 0
                               ? HUGE_VAL
                               : std::fmax(dx / std::fabs(lx.step), dy / std::fabs(ly.step));
        if (!(off <= worst)) {
            worst = off;
            at = p;
        }
    }
    if (!(worst <= kTolerance))
        throw CfError(fmt::format(
            "the latitudes and longitudes of {} and {} are not a regular grid of the {} mapping: "
            "row {} column {} lies {:.3g} of a step off it (at most {} taken)",
            lat.name, lon.name, name, at / nx + 1, at % nx + 1, worst, kTolerance));
    const char *units = geographic || rotated ? "degrees" : "m";
    y.values.resize(ny);
    x.values.resize(nx);
    for (std::size_t r = 0; r < ny; ++r) y.values[r] = ly.first + static_cast<double>(r) * ly.step;
    for (std::size_t c = 0; c < nx; ++c) x.values[c] = lx.first + static_cast<double>(c) * lx.step;
    y.attrs = json_object({{"units", geographic ? "degrees_north" : units},
                           {"standard_name", geographic ? "latitude"
                                             : rotated  ? "grid_latitude"
                                                        : "projection_y_coordinate"}});
    x.attrs = json_object({{"units", geographic ? "degrees_east" : units},
                           {"standard_name", geographic ? "longitude"
                                             : rotated  ? "grid_longitude"
                                                        : "projection_x_coordinate"}});
}

}  // namespace atmora_cf
