// One level of one grid, the unit of every band read.
#pragma once

#include <string>

#include "qgd.h"

namespace atmora_gdal {

class LevelReader {
public:
    // `record` is open for reading and stays owned by the caller.
    explicit LevelReader(qgdstruct *record) : record_(record) {}

    // Nr*Nc floats of level `level` of grid (time, var) into `plane`, every
    // missing value as 1.0e35. False with the library's text in `why`.
    // Safe to call from several threads at once: the library's level reader
    // uses positioned reads and leaves the record as it is.
    bool read(int time, int var, int level, float *plane, std::string &why) const;

private:
    qgdstruct *record_;
};

}  // namespace atmora_gdal
