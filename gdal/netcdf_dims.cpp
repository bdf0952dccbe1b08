/*
 * Turns the CF description of a record, fetched as JSON text, into the key and value pairs that
 * GDAL's netCDF driver would list. The constructor parses the text once into shared axes,
 * per-variable entries and the horizontal attributes. After that, dataset_items and band_items
 * just look things up by index and format numbers. Both depend on known_, which becomes true at
 * the end of a complete parse, and return an empty list without it.
 */
#include "netcdf_dims.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "cf_json.h"
#include "qgd_cf.h"

namespace atmora_gdal {

namespace {

using Json = atmora_cf::SortedJson;

// The shortest text that reads back as the same double.
std::string exact(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", x);
    // 0.1 survives 15 digits and stays "0.1", but 0.1 + 0.2 prints as "0.3", reads back different
    // and becomes "0.30000000000000004".
    if (std::strtod(buf, nullptr) != x) std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

std::string braced(const std::vector<std::string> &items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "}";
}

// CF attributes as GDAL's netCDF driver lists them: "owner#key" = value.
MetadataItems attribute_items(const std::string &owner, const Json &attrs) {
    MetadataItems out;
    for (const auto &[key, value] : attrs.items()) {
        if (key == "_FillValue" || key == "grid_mapping") continue;
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_number()) {
            text = exact(value.get<double>());
        } else if (value.is_array()) {
            std::vector<std::string> parts;
            // Elements that are not numbers are dropped, so an array of strings comes out as "{}".
            for (const Json &v : value)
                if (v.is_number()) parts.push_back(exact(v.get<double>()));
            text = braced(parts);
        } else {
            continue;
        }
        out.push_back({owner + "#" + key, text});
    }
    return out;
}

}  // namespace

NetcdfDims::NetcdfDims(const qgdstruct &record) {
    char message[256] = "";
    char *text = qgdDescribeCF(&record, message, sizeof message);
    if (!text) return;
    // Parsing and at() throw on malformed text or missing keys; catching here lets control reach
    // qgdFreeCF on that path too.
    try {
        const Json d = Json::parse(text);
        auto coordinate = [&](const std::string &name) -> const Json * {
            for (const Json &c : d.at("coordinates"))
                if (c.at("name") == name) return &c;
            return nullptr;
        };
        // An axis without a coordinate entry keeps its name but has no values, so its length is
        // later listed as 0.
        auto axis = [&](const std::string &name) {
            const Json *c = coordinate(name);
            Axis a{name, {}, {}};
            if (c) {
                a.values = c->at("values").get<std::vector<double>>();
                a.attributes = attribute_items(name, c->at("attributes"));
            }
            return a;
        };
        // Must be pushed first: both lookup methods take axes_[0] as time.
        axes_.push_back(axis(d.at("time_axis").get<std::string>()));
        for (const Json &v : d.at("variables")) {
            const std::string vertical = v.at("vertical_axis").get<std::string>();
            // Variables naming the same vertical axis share one entry. With time at 0 and one
            // level axis at 1, a second variable on that axis also gets 1, while a new name is
            // appended as 2.
            std::size_t at = 0;
            while (at < axes_.size() && axes_[at].name != vertical) ++at;
            if (at == axes_.size()) axes_.push_back(axis(vertical));
            const std::size_t index = v.at("record_index").get<std::size_t>();
            // Slots follow record_index, not the order of the description, so a caller's var
            // indexes vars_ directly.
            if (vars_.size() <= index) vars_.resize(index + 1);
            const std::string name = v.at("name").get<std::string>();
            vars_[index] = {name, at, attribute_items(name, v.at("attributes"))};
            if (horizontal_.empty()) {
                const Json &dims = v.at("dimensions");
                // Skips the first two dimensions; the rest supply the row and column attributes,
                // taken once and shared by all variables.
                for (std::size_t k = 2; k < dims.size(); ++k)
                    if (const Json *c = coordinate(dims.at(k).get<std::string>())) {
                        MetadataItems items = attribute_items(c->at("name").get<std::string>(),
                                                              c->at("attributes"));
                        horizontal_.insert(horizontal_.end(), items.begin(), items.end());
                    }
            }
        }
        // The size is the highest record_index plus one: for three variables, a description ending
        // at index 1 gives 2 and is rejected.
        known_ = vars_.size() == static_cast<std::size_t>(record.NumVars);
    } catch (const std::exception &) {
        known_ = false;  // the bands keep their own labels
    }
    qgdFreeCF(text);
}

MetadataItems NetcdfDims::dataset_items(int var) const {
    MetadataItems out;
    if (!known_ || var < 0 || static_cast<std::size_t>(var) >= vars_.size()) return out;
    const Variable &v = vars_[static_cast<std::size_t>(var)];
    const Axis &time = axes_[0];
    const Axis &level = axes_[v.vertical];
    out.push_back({"NETCDF_DIM_EXTRA", braced({time.name, level.name})});
    for (const Axis *a : {&time, &level}) {
        std::vector<std::string> values;
        // Levels 0 and 0.5 give "{2,6}" for _DEF and "{0,0.5}" for _VALUES.
        for (double x : a->values) values.push_back(exact(x));
        // 6 is netCDF's type number of double.
        out.push_back({"NETCDF_DIM_" + a->name + "_DEF", braced({std::to_string(a->values.size()), "6"})});
        out.push_back({"NETCDF_DIM_" + a->name + "_VALUES", braced(values)});
        out.insert(out.end(), a->attributes.begin(), a->attributes.end());
    }
    out.insert(out.end(), horizontal_.begin(), horizontal_.end());
    out.insert(out.end(), v.attributes.begin(), v.attributes.end());
    return out;
}

MetadataItems NetcdfDims::band_items(int time, int var, int level) const {
    MetadataItems out;
    if (!known_ || var < 0 || static_cast<std::size_t>(var) >= vars_.size()) return out;
    const Variable &v = vars_[static_cast<std::size_t>(var)];
    out.push_back({"NETCDF_VARNAME", v.name});
    const Axis &t = axes_[0];
    const Axis &l = axes_[v.vertical];
    // A negative index becomes a huge unsigned number and fails this test, so the position is left
    // out while NETCDF_VARNAME remains.
    if (static_cast<std::size_t>(time) < t.values.size())
        out.push_back({"NETCDF_DIM_" + t.name, exact(t.values[static_cast<std::size_t>(time)])});
    if (static_cast<std::size_t>(level) < l.values.size())
        out.push_back({"NETCDF_DIM_" + l.name, exact(l.values[static_cast<std::size_t>(level)])});
    return out;
}

}  // namespace atmora_gdal
