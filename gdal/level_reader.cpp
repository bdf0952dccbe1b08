#include "level_reader.h"

#include <cstddef>

#include "library_messages.h"

namespace atmora_gdal {

namespace {

// GDAL knows one no-data value per band; every value the library calls
// missing becomes the one its decoder gives.
void unify_missing(float *plane, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (plane[i] >= MISSING) plane[i] = QGD_MISSING_DECODED;
}

}  // namespace

bool LevelReader::read(int time, int var, int level, float *plane, std::string &why) const {
    MessageCapture capture;
    if (qgdReadLevels(record_, time, var, level, 1, plane) != 1) {
        why = capture.take();
        return false;
    }
    unify_missing(plane, static_cast<std::size_t>(record_->Nr) * static_cast<std::size_t>(record_->Nc));
    return true;
}

}  // namespace atmora_gdal
