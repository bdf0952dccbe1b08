// Time and vertical axes: shared by the description and by the reading of a
// description back into a record.
#ifndef ATMORA_CF_LEVELS_H
#define ATMORA_CF_LEVELS_H

#include "cf_internal.h"

namespace atmora_cf {

inline constexpr const char *kTimeUnits = "seconds since 1900-01-01 00:00:00";

// Seconds since 1900-01-01 of every step (day number 1 is 1 January 1900).
std::vector<double> time_values(const qgdstruct &v);
Json time_attrs();

// One vertical axis per distinct (LowLev, Nl) pair, in order of first use.
struct VerticalAxis {
    std::string name;
    int low = 0, count = 0;
    std::vector<double> values;
    Json attrs;
};
// Value of level k of the vertical coordinate, in the axis units.
double level_value(const qgdstruct &v, int k);
std::vector<VerticalAxis> vertical_axes(const qgdstruct &v);
const VerticalAxis &axis_of(const std::vector<VerticalAxis> &axes, const qgdstruct &v, int var);

}  // namespace atmora_cf

#endif
