#include "georef.h"

namespace atmora_gdal {

Georef describe_georef(const atmora_cf::SortedJson &d, const std::string &why) {
    Georef g;
    if (d.is_null()) {
        g.error = why;
        return g;
    }
    try {
        const atmora_cf::SortedJson &gt = d.at("geotransform");
        for (std::size_t i = 0; i < 6; ++i) g.transform[i] = gt.at(i).get<double>();
        g.has_transform = true;
        // A generic linear grid has its coordinates but no place on the earth.
        const atmora_cf::SortedJson &mapping = d.at("grid_mapping");
        if (!mapping.is_null()) g.wkt = mapping.at("attributes").at("crs_wkt").get<std::string>();
    } catch (const std::exception &e) {
        g.error = std::string("unexpected CF description: ") + e.what();
    }
    return g;
}

}  // namespace atmora_gdal
