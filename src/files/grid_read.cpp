// Reading one grid of an open file, as stored or as floats.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "binio.h"
#include "binio/stored_block.h"
#include "compress/codec.h"
#include "files/files_internal.h"
#include "messages.h"
#include "format/grid_layout.h"
#include "format/limits.h"
#include "qgd.h"

namespace {

// The record's counts bound the indices; the array sizes bound them too,
// so a record with counts past the limits cannot lead outside the arrays.
int step_bound(const qgdstruct *v) {
    return atmora::format::in_array(v->NumTimes, MAXTIMES);
}
int var_bound(const qgdstruct *v) {
    return atmora::format::in_array(v->NumVars, MAXVARS);
}

// Grids are read at the fits strength: what the buffers hold.
bool grid_shape_fits(const qgdstruct *v) {
    using atmora::format::Strength;
    return atmora::format::rows_bounds(Strength::fits).holds(v->Nr) &&
           atmora::format::columns_bounds(Strength::fits).holds(v->Nc);
}

// The steps of qgdReadCompressedGrid, its messages included. With
// file_order, the codes of a tagged file are left as the file stores them,
// for a caller that reorders them while decoding; a legacy file's codes
// arrive in host order either way.
int read_codes(qgdstruct *v, int time, int var, float *ga, float *gb, void *compdata,
               bool file_order) {
    if (time < 0 || time >= step_bound(v)) {
        atmora::say("Error in qgdReadCompressedGrid: bad timestep argument (%d)\n", time);
        return 0;
    }
    if (var < 0 || var >= var_bound(v)) {
        atmora::say("Error in qgdReadCompressedGrid: bad var argument (%d)\n", var);
        return 0;
    }
    if (v->FileFormat != QGD_FORMAT_TAGGED)
        return atmora::read_comp_grid(v, time, var, ga, gb, static_cast<unsigned char *>(compdata));

    const int fd = v->FileHandle;
    const int levels = v->Nl[var];
    const int mode = v->CompressMode;
    const std::int64_t n64 = atmora::format::grid_points(v, var);
    bool ok = atmora::format::is_compress_mode(mode) && n64 >= 0 && n64 <= INT32_MAX / 4 && levels >= 0 &&
              lseek(fd, static_cast<off_t>(atmora::format::grid_position(v, time, var)), SEEK_SET) >= 0;
    if (ok) {
        // A scale read that fails short of the end of the file would leave the
        // offset behind and let the codes come from the wrong place.
        const int n = static_cast<int>(n64);
        ok = read_float4_array(fd, ga, levels) == levels &&
             read_float4_array(fd, gb, levels) == levels &&
             (file_order ? atmora::read_stored_block(fd, compdata, n, mode)
                         : read_block(fd, compdata, n, mode)) == n;
    }
    if (!ok) {
        atmora::say("Error in qgdReadCompressedGrid: read failed, bad file?\n");
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" ATMORA_API int qgdReadCompressedGrid(qgdstruct *v, int time, int var, float *ga,
                                                float *gb, void *compdata) {
    return read_codes(v, time, var, ga, gb, compdata, false);
}

extern "C" ATMORA_API int qgdReadGrid(qgdstruct *v, int time, int var, float *data) {
    if (time < 0 || time >= step_bound(v)) {
        atmora::say("Error in qgdReadGrid: bad timestep argument (%d)\n", time);
        return 0;
    }
    if (var < 0 || var >= var_bound(v)) {
        atmora::say("Error in qgdReadGrid: bad variable argument (%d)\n", var);
        return 0;
    }
    // Refused before anything is allocated: no buffer size and no room in ga/gb.
    const int mode = v->CompressMode;
    if (!atmora::format::is_compress_mode(mode)) {
        atmora::say("Error in qgdReadGrid: bad CompressMode (%d)\n", mode);
        return 0;
    }
    const int levels = v->Nl[var];
    if (!atmora::format::levels_bounds(atmora::format::Strength::fits).holds(levels)) {
        atmora::say("Error in qgdReadGrid: bad number of levels for variable %d: %d\n", var,
                    levels);
        return 0;
    }
    if (!grid_shape_fits(v)) {
        atmora::say("Error in qgdReadGrid: bad grid size (%d rows, %d columns)\n", v->Nr, v->Nc);
        return 0;
    }

    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    const int size = static_cast<int>(atmora::format::grid_code_bytes(v->Nr, v->Nc, levels, mode));
    void *buffer = std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1);
    if (buffer == nullptr) {
        atmora::say("Error in qgdReadGrid: out of memory (needed %d bytes)\n", size);
        return 0;
    }
    // The codes of a tagged file are reordered by the decoder as it reads them.
    const bool file_order = v->FileFormat == QGD_FORMAT_TAGGED;
    if (!read_codes(v, time, var, ga, gb, buffer, file_order)) {
        std::free(buffer);
        return 0;
    }
    if (file_order)
        atmora::codec::decompress_stored(v->Nr, v->Nc, levels, mode, buffer, ga, gb, data);
    else
        qgdDecompressGrid(v->Nr, v->Nc, levels, mode, buffer, ga, gb, data);
    std::free(buffer);
    return 1;
}
