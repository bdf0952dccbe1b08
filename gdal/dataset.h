// One open grid file as a GDAL raster: the whole file (one band per step,
// variable and level) or one variable's subdataset (one band per step and level).
#pragma once

#include <gdal_pam.h>
#include <ogr_spatialref.h>

#include <memory>
#include <string>

#include "band_labels.h"
#include "georef.h"
#include "level_reader.h"
#include "netcdf_dims.h"
#include "qgd.h"

namespace atmora_gdal {

// More bands than this in a whole file and only the per-variable
// subdatasets are offered: a band costs GDAL about a kilobyte.
inline constexpr int kMaxWholeFileBands = 65536;

class Dataset final : public GDALPamDataset {
public:
    static int Identify(GDALOpenInfo *info);
    // Every failure of open_dataset, allocations included, ends as a GDAL error.
    static GDALDataset *Open(GDALOpenInfo *info);

    ~Dataset() override;

    CPLErr GetGeoTransform(double *transform) override;
    const OGRSpatialReference *GetSpatialRef() const override;
    char **GetFileList() override;

    const qgdstruct &record() const { return *record_; }
    LevelReader &reader() { return reader_; }
    const BandLabels &labels() const { return *labels_; }
    const NetcdfDims &netcdf_dims() const { return *netcdf_dims_; }

private:
    static GDALDataset *open_dataset(GDALOpenInfo *info);
    explicit Dataset(qgdstruct *record);
    void describe(const std::string &path, int only_var);

    qgdstruct *record_;
    std::string path_;  // the file on disk, also for a subdataset
    LevelReader reader_;
    Georef georef_;
    std::unique_ptr<BandLabels> labels_;
    std::unique_ptr<NetcdfDims> netcdf_dims_;
    OGRSpatialReference srs_;
};

}  // namespace atmora_gdal
