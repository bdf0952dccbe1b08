// The JSON form of `atmora info`, for scripts.
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

using json = nlohmann::ordered_json;

// Floats go out as their shortest decimal text, not as the double they widen to.
json number(float f) {
    // JSON has no spelling for NaN or infinity, so such a value goes out as null.
    if (!std::isfinite(f)) return nullptr;
    // Reading the short text back gives the double nearest that decimal: 0.1f goes out as 0.1,
    // where plain widening would print 0.10000000149011612.
    return std::strtod(float_text(f).c_str(), nullptr);
}

// One past the highest grid level that a variable reaches, found as the largest Nl + LowLev: 5
// levels from low level 2 occupy 2 to 6 and give 7. With no variables it is 0. The cap keeps the
// loops in vertical() from indexing VertArgs at MAXVERTARGS or beyond.
int level_span(const qgdstruct &r) {
    int span = 0;
    for (int i = 0; i < r.NumVars && i < MAXVARS; ++i)
        if (r.Nl[i] + r.LowLev[i] > span) span = r.Nl[i] + r.LowLev[i];
    return span < MAXVERTARGS ? span : MAXVERTARGS;
}

json vertical(const qgdstruct &r) {
    json j;
    j["system"] = r.VerticalSystem;
    const char *name = qgdVerticalSystemName(r.VerticalSystem);
    // Both branches are made json so that the conditional has one type, and a system without a
    // name becomes null.
    j["name"] = name != nullptr ? json(name) : json(nullptr);
    const int span = level_span(r);
    switch (r.VerticalSystem) {
        case QGD_VERT_GENERIC:
        case QGD_VERT_KM:
            j["bottom"] = number(r.VertArgs[0]);
            j["increment"] = number(r.VertArgs[1]);
            break;
        // The list starts at grid level 0, not at the lowest level in use, so a variable's
        // low_level indexes it directly.
        case QGD_VERT_KM_LEVELS: {
            json h = json::array();
            for (int k = 0; k < span; ++k) h.push_back(number(r.VertArgs[k]));
            j["heights_km"] = h;
            break;
        }
        case QGD_VERT_MB_LEVELS: {
            // The pressures the CF description gives (as the netCDF export
            // writes them), the raw conversion only where it has none.
            Coordinates c;
            // When this fails, c is never read and each pressure below comes from
            // height_to_pressure.
            const bool described = compute_coordinates(r, c);
            json p = json::array();
            for (int k = 0; k < span; ++k) {
                std::string text;
                // Looks for the first variable that covers grid level k and has text for it.
                // Levels are passed on relative to the variable's own lowest: with LowLev 2 and Nl
                // 5, grid level 4 is its level 2.
                for (int v = 0; described && text.empty() && v < r.NumVars && v < MAXVARS; ++v)
                    if (k >= r.LowLev[v] && k < r.LowLev[v] + r.Nl[v])
                        text = level_value(c, v, k - r.LowLev[v]);
                // Parsing turns the text into a JSON number instead of a quoted string; the text
                // must be valid JSON, since json::parse throws otherwise.
                p.push_back(text.empty() ? number(height_to_pressure(r.VertArgs[k]))
                                         : json::parse(text));
            }
            j["pressures_mb"] = p;
            break;
        }
        default:
            break;
    }
    return j;
}

json projection(const qgdstruct &r) {
    json j;
    j["number"] = r.Projection;
    const char *name = qgdProjectionName(r.Projection);
    if (name == nullptr) {
        j["name"] = nullptr;
        return j;
    }
    j["name"] = name;
    json a;
    const char *key = nullptr;
    // Asks for arguments 0, 1, 2 and so on until a negative slot ends the list. Each call also
    // sets the key, and the slot, not i, indexes ProjArgs. With no arguments, a is never assigned
    // to and "args" goes out as null.
    for (int i = 0, slot; (slot = qgdProjectionArg(r.Projection, i, &key)) >= 0; ++i)
        a[key] = number(r.ProjArgs[slot]);
    j["args"] = a;
    return j;
}

}  // namespace

