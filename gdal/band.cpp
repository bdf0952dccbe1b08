/*
 * Presents one level of one variable at one time step to GDAL as a float raster. The constructor
 * takes size, units and metadata from the dataset, whose labels and netCDF dimensions must
 * therefore exist before any band is made. Pixels are fetched later, through the dataset's reader.
 */
#include "band.h"

#include <new>
#include <string>

#include "band_labels.h"
#include "dataset.h"

namespace atmora_gdal {

Band::Band(Dataset *dataset, int band, int time, int var, int level)
    : time_(time), var_(var), level_(level) {
    poDS = dataset;
    nBand = band;
    eDataType = GDT_Float32;
    const qgdstruct &r = dataset->record();
    nRasterXSize = r.Nc;
    nRasterYSize = r.Nr;
    // One block covers the whole grid, so IReadBlock can ignore its block indexes and fill Nr * Nc
    // floats at once.
    nBlockXSize = r.Nc;
    nBlockYSize = r.Nr;
    units_ = dataset->labels().units(var);
    const BandLabel label = dataset->labels().label(time, var, level);
    // The base class's setters: what the file says is no user edit for PAM to save.
    GDALMajorObject::SetDescription(label.description.c_str());
    for (const auto &[key, value] : label.items)
        GDALMajorObject::SetMetadataItem(key.c_str(), value.c_str());
    for (const auto &[key, value] : dataset->netcdf_dims().band_items(time, var, level))
        GDALMajorObject::SetMetadataItem(key.c_str(), value.c_str());
}

CPLErr Band::IReadBlock(int, int, void *image) {
    auto *ds = static_cast<Dataset *>(poDS);
    try {
        std::string why;
        if (ds->reader().read(time_, var_, level_, static_cast<float *>(image), why))
            return CE_None;
        CPLError(CE_Failure, CPLE_FileIO, "ATMORA: cannot read %s: %s", GetDescription(),
                 why.empty() ? "the grid could not be read" : why.c_str());
    } catch (const std::bad_alloc &) {
        // Running out of memory becomes a GDAL error here, so that this exception does not pass
        // into the calling GDAL code.
        CPLError(CE_Failure, CPLE_OutOfMemory, "ATMORA: cannot read %s: out of memory",
                 GetDescription());
    }
    return CE_Failure;
}

double Band::GetNoDataValue(int *success) {
    if (success) *success = TRUE;
    return QGD_MISSING_DECODED;
}

const char *Band::GetUnitType() { return units_.c_str(); }

}  // namespace atmora_gdal
