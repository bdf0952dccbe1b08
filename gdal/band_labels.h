// What a band is, in the words GDAL users look for: the variable, its units,
// the valid time and the level's pressure or height.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qgd.h"

namespace atmora_gdal {

struct BandLabel {
    std::string description;                                 // "T 500 hPa 2024-01-01T00:30:00"
    std::vector<std::pair<std::string, std::string>> items;  // band metadata
};

BandLabel label_band(const qgdstruct &record, int time, int var, int level);

// The variable's name without trailing blanks or bytes past its field.
std::string variable_name(const qgdstruct &record, int var);
std::string variable_units(const qgdstruct &record, int var);

}  // namespace atmora_gdal
