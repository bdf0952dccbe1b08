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

void check_record(const qgdstruct &v) {
    bound("NumVars", v.NumVars, 0, MAXVARS);
    bound("NumTimes", v.NumTimes, 0, MAXTIMES);
    bound("Nr", v.Nr, 2, MAXROWS);
    bound("Nc", v.Nc, 2, MAXCOLUMNS);
    bound("Projection", v.Projection, 0, 4);
    bound("VerticalSystem", v.VerticalSystem, 0, 3);
    for (int i = 0; i < v.NumVars; ++i) {
        bound(fmt::format("LowLev[{}]", i).c_str(), v.LowLev[i], 0, MAXLEVELS - 1);
        bound(fmt::format("Nl[{}]", i).c_str(), v.Nl[i], 1, MAXLEVELS - v.LowLev[i]);
        if (v.VarName[i][0] == '\0') throw CfError(fmt::format("VarName[{}] is empty", i));
    }
}

}  // namespace atmora_cf
