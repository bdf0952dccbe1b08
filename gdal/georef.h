// Where a record's grid lies: the geotransform and coordinate system GDAL
// shows, read from the same description of the projection as the CF export.
#pragma once

#include <string>

#include "qgd.h"

namespace atmora_gdal {

struct Georef {
    bool has_transform = false;
    double transform[6] = {0, 1, 0, 0, 0, 1};  // GDAL's order; pixel edges, not centres
    std::string wkt;                            // empty: no known coordinate system
    std::string error;                          // why the projection could not be read
};

Georef describe_georef(const qgdstruct &record);

}  // namespace atmora_gdal
