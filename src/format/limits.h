// The record's limits in two strengths, the one place their bounds live:
//  - fits: the record's arrays and a grid reader's buffers hold it (what a
//    file that was read may carry and still be read);
//  - valid: a file may be written with it (the bounds validation applies).
// Every check of counts, rows, columns and levels asks here for its bounds.
#pragma once

#include <cstdint>

#include "qgd.h"

namespace atmora::format {

enum class Strength { fits = QGD_LIMITS_FIT, valid = QGD_LIMITS_VALID };

struct Bounds {
    int low;
    int high;
    constexpr bool holds(std::int64_t x) const { return x >= low && x <= high; }
};

constexpr Bounds times_bounds() { return {0, MAXTIMES}; }
constexpr Bounds vars_bounds() { return {0, MAXVARS}; }
constexpr Bounds rows_bounds(Strength s) { return {s == Strength::valid ? 2 : 0, MAXROWS}; }
constexpr Bounds columns_bounds(Strength s) { return {s == Strength::valid ? 2 : 0, MAXCOLUMNS}; }
// Nl of one variable.
constexpr Bounds levels_bounds(Strength s) { return {s == Strength::valid ? 1 : 0, MAXLEVELS}; }
// LowLev: a negative one is only a validation matter (no array is indexed by it).
constexpr Bounds low_level_bounds(Strength s) {
    return {s == Strength::valid ? 0 : INT32_MIN, INT32_MAX};
}
// Nl + LowLev, the top of a variable in the vertical coordinate; in the
// fits strength a negative LowLev counts as 0, so Nl alone never passes.
constexpr Bounds top_bounds() { return {INT32_MIN, MAXLEVELS}; }
constexpr std::int64_t level_top(int nl, int lowlev, Strength s) {
    return static_cast<std::int64_t>(nl) + (s == Strength::fits && lowlev < 0 ? 0 : lowlev);
}

// Bytes per stored point.
constexpr bool is_compress_mode(int mode) {
    return mode == 1 || mode == 2 || mode == 4;
}

// A count from a bad file may exceed its array: the elements that are both
// counted and inside the array.
constexpr int in_array(int count, int limit) {
    return count < 0 ? 0 : (count > limit ? limit : count);
}

// The first part of a record outside a strength, in the order NumVars,
// NumTimes, Nr, Nc, then per variable LowLev, Nl, Nl + LowLev, and (valid
// only) CompressMode. Part::none when the record is within.
enum class Part { none, vars, times, rows, columns, low_level, levels, top, compress_mode };
struct Finding {
    Part part = Part::none;
    int var = -1;  // the variable, for the per-variable parts
    std::int64_t value = 0;
    Bounds bounds{0, 0};
    explicit operator bool() const { return part != Part::none; }
};
Finding first_outside(const qgdstruct *v, Strength s);

// The finding as one line without newline, e.g. "Nr = 1 (2 to 200 are valid)".
void describe(const Finding &f, Strength s, char *out, int size);

}  // namespace atmora::format
