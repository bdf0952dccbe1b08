// Where a record's grid lies: the geotransform and coordinate system GDAL
// shows, read from the record's one CF description, as the export reads it.
#pragma once

#include <string>

#include "cf_json.h"

namespace atmora_gdal {

struct Georef {
    bool has_transform = false;
    double transform[6] = {0, 1, 0, 0, 0, 1};  // GDAL's order; pixel edges, not centres
    std::string wkt;                            // empty: no known coordinate system
    std::string error;                          // why the projection could not be read
};

// From a description as qgdDescribeCF gives it; `why` is its failure, when
// there is no description (null).
Georef describe_georef(const atmora_cf::SortedJson &description, const std::string &why);

}  // namespace atmora_gdal
