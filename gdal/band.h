// One level of one variable at one time step, read as one block.
#pragma once

#include <gdal_pam.h>

#include <string>

namespace atmora_gdal {

class Dataset;

class Band final : public GDALPamRasterBand {
public:
    Band(Dataset *dataset, int band, int time, int var, int level);

    CPLErr IReadBlock(int block_x, int block_y, void *image) override;
    double GetNoDataValue(int *success = nullptr) override;
    const char *GetUnitType() override;

private:
    int time_, var_, level_;
    std::string units_;
};

}  // namespace atmora_gdal
