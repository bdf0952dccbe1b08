// The file in GDAL's multidimensional model: one root group whose
// dimensions, coordinate arrays and variables are the record's CF
// description, so gdalmdiminfo and gdalmdimtranslate see what the netCDF
// export writes.
#pragma once

#include <gdal_priv.h>

#include <string>

namespace atmora_gdal {

// A dataset whose root group describes the grid file at `path`; NULL after a
// GDAL error saying why.
GDALDataset *open_multidim(const std::string &path);

}  // namespace atmora_gdal
