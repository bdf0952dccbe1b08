/*
 * Checks a record against the bounds of one strength and words the first breach for a person.
 * first_outside walks the record and returns a Finding with the offending value and its bounds;
 * describe turns that into one line, and qgdCheckLimits joins the two for outside callers. A
 * Finding tests true when something is out of bounds, so an empty one means the record passed.
 */
#include "format/limits.h"

#include <cstdio>

namespace atmora::format {

Finding first_outside(const qgdstruct *v, Strength s) {
    auto at = [](Part part, int var, std::int64_t value, Bounds b) {
        Finding f;
        if (!b.holds(value)) f = Finding{part, var, value, b};
        return f;
    };
    // NumVars must be checked before the loop below, which uses it as the bound for indexing
    // LowLev and Nl.
    if (Finding f = at(Part::vars, -1, v->NumVars, vars_bounds())) return f;
    if (Finding f = at(Part::times, -1, v->NumTimes, times_bounds())) return f;
    if (Finding f = at(Part::rows, -1, v->Nr, rows_bounds(s))) return f;
    if (Finding f = at(Part::columns, -1, v->Nc, columns_bounds(s))) return f;
    for (int i = 0; i < v->NumVars; ++i) {
        if (Finding f = at(Part::low_level, i, v->LowLev[i], low_level_bounds(s))) return f;
        // Too many levels are reported as the top they reach.
        const Bounds nl{levels_bounds(s).low, INT32_MAX};
        // With the upper side open, an Nl that is too large goes on to the top check, which
        // catches it because LowLev adds at least 0 there in both strengths.
        if (Finding f = at(Part::levels, i, v->Nl[i], nl)) return f;
        if (Finding f = at(Part::top, i, level_top(v->Nl[i], v->LowLev[i], s), top_bounds()))
            return f;
    }
    // Mode 3 lies within {1, 4} and still fails, so describe lists the modes instead of printing
    // these bounds.
    if (s == Strength::valid && !is_compress_mode(v->CompressMode))
        return Finding{Part::compress_mode, -1, v->CompressMode, {1, 4}};
    return {};
}

void describe(const Finding &f, Strength s, char *out, int size) {
    if (out == nullptr || size <= 0) return;
    const auto n = static_cast<std::size_t>(size);
    const char *verdict = s == Strength::valid ? "are valid" : "fit the record";
    const long long value = f.value;
    const int i = f.var;
    // The longest name, with two indices of 11 characters each, takes 38 bytes including its
    // terminator.
    char name[40];
    switch (f.part) {
        case Part::none:
            std::snprintf(out, n, "within the limits");
            return;
        case Part::vars: std::snprintf(name, sizeof name, "NumVars"); break;
        case Part::times: std::snprintf(name, sizeof name, "NumTimes"); break;
        case Part::rows: std::snprintf(name, sizeof name, "Nr"); break;
        case Part::columns: std::snprintf(name, sizeof name, "Nc"); break;
        case Part::low_level: std::snprintf(name, sizeof name, "LowLev[%d]", i); break;
        case Part::levels: std::snprintf(name, sizeof name, "Nl[%d]", i); break;
        case Part::top: std::snprintf(name, sizeof name, "Nl[%d] + LowLev[%d]", i, i); break;
        case Part::compress_mode:
            std::snprintf(out, n, "CompressMode = %lld (1, 2 or 4 %s)", value, verdict);
            return;
    }
    // An INT32 extreme marks an open side: a LowLev of -1 reads "(at least 0 are valid)".
    if (f.bounds.high == INT32_MAX)
        std::snprintf(out, n, "%s = %lld (at least %d %s)", name, value, f.bounds.low, verdict);
    else if (f.bounds.low == INT32_MIN)
        std::snprintf(out, n, "%s = %lld (at most %d %s)", name, value, f.bounds.high, verdict);
    else
        std::snprintf(out, n, "%s = %lld (%d to %d %s)", name, value, f.bounds.low, f.bounds.high,
                      verdict);
}

}  // namespace atmora::format

extern "C" ATMORA_API int qgdCheckLimits(const qgdstruct *v, int strength, char *reason,
                                         int size) {
    using atmora::format::Strength;
    // Emptied first, so reason holds an empty string when the record passes.
    if (reason != nullptr && size > 0) reason[0] = '\0';
    if (v == nullptr || (strength != QGD_LIMITS_FIT && strength != QGD_LIMITS_VALID)) {
        if (reason != nullptr && size > 0)
            std::snprintf(reason, static_cast<std::size_t>(size), "%s",
                          v == nullptr ? "no record" : "unknown strength");
        return 0;
    }
    const auto s = static_cast<Strength>(strength);
    const atmora::format::Finding f = atmora::format::first_outside(v, s);
    if (!f) return 1;
    atmora::format::describe(f, s, reason, size);
    return 0;
}
