// Reading a CF description back into a record: the pieces shared by the grid,
// vertical and time readers.
#ifndef ATMORA_CF_READ_H
#define ATMORA_CF_READ_H

#include <string_view>

#include "cf_internal.h"

namespace atmora_cf {

// One axis of the described variables: a dimension and its coordinate values.
struct AxisIn {
    std::string name;
    std::vector<double> values;
    Json attrs = Json::object();
};

// What parts a time unit from its reference date ("hours since 2024-01-01").
constexpr char kSince[] = " since ";

// Text attribute `name` in lower case, or "".
std::string text_attr(const Json &attrs, const char *name);

// What an axis's attributes say it is: geographic latitude or longitude, or
// (any grid's) y or x axis.
bool is_latitude(const AxisIn &a);
bool is_longitude(const AxisIn &a);
bool is_grid_y(const AxisIn &a);
bool is_grid_x(const AxisIn &a);
bool is_time(const AxisIn &a);
// Refuses a dimension (its size as the description gives it) far larger than
// any axis the format holds (qgdCFCheckAxisSize).
void check_axis_size(const std::string &name, const Json &size);
// Whether units text names a time unit, "<unit> since <date>" (qgdCFTimeUnits).
bool time_units(std::string_view units);
// Whether a variable may be the grid mapping a variable names: one with a
// grid_mapping_name, or a scalar (qgdCFGridMappingCandidate).
bool grid_mapping_candidate(const Json &attrs, int ndims);

// The grid: projection, its arguments, and which axes run backwards.
struct GridIn {
    int projection = 0;
    float args[MAXPROJARGS] = {};
    bool reverse_y = false, reverse_x = false;
    // Read on the one sphere, the points of a grid of another earth move:
    // how far at most, in metres, and one line saying so ("" when they stay).
    double moved = 0;
    std::string move_text;
};
GridIn read_grid(const AxisIn &y, const AxisIn &x, const Json &mapping);

// The axes y[ny] and x[nx] of a grid known only by the latitude and longitude
// of its points (lat and lon hold ny*nx values, row by row), in the plane of
// `mapping` (null: latitude and longitude); refuses a grid that is not regular.
void derive_axes(const Json &mapping, const AxisIn &lat, const AxisIn &lon, std::size_t ny,
                 std::size_t nx, AxisIn &y, AxisIn &x);

// The vertical coordinate from every level axis in use.
struct LevelsIn {
    int system = 0;
    std::vector<float> vert_args;
    struct Placement {
        int low = 0;
        bool reverse = false;
    };
    std::vector<Placement> placement;  // per axis, in the order given
};
LevelsIn read_levels(const std::vector<AxisIn> &axes);

// Date and time codes of every step.
void read_times(const AxisIn &time, qgdstruct &v);
// One step at `date` ("YYYY-MM-DD[THH:MM[:SS]]"), for fields without a time axis.
void read_date(const std::string &date, qgdstruct &v);

}  // namespace atmora_cf

#endif
