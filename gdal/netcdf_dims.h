// The dimension metadata GDAL's netCDF driver gives its datasets and bands
// (NETCDF_DIM_EXTRA, NETCDF_DIM_<axis>_DEF/_VALUES, per band NETCDF_VARNAME
// and NETCDF_DIM_<axis>), so that gdal_translate -of netCDF of a variable
// keeps its time and level axes with their CF attributes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qgd.h"

namespace atmora_gdal {

using MetadataItems = std::vector<std::pair<std::string, std::string>>;

class NetcdfDims {
public:
    // From the record's CF description; without one there is nothing to say.
    explicit NetcdfDims(const qgdstruct &record);

    // What a dataset that shows variable `var` alone carries.
    MetadataItems dataset_items(int var) const;
    // What the band of (time, var, level) carries.
    MetadataItems band_items(int time, int var, int level) const;

private:
    struct Axis {
        std::string name;
        std::vector<double> values;
        MetadataItems attributes;  // "name#key" = value
    };
    struct Variable {
        std::string name;
        std::size_t vertical = 0;  // into axes_
        MetadataItems attributes;
    };
    std::vector<Axis> axes_;  // the time axis first
    std::vector<Variable> vars_;
    MetadataItems horizontal_;  // the attributes of the row and column coordinates
    bool known_ = false;
};

}  // namespace atmora_gdal