// Needs a non-null f.rec. The keys appear in the order they are assigned here, because
// ordered_json keeps insertion order.
std::string info_json(const GridFile &f, bool valid, const std::vector<std::string> &problems,
                      const std::vector<std::string> &notes) {
    const qgdstruct &r = *f.rec;
    json j;
    j["file"] = f.path;
    j["format"] = r.FileFormat == QGD_FORMAT_TAGGED ? "qgd" : "cgrid";
    if (r.FileFormat == QGD_FORMAT_TAGGED)
        j["version"] = r.FileVersion[0] ? json(std::string(r.FileVersion)) : json(nullptr);
    else
        j["legacy_word"] = format("0x%08X", static_cast<unsigned>(r.FileFormat));
    j["bytes_per_point"] = r.CompressMode;
    j["rows"] = r.Nr;
    j["columns"] = r.Nc;
    json vars = json::array();
    // Numbers count from 1, while low_level goes out as stored, counted from 0.
    for (int i = 0; i < r.NumVars && i < MAXVARS; ++i) {
        json v;
        v["number"] = i + 1;
        v["name"] = var_name(r, i);
        v["units"] = var_units(r, i);
        v["levels"] = r.Nl[i];
        v["low_level"] = r.LowLev[i];
        // A minimum above the maximum means the range is not known, and a NaN in either fails the
        // comparison too; both limits are then null. Equal limits count as known.
        const bool known = r.MinVal[i] <= r.MaxVal[i];
        v["min"] = known ? number(r.MinVal[i]) : json(nullptr);
        v["max"] = known ? number(r.MaxVal[i]) : json(nullptr);
        vars.push_back(v);
    }
    j["variables"] = vars;
    json steps = json::array();
    for (int t = 0; t < r.NumTimes && t < MAXTIMES; ++t) {
        json s;
        s["number"] = t + 1;
        s["date"] = r.DateStamp[t];
        s["time"] = r.TimeStamp[t];
        // An instant that cannot be formed gives null, but the raw date and time stay beside it.
        const std::string when = iso_instant(r.DateStamp[t], r.TimeStamp[t]);
        s["datetime"] = when.empty() ? json(nullptr) : json(when);
        steps.push_back(s);
    }
    j["steps"] = steps;
    j["vertical"] = vertical(r);
    j["projection"] = projection(r);
    const AreaState area = area_state(f);
    j["grid_area"] = {{"offset", r.GridAreaStart},
                      {"grids", area.grids},
                      {"bytes", area.want},
                      {"file_bytes", area.file_bytes},
                      {"bytes_in_file", area.have},
                      {"whole_grids", area.whole},
                      {"complete", area.complete()},
                      {"bytes_after", area.extra},
                      {"second_file_follows", area.second_file},
                      {"state", area.text()}};
    // A file cut short, or one with more than its header describes, is not
    // valid, however sound its header.
    const std::string damage = area.damage();
    // A sound header on a file cut short gives valid false and header_valid true, so a script can
    // tell the two cases apart.
    j["valid"] = valid && area.complete() && damage.empty();
    j["header_valid"] = valid;
    j["damage"] = damage.empty() ? json(nullptr) : json(damage);
    j["file_problems"] = area.findings;
    j["problems"] = problems;
    j["reader_messages"] = notes;
    // Names are raw bytes from the file; invalid UTF-8 must not stop the output.
    return j.dump(2, ' ', false, json::error_handler_t::replace);
}

// The string as a quoted, escaped JSON literal; the indent of -1 keeps it on one line.
std::string json_text(const std::string &s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string info_json_error(const std::string &path, const std::string &why) {
    json j;
    j["file"] = path;
    j["error"] = why;
    return j.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace atmora_cli
