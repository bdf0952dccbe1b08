// The tool's CF module: where each point lies and what each level is, from
// libatmora_cf's description of the record (one mapping from projections to
// coordinates, shared with the netCDF exchange), with PROJ behind it.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qgd_cf.h"
#include "tool_modules.h"

namespace atmora_cli {

namespace {

using json = nlohmann::json;

// Returns the first match, or null when there is none. The pointer leads into list, which must
// outlive it.
const json *named(const json &list, const std::string &name) {
    for (const json &item : list)
        if (item.value("name", "") == name) return &item;
    return nullptr;
}

// Fills c in stages and returns false with the reason in c.why at the first failure, when earlier
// fields may already be set. latlon_2d and the names are not reset here, so c should arrive fresh.
bool cf_coordinates(const qgdstruct &r, Coordinates &c) {
    char message[256] = "";
    // Each factor is widened first, so the product is not computed in int.
    const std::size_t n = static_cast<std::size_t>(r.Nr) * static_cast<std::size_t>(r.Nc);
    c.y.assign(n, 0);
    c.x.assign(n, 0);
    c.rows.assign(static_cast<std::size_t>(r.Nr), 0);
    c.columns.assign(static_cast<std::size_t>(r.Nc), 0);
    if (!qgdComputeGridAxes(&r, c.rows.data(), c.columns.data(), message, sizeof message)) {
        c.why = message;
        return false;
    }
    if (r.Projection == QGD_PROJ_GENERIC) {
        // No earth location: the grid's own axes.
        for (int row = 0; row < r.Nr; ++row)
            for (int col = 0; col < r.Nc; ++col) {
                // Points are stored row by row: with 10 columns, row 2, column 3 is entry 23.
                c.y[static_cast<std::size_t>(row * r.Nc + col)] =
                    c.rows[static_cast<std::size_t>(row)];
                c.x[static_cast<std::size_t>(row * r.Nc + col)] =
                    c.columns[static_cast<std::size_t>(col)];
            }
        c.y_name = "y";
        c.x_name = "x";
    } else {
        if (!qgdComputeLatLon(&r, c.y.data(), c.x.data(), message, sizeof message)) {
            c.why = message;
            return false;
        }
        c.y_name = "latitude";
        c.x_name = "longitude";
    }
    // The text is ours to release with qgdFreeCF. The parsed document keeps its own copy, so the
    // text goes before the parse result is checked, on success and failure alike.
    char *text = qgdDescribeCF(&r, message, sizeof message);
    if (!text) {
        c.why = message;
        return false;
    }
    // The false turns off exceptions: bad text yields a discarded value, tested below.
    const json d = json::parse(text, nullptr, false);
    qgdFreeCF(text);
    // One list per variable, left empty for a variable that has no vertical axis.
    c.levels.assign(static_cast<std::size_t>(r.NumVars), {});
    if (d.is_discarded()) {
        c.why = "the CF description does not parse";
        return false;
    }
    for (const json &axis : d.value("coordinates", json::array())) {
        const json dims = axis.value("dimensions", json::array());
        if (dims.size() == 2) c.latlon_2d = true;
        const json attrs = axis.value("attributes", json::object());
        const std::string which = attrs.value("axis", std::string());
        // Only a one-dimensional X or Y axis names the columns or rows; a vertical axis or a
        // two-dimensional coordinate is passed over.
        if (dims.size() != 1 || (which != "X" && which != "Y")) continue;
        // The standard name where there is one: it says what the numbers are.
        const std::string name = attrs.value(
            "standard_name", attrs.value("long_name", axis.value("name", std::string())));
        (which == "Y" ? c.row_name : c.column_name) = name;
        (which == "Y" ? c.row_units : c.column_units) = attrs.value("units", std::string());
    }
    for (const json &var : d.value("variables", json::array())) {
        const int index = var.value("record_index", -1);
        // A missing record_index reads as -1 and is skipped here; the check also keeps the index
        // inside c.levels.
        if (index < 0 || index >= r.NumVars) continue;
        const json *axis = named(d["coordinates"], var.value("vertical_axis", ""));
        if (!axis) continue;
        const json attrs = axis->value("attributes", json::object());
        // One name and unit serve the whole record, so the last variable with a vertical axis
        // decides them.
        c.level_name = attrs.value("long_name", std::string("level value"));
        c.level_units = attrs.value("units", std::string());
        for (const json &value : axis->value("values", json::array()))
            c.levels[static_cast<std::size_t>(index)].push_back(value.get<double>());
    }
    // Makes the name a single word: "level value" becomes "level_value".
    for (char &ch : c.level_name)
        if (ch == ' ') ch = '_';
    return true;
}

}  // namespace
}  // namespace atmora_cli

// The C linkage keeps the symbol unmangled, so that dlsym finds it by its plain name, and gives
// this const object the external linkage it would otherwise lack. cf_coordinates itself is local
// to this file and is reached through this pointer.
ATMORA_MODULE_EXPORT const atmora_cli::CfModule ATMORA_CF_MODULE_TABLE = {
    atmora_cli::cf_coordinates};
