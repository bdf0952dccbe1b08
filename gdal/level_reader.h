// One level of one grid, the unit of every band read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qgd.h"

namespace atmora_gdal {

class LevelReader {
public:
    // `record` is open for reading and stays owned by the caller.
    explicit LevelReader(qgdstruct *record) : record_(record) {}

    // Nr*Nc floats of level `level` of grid (time, var) into `plane`, every
    // missing value as 1.0e35. False with the library's text in `why`.
    // Safe to call from several threads at once.
    bool read(int time, int var, int level, float *plane, std::string &why);

private:
    qgdstruct *record_;
#ifndef ATMORA_HAVE_LEVEL_READER
    std::mutex lock_;  // the whole-grid reader moves the shared descriptor
    std::vector<float> grid_;  // the last grid read, kept for its other levels
    int grid_time_ = -1, grid_var_ = -1;
#endif
};

}  // namespace atmora_gdal
