// The time axis and the vertical axes of the description.
#include <fmt/format.h>

#include <cmath>

#include "cf_levels.h"

namespace atmora_cf {

// Computes the time coordinate in seconds and builds the vertical axes that the record's variables
// need. vertical_axes makes one axis for each distinct pair of lowest level and level count, and
// fills it through level_value. axis_of later finds a variable's axis by that same pair, so it
// must be given axes built from the same record. A date or time code that names no instant, or a
// variable without an axis, ends in a CfError.
std::vector<double> time_values(const qgdstruct &v) {
    std::vector<double> t(static_cast<std::size_t>(v.NumTimes));
    for (int i = 0; i < v.NumTimes; ++i) {
        // Counted from 0, as the C and Python callers count steps.
        if (!qgdCodesNameInstant(v.DateStamp[i], v.TimeStamp[i]))
            throw CfError(fmt::format("time index {} (date code {:05d}, time code {:06d}) names no "
                                      "instant",
                                      i, v.DateStamp[i], v.TimeStamp[i]));
        const double days = qgdYYDDDtoDays(v.DateStamp[i]);
        // Day 1 has no whole days before it, hence the minus one. A day count of 3 at 06:00:00
        // gives 2 * 86400 + 21600 = 194400 seconds.
        t[static_cast<std::size_t>(i)] =
            (days - 1.0) * 86400.0 + qgdHHMMSStoSeconds(v.TimeStamp[i]);
    }
    return t;
}

// kTimeUnits must name seconds and the same starting instant that time_values counts from, or
// every time shifts.
Json time_attrs() {
    return json_object({{"standard_name", "time"},
                        {"long_name", "time"},
                        {"units", kTimeUnits},
                        {"calendar", "standard"},
                        {"axis", "T"}});
}

// k counts from the record's level 0, not from a variable's lowest level.
double level_value(const qgdstruct &v, int k) {
    switch (v.VerticalSystem) {
        case QGD_VERT_GENERIC:
        case QGD_VERT_KM:
            // Evenly spaced levels: a start of 0.5 and an increment of 0.25 give level 3 the value
            // 1.25.
            return decimal(v.VertArgs[0]) + k * decimal(v.VertArgs[1]);
        case QGD_VERT_KM_LEVELS:
            return decimal(v.VertArgs[k]);
        // VertArgs holds a height here too, which is turned into pressure. A result of 499.99997
        // rounds to 500.
        default:
            // A pressure to 1e-3 hPa, so that 500 hPa selects as 500.
            return std::round(static_cast<double>(height_to_pressure(v.VertArgs[k])) * 1000.0) /
                   1000.0;
    }
}

std::vector<VerticalAxis> vertical_axes(const qgdstruct &v) {
    // Indexed by VerticalSystem, so the entries must stay in the order of the system codes 0 to 3.
    static const char *const base[] = {"lev", "height", "height", "plev"};
    std::vector<VerticalAxis> axes;
    for (int i = 0; i < v.NumVars; ++i) {
        bool seen = false;
        for (const VerticalAxis &a : axes)
            seen = seen || (a.low == v.LowLev[i] && a.count == v.Nl[i]);
        // Variables with the same level range share one axis; the first of them creates it.
        if (seen) continue;
        VerticalAxis a;
        // The first axis takes the plain name and later ones count from 2: three ranges of
        // pressure levels give plev, plev_2 and plev_3.
        a.name = axes.empty() ? base[v.VerticalSystem]
                              : fmt::format("{}_{}", base[v.VerticalSystem], axes.size() + 1);
        a.low = v.LowLev[i];
        a.count = v.Nl[i];
        // A lowest level of 2 and a count of 3 take levels 2, 3 and 4.
        for (int k = a.low; k < a.low + a.count; ++k) a.values.push_back(level_value(v, k));
        switch (v.VerticalSystem) {
            case QGD_VERT_GENERIC:
                // Levels are numbered upward, so the values grow upward unless the
                // increment is negative; CF wants the direction where units are no pressure.
                a.attrs = json_object({{"long_name", "generic level"},
                                       {"positive", v.VertArgs[1] < 0 ? "down" : "up"},
                                       {"axis", "Z"}});
                break;
            case QGD_VERT_KM:
            case QGD_VERT_KM_LEVELS:
                a.attrs = json_object({{"standard_name", "height"},
                                       {"long_name", "height"},
                                       {"units", "km"},
                                       {"positive", "up"},
                                       {"axis", "Z"}});
                break;
            default:
                a.attrs = json_object({{"standard_name", "air_pressure"},
                                       {"long_name", "pressure"},
                                       {"units", "hPa"},
                                       {"positive", "down"},
                                       {"axis", "Z"}});
                break;
        }
        axes.push_back(std::move(a));
    }
    return axes;
}

// The result refers into axes, so the vector must outlive it and must not grow while it is in use.
const VerticalAxis &axis_of(const std::vector<VerticalAxis> &axes, const qgdstruct &v, int var) {
    for (const VerticalAxis &a : axes)
        if (a.low == v.LowLev[var] && a.count == v.Nl[var]) return a;
    throw CfError(fmt::format("no vertical axis for variable {}", var));
}

}  // namespace atmora_cf
