// Helpers shared by the record services, validation and the listing.
#pragma once

#include <cstdint>

#include "format/grid_layout.h"
#include "format/limits.h"
#include "qgd.h"

namespace atmora {

// The years date codes name: two-digit year parts from 1950 to 2049 (those
// below 50 count from 2000), and year parts of 100 or more, which count from
// 1900, on to 2099, where the codes' leap rule of every fourth year fails.
constexpr int kFirstCodeYear = 1950, kLastTwoDigitYear = 2049, kLastCodeYear = 2099;

// |iy| <= 2147583, so 365 * iy and the sum stay inside an int.
constexpr int yyddd_to_days(int yyddd) {
    int iy = yyddd / 1000;
    const int iday = yyddd - 1000 * iy;
    if (iy < kFirstCodeYear - 1900) iy += 100;
    return 365 * iy + (iy - 1) / 4 + iday;
}

// |h| <= 214748, so 3600 * h stays inside an int.
constexpr int hhmmss_to_seconds(int hhmmss) {
    const int h = hhmmss / 10000;
    const int m = (hhmmss / 100) % 100;
    const int s = hhmmss % 100;
    return 3600 * h + 60 * m + s;
}

// The level span (largest Nl + LowLev over the variables, 0 without any),
// held to the VertArgs that exist.
inline int vertical_levels(const qgdstruct *v) {
    std::int64_t span = 0;
    const int nvars = format::in_array(v->NumVars, MAXVARS);
    for (int i = 0; i < nvars; ++i) {
        // Summed in 64 bits: huge counts from a file must not wrap into range.
        const std::int64_t top = static_cast<std::int64_t>(v->Nl[i]) + v->LowLev[i];
        if (top > span) span = top;
    }
    return span < MAXVERTARGS ? static_cast<int>(span) : MAXVERTARGS;
}

}  // namespace atmora
