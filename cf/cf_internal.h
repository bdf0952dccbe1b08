// Shared pieces of the CF description: the error type that carries a refusal
// to the C boundary, and the number helpers every part uses.
#ifndef ATMORA_CF_INTERNAL_H
#define ATMORA_CF_INTERNAL_H

#include <stdexcept>
#include <string>
#include <vector>

#include "cf_json.h"
#include "qgd.h"

namespace atmora_cf {

// A record or request this library cannot serve; the text is the one line the
// caller receives.
struct CfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A float of the record as the decimal number it was written as: 0.1f becomes
// the double 0.1, so coordinates read as the caller typed them and turn back
// into the same float.
double decimal(float value);

// The ProjArgs slot of the argument named `key` of `projection`, as the
// library's projection table gives it (qgdProjectionSlot); throws when it has none.
int proj_slot(int projection, const char *key);

// Checks the counts and codes that size every loop over the record.
void check_record(const qgdstruct &v);

// The 1-D axes of the grid and what the description calls them.
struct GridAxes {
    std::string y_name, x_name;
    Json y_attrs, x_attrs;
    std::vector<double> y, x;
    double y_step = 0, x_step = 0;  // y[i] = y[0] + i*y_step, likewise x
};
GridAxes grid_axes(const qgdstruct &v);

// The grid mapping: its CF attributes and the PROJ definition of its CRS.
// Projection 0 has none (empty name).
struct GridMapping {
    std::string name;
    Json attrs = Json::object();
    std::string proj;  // PROJ string of the CRS; axes in the units of GridAxes
};
GridMapping grid_mapping(const qgdstruct &v);
// True when the description carries 2-D latitude and longitude.
bool has_2d_latlon(const qgdstruct &v);

// CF grid-mapping attributes as a PROJ CRS on the one spherical earth;
// refuses a mapping the format cannot hold.
std::string proj_from_cf(const Json &attrs, const std::string &figure = "");
// The figure of the earth a grid mapping names, as PROJ arguments ("+a=... +rf=...")
// and in words; both empty when it names none or the one spherical earth.
struct Earth {
    std::string proj, words;
};
Earth file_earth(const Json &attrs);
// The largest distance, in metres on the one sphere, between a grid point
// placed by the CRS `file` and by `sphere` (PROJ strings of one projection on
// two earths), over the points (y[r], x[c]) in the CRS's units.
double largest_move(const std::string &file, const std::string &sphere,
                    const std::vector<double> &y, const std::vector<double> &x);
std::string mapping_name(const Json &attrs);
// Refuses an earth_radius that is no positive number of metres.
void check_earth_radius(const Json &attrs);

// PROJ services on a CRS given as a PROJ string.
std::string crs_wkt(const std::string &proj);
// Geographic latitude and longitude of every (y[r], x[c]), in grid order.
void latlon(const std::string &proj, const std::vector<double> &y, const std::vector<double> &x,
            double *lat, double *lon);

// A geographic point in the CRS's own coordinates.
void project(const std::string &proj, double lat, double lon, double &x, double &y);

// Affine transform of cell corners (see qgdComputeGeoTransform).
std::vector<double> geotransform(const GridAxes &axes);

// The whole description.
Json describe(const qgdstruct &v);

// The inverse: a record from a description as a netCDF reader finds it, and
// the layout that says how each record variable is read (see qgdRecordFromCF).
Json record_from_cf(const Json &description, qgdstruct &v);

// The rotated grid's pole and the grid longitude of the geographic pole for
// a grid whose origin lies at (lat0, lon0), turned there by `turn` degrees
// anticlockwise; and back.
void rotated_pole(double lat0, double lon0, double turn, double &pole_lat, double &pole_lon,
                  double &north_pole_grid_lon);
void rotated_origin(double pole_lat, double pole_lon, double north_pole_grid_lon, double &lat0,
                    double &lon0, double &turn);

// Longitude into -180..180.
double wrap_longitude(double lon);

}  // namespace atmora_cf

#endif
