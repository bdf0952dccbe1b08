// Reading a run of levels of one grid with positioned reads: only those
// levels' bytes are read and decoded, the descriptor's offset never moves
// and the record is only read, so threads may share one record opened for
// reading. The filling reader masks missing points in the decoder's own
// pass, not in a second one over the caller's array. A caller that reads
// many runs may lend the memory for their codes: fresh memory costs a page
// fault per page, and freed memory may go straight back to the system.
#include <cstdint>
#include <cstdlib>

#include "binio/positioned_io.h"
#include "compress/codec.h"
#include "files/files_internal.h"
#include "format/grid_layout.h"
#include "format/legacy.h"
#include "format/limits.h"
#include "messages.h"
#include "qgd.h"

namespace {

using atmora::say;

// The checks of qgdReadGrid, then the run of levels; one message, naming the
// entry point `who`, for the first failure.
bool levels_readable(const char *who, const qgdstruct *v, int time, int var, int first, int count,
                     const float *data) {
    if (v->FileHandle < 0 || (v->AccessMode != 'r' && v->AccessMode != 'w')) {
        say("Error in %s: no file is open\n", who);
        return false;
    }
    if (time < 0 || time >= atmora::format::in_array(v->NumTimes, MAXTIMES)) {
        say("Error in %s: bad timestep argument (%d)\n", who, time);
        return false;
    }
    if (var < 0 || var >= atmora::format::in_array(v->NumVars, MAXVARS)) {
        say("Error in %s: bad variable argument (%d)\n", who, var);
        return false;
    }
    if (v->FileFormat == QGD_FORMAT_TAGGED && !atmora::format::is_compress_mode(v->CompressMode)) {
        say("Error in %s: bad CompressMode (%d)\n", who, v->CompressMode);
        return false;
    }
    const int levels = v->Nl[var];
    if (!atmora::format::levels_bounds(atmora::format::Strength::fits).holds(levels)) {
        say("Error in %s: bad number of levels for variable %d: %d\n", who, var, levels);
        return false;
    }
    if (!atmora::format::rows_bounds(atmora::format::Strength::fits).holds(v->Nr) ||
        !atmora::format::columns_bounds(atmora::format::Strength::fits).holds(v->Nc)) {
        say("Error in %s: bad grid size (%d rows, %d columns)\n", who, v->Nr, v->Nc);
        return false;
    }
    if (first < 0 || count < 0 || first > levels - count) {
        say("Error in %s: bad levels (first %d, count %d; variable %d has %d)\n", who, first, count,
            var, levels);
        return false;
    }
    if (data == nullptr && count > 0) {
        say("Error in %s: no data array\n", who);
        return false;
    }
    return true;
}

// Per-level ga and gb of the whole grid as the library uses them, and the
// offset of its first code.
bool read_pairs(const qgdstruct *v, int time, int var, float *ga, float *gb,
                std::int64_t *codes_at) {
    namespace format = atmora::format;
    const format::GridExtent e = format::grid_extent(v, time, var);
    const int levels = v->Nl[var];
    // Quarvo numbers are not recorded: the record is shared.
    float pairs[2 * MAXLEVELS];
    if (!atmora::read_at(v->FileHandle, pairs, 2 * static_cast<std::size_t>(e.pairs), 4,
                         e.pairs_at))
        return false;
    if (e.form == format::Form::tagged) {
        for (int l = 0; l < levels; ++l) {
            ga[l] = pairs[l];
            gb[l] = pairs[levels + l];
        }
    } else {
        format::convert_pairs(format::legacy_layout(v->FileFormat), pairs, pairs + e.pairs, levels,
                              ga, gb);
    }
    *codes_at = e.codes_at;
    return true;
}

// Where a run's codes go: memory of the reader's own, or the caller's.
struct Scratch {
    void *at;
    std::int64_t bytes;
    bool callers;
};

// Every reader: the values as stored or, given a fill, every missing one
// written as *fill by the decoder itself; the codes in memory of its own or,
// given scratch, in the caller's.
int read_levels(const char *who, qgdstruct *v, int time, int var, int first, int count,
                const float *fill, float *data, const Scratch *callers = nullptr) {
    if (v == nullptr) {
        say("Error in %s: no record\n", who);
        return 0;
    }
    if (!levels_readable(who, v, time, var, first, count, data)) return 0;
    if (count == 0) return 1;

    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    std::int64_t codes_at = 0;
    const bool legacy = v->FileFormat != QGD_FORMAT_TAGGED;
    const int mode = legacy ? 1 : v->CompressMode;
    const std::int64_t plane = atmora::format::grid_points(v->Nr, v->Nc, 1);
    const std::int64_t run = plane * count;  // at most 4,000,000 points
    const std::int64_t bytes = run * mode;
    Scratch codes = {nullptr, bytes, false};
    if (callers != nullptr) {
        if (callers->at == nullptr || callers->bytes < bytes) {
            say("Error in %s: scratch of %lld bytes, %lld needed\n", who,
                static_cast<long long>(callers->at == nullptr ? 0 : callers->bytes),
                static_cast<long long>(bytes));
            return 0;
        }
        codes = {callers->at, callers->bytes, true};
    } else {
        codes.at = std::malloc(static_cast<std::size_t>(bytes > 0 ? bytes : 1));
        if (codes.at == nullptr) {
            say("Error in %s: out of memory (needed %lld bytes)\n", who,
                static_cast<long long>(bytes));
            return 0;
        }
    }
    // The codes stay in the file's byte order: the decoder reorders them as it reads them.
    bool ok = read_pairs(v, time, var, ga, gb, &codes_at) &&
              atmora::read_up_to(v->FileHandle, codes.at, static_cast<std::size_t>(bytes),
                                 codes_at + plane * first * mode) == bytes;
    if (ok && legacy) atmora::format::convert_codes(static_cast<unsigned char *>(codes.at), run);
    if (ok && fill != nullptr)
        atmora::codec::decompress_stored_filled(v->Nr, v->Nc, count, mode, codes.at, ga + first,
                                                gb + first, *fill, data);
    else if (ok)
        atmora::codec::decompress_stored(v->Nr, v->Nc, count, mode, codes.at, ga + first,
                                         gb + first, data);
    if (!codes.callers) std::free(codes.at);
    if (!ok) say("Error in %s: read failed, bad file?\n", who);
    return ok ? 1 : 0;
}

}  // namespace

extern "C" ATMORA_API int qgdReadLevels(qgdstruct *v, int time, int var, int first, int count,
                                        float *data) {
    return read_levels("qgdReadLevels", v, time, var, first, count, nullptr, data);
}

extern "C" ATMORA_API int qgdReadLevelsFill(qgdstruct *v, int time, int var, int first, int count,
                                            float fill, float *data) {
    return read_levels("qgdReadLevelsFill", v, time, var, first, count, &fill, data);
}

extern "C" ATMORA_API int qgdReadLevelsScratch(qgdstruct *v, int time, int var, int first,
                                               int count, const float *fill, float *data,
                                               void *scratch, long long scratch_size) {
    const Scratch callers = {scratch, scratch_size, true};
    return read_levels("qgdReadLevelsScratch", v, time, var, first, count, fill, data, &callers);
}
