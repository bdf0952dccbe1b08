/*
 * Turns a record and its parsed CF description into the names and metadata that bands show. The
 * constructor first fills each variable from the record alone, then refines units, levels and
 * times from the description if there is one. Later label calls only combine these stored values,
 * and leave out level values or times that were not obtained.
 */
#include "band_labels.h"

#include <cstdio>
#include <cstring>

namespace atmora_gdal {

namespace {

using Json = atmora_cf::SortedJson;

// Metadata is text: a damaged file's bytes outside printable ASCII show as '?'.
std::string printable(std::string s) {
    // Bytes from 0x80 up are caught on every platform: as negative values by the first test where
    // char is signed, by the second where it is not.
    for (char &c : s)
        if (c < 0x20 || c > 0x7e) c = '?';
    return s;
}

// Ten significant digits without trailing zeros, so 500.0 becomes "500".
std::string number(double x) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return buf;
}

// The result points into d and is valid only as long as d is; null means no coordinate has that
// name.
const Json *coordinate(const Json &d, const std::string &name) {
    for (const Json &c : d.at("coordinates"))
        if (c.at("name") == name) return &c;
    return nullptr;
}

}  // namespace

std::string record_name(const qgdstruct &r, int var) {
    // A name may fill its field with no terminating null, so the length is bounded by the field
    // size.
    std::string s(r.VarName[var], strnlen(r.VarName[var], sizeof r.VarName[var]));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

BandLabels::BandLabels(const qgdstruct &r, const Json &d, std::string &why) {
    vars_.resize(static_cast<std::size_t>(r.NumVars));
    for (int v = 0; v < r.NumVars; ++v) {
        Variable &out = vars_[static_cast<std::size_t>(v)];
        out.name = printable(record_name(r, v));
        out.low = r.LowLev[v];
        out.units = printable(std::string(r.Units[v], strnlen(r.Units[v], sizeof r.Units[v])));
    }
    if (d.is_null()) return;
    try {
        for (int t = 0; t < r.NumTimes; ++t) {
            // Room for 19 characters, as in 2024-01-01T00:30:00, and the null.
            char when[20];
            qgdCodesToISO(r.DateStamp[t], r.TimeStamp[t], when, sizeof when);
            times_.push_back(when);
        }
        for (const Json &var : d.at("variables")) {
            // The checked at() makes an index outside the record throw, which the handler below
            // turns into a message in why.
            Variable &out = vars_.at(var.at("record_index").get<std::size_t>());
            const Json &attrs = var.at("attributes");
            if (attrs.contains("units")) out.units = printable(attrs.at("units").get<std::string>());
            const Json *axis = coordinate(d, var.at("vertical_axis").get<std::string>());
            if (!axis) continue;
            out.levels = axis->at("values").get<std::vector<double>>();
            const std::string standard = axis->at("attributes").value("standard_name", "");
            if (standard == "air_pressure") {
                out.level_key = "PRESSURE";
                out.level_units = "hPa";
            } else if (standard == "height") {
                out.level_key = "HEIGHT";
                out.level_units = "km";
            } else {
                out.level_key = "LEVEL_VALUE";
            }
        }
    } catch (const std::exception &e) {
        why = std::string("unexpected CF description: ") + e.what();
        // Drops all times, as the list may be incomplete. Variables already refined keep their
        // levels and units.
        times_.clear();
    }
}

BandLabel BandLabels::label(int time, int var, int level) const {
    const Variable &v = vars_[static_cast<std::size_t>(var)];
    BandLabel b;
    // Steps and levels count from 1 here but from 0 in the arguments: with low = 2, level 0 is
    // shown as 3.
    b.items = {{"VARIABLE", v.name},
               {"UNITS", v.units},
               {"STEP", std::to_string(time + 1)},
               {"LEVEL", std::to_string(v.low + level + 1)}};
    // Levels are numbered as the file's vertical coordinate numbers them.
    std::string where = "level " + std::to_string(v.low + level + 1);
    // Also false when no levels were read, in which case the level number stands in for the value.
    if (static_cast<std::size_t>(level) < v.levels.size()) {
        const std::string value = number(v.levels[static_cast<std::size_t>(level)]);
        b.items.push_back({v.level_key, value});
        if (!v.level_units.empty()) b.items.push_back({v.level_key + "_UNITS", v.level_units});
        where = v.level_units.empty() ? "level " + value : value + " " + v.level_units;
    }
    std::string when;
    if (static_cast<std::size_t>(time) < times_.size()) {
        when = times_[static_cast<std::size_t>(time)];
        if (!when.empty()) b.items.push_back({"VALID_TIME", when});
    }
    b.description = v.name + " " + where + (when.empty() ? "" : " " + when);
    return b;
}

}  // namespace atmora_gdal
