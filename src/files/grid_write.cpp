// Storing grids of a tagged file open for writing.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "binio.h"
#include "binio/stored_block.h"
#include "compress/codec.h"
#include "files/files_internal.h"
#include "format/grid_layout.h"
#include "format/limits.h"
#include "messages.h"
#include "qgd.h"

namespace {

// The checks both writers make before touching the file, in their order.
bool writable_grid(const qgdstruct *v, int time, int var, const char *function) {
    if (v->AccessMode != 'w') {
        atmora::say("Error in %s: file opened for reading,", function);
        atmora::say(" not writing.\n");
        return false;
    }
    if (time < 0 || time >= v->NumTimes) {
        atmora::say("Error in %s: bad timestep argument (%d)\n", function, time);
        return false;
    }
    if (var < 0 || var >= v->NumVars) {
        atmora::say("Error in %s: bad variable argument (%d)\n", function, var);
        return false;
    }
    // A record filled from a file, or one whose header write failed, has not
    // necessarily been validated; its sizes must fit the arrays and buffers.
    if (v->NumTimes > atmora::format::times_bounds().high) {
        atmora::say("Error in %s: bad record, NumTimes = %d (%d is maximum)\n", function,
                    v->NumTimes, MAXTIMES);
        return false;
    }
    if (v->NumVars > atmora::format::vars_bounds().high) {
        atmora::say("Error in %s: bad record, NumVars = %d (%d is maximum)\n", function, v->NumVars,
                    MAXVARS);
        return false;
    }
    // Grids are written at the valid strength.
    using atmora::format::Strength;
    const atmora::format::Bounds rows = atmora::format::rows_bounds(Strength::valid);
    const atmora::format::Bounds columns = atmora::format::columns_bounds(Strength::valid);
    const atmora::format::Bounds levels = atmora::format::levels_bounds(Strength::valid);
    if (!rows.holds(v->Nr)) {
        atmora::say("Error in %s: bad record, Nr = %d (must be in %d..%d)\n", function, v->Nr,
                    rows.low, rows.high);
        return false;
    }
    if (!columns.holds(v->Nc)) {
        atmora::say("Error in %s: bad record, Nc = %d (must be in %d..%d)\n", function, v->Nc,
                    columns.low, columns.high);
        return false;
    }
    if (!levels.holds(v->Nl[var])) {
        atmora::say("Error in %s: bad record, Nl[%d] = %d (must be in %d..%d)\n", function, var,
                    v->Nl[var], levels.low, levels.high);
        return false;
    }
    if (!atmora::format::is_compress_mode(v->CompressMode)) {
        atmora::say("Error in %s: bad record, CompressMode = %d (must be 1, 2 or 4)\n", function,
                    v->CompressMode);
        return false;
    }
    // Until a header has been written there is no grid area: a grid stored
    // now would land where the header goes and be overwritten by it.
    if (v->GridAreaStart == 0) {
        atmora::say("Error in %s: the file's header was never written, no grid can be placed\n",
                    function);
        return false;
    }
    // Grids lie where the header last written or read puts them; a record
    // whose layout changed since would put this one over another.
    std::int64_t step = 0;
    for (int i = 0; i < v->NumVars; ++i) step += atmora::format::tagged_grid_bytes(v, i);
    if (atmora::format::tagged_grid_bytes(v, var) != v->GridBytes[var] || step != v->StepBytes) {
        atmora::say(
            "Error in %s: the record's grid layout is not the file's (a time step of %lld "
            "bytes, %d in the file)\n",
            function, static_cast<long long>(step), v->StepBytes);
        return false;
    }
    return true;
}

// With file_order, compdata holds the codes in the file's byte order already.
int store_grid(qgdstruct *v, int time, int var, const float *ga, const float *gb,
               const void *compdata, bool file_order) {
    const off_t position = static_cast<off_t>(atmora::format::grid_position(v, time, var));
    if (lseek(v->FileHandle, position, SEEK_SET) < 0) {
        atmora::say("Error in qgdWrite[Compressed]Grid: seek failed, disk full?\n");
        return 0;
    }
    const int nl = v->Nl[var];
    const int n = static_cast<int>(atmora::format::grid_points(v, var));
    if (write_float4_array(v->FileHandle, ga, nl) != nl ||
        write_float4_array(v->FileHandle, gb, nl) != nl ||
        (file_order ? atmora::write_stored_block(v->FileHandle, compdata, n, v->CompressMode)
                    : write_block(v->FileHandle, compdata, n, v->CompressMode)) != n) {
        atmora::say("Error in qgdWrite[Compressed]Grid: write failed, disk full?\n");
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

ATMORA_API int qgdWriteCompressedGrid(qgdstruct *v, int time, int var, const float *ga,
                                      const float *gb, const void *compdata) {
    if (!writable_grid(v, time, var, "qgdWriteCompressedGrid")) return 0;
    return store_grid(v, time, var, ga, gb, compdata, false);
}

ATMORA_API int qgdWriteGrid(qgdstruct *v, int time, int var, const float *data) {
    if (!writable_grid(v, time, var, "qgdWriteGrid")) return 0;
    const int bytes = qgdSizeofGrid(v, time, var);
    void *compdata = std::malloc(static_cast<std::size_t>(bytes));
    if (compdata == nullptr) {
        atmora::say("Error in qgdWriteGrid: out of memory (needed %d bytes)\n", bytes);
        return 0;
    }
    float ga[MAXLEVELS], gb[MAXLEVELS];
    float min, max;
    // The buffer is ours, so the codec leaves its codes in the file's byte
    // order and no second grid-sized buffer is needed for the write.
    atmora::codec::compress_stored(v->Nr, v->Nc, v->Nl[var], v->CompressMode, data, compdata, ga,
                                   gb, &min, &max);
    // The range grows even when the write below fails: the data was seen.
    if (min < v->MinVal[var]) v->MinVal[var] = min;
    if (max > v->MaxVal[var]) v->MaxVal[var] = max;
    const int result = store_grid(v, time, var, ga, gb, compdata, true);
    std::free(compdata);
    return result;
}

}  // extern "C"
