#include "level_reader.h"

#include <algorithm>
#include <cstddef>

#include "library_messages.h"

namespace atmora_gdal {

namespace {

// GDAL knows one no-data value per band; every value the library calls
// missing becomes the one its decoder gives.
void unify_missing(float *plane, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (plane[i] >= MISSING) plane[i] = 1.0e35f;
}

}  // namespace

bool LevelReader::read(int time, int var, int level, float *plane, std::string &why) {
    const std::size_t n = static_cast<std::size_t>(record_->Nr) * static_cast<std::size_t>(record_->Nc);
    MessageCapture capture;
#ifdef ATMORA_HAVE_LEVEL_READER
    // Positioned reads: no lock, several threads may read through one record.
    const bool ok = qgdReadLevels(record_, time, var, level, 1, plane) == 1;
#else
    std::lock_guard<std::mutex> hold(lock_);
    bool ok = time == grid_time_ && var == grid_var_;
    if (!ok) {
        grid_time_ = grid_var_ = -1;
        grid_.resize(n * static_cast<std::size_t>(record_->Nl[var]));
        ok = qgdReadGrid(record_, time, var, grid_.data()) == 1;
        if (ok) {
            grid_time_ = time;
            grid_var_ = var;
        }
    }
    if (ok) std::copy_n(grid_.begin() + static_cast<std::ptrdiff_t>(n * static_cast<std::size_t>(level)), n, plane);
#endif
    if (!ok) {
        why = capture.take();
        return false;
    }
    unify_missing(plane, n);
    return true;
}

}  // namespace atmora_gdal
