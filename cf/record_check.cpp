// The bounds every loop over a record relies on, and the float-to-decimal rule.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "cf_internal.h"

namespace atmora_cf {

double decimal(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

namespace {

void bound(const char *what, int value, int low, int high) {
    if (value < low || value > high)
        throw CfError(fmt::format("{} out of range: {} (must be {}..{})", what, value, low, high));
}

}  // namespace

// A record is described at the strength of a file valid to write: the
// library judges the counts, rows, columns and levels.
void check_record(const qgdstruct &v) {
    char reason[160];
    if (!qgdCheckLimits(&v, QGD_LIMITS_VALID, reason, sizeof reason)) throw CfError(reason);
    bound("Projection", v.Projection, 0, QGD_PROJECTIONS - 1);
    bound("VerticalSystem", v.VerticalSystem, 0, QGD_VERTICAL_SYSTEMS - 1);
    for (int i = 0; i < v.NumVars; ++i)
        if (v.VarName[i][0] == '\0') throw CfError(fmt::format("VarName[{}] is empty", i));
}

}  // namespace atmora_cf
