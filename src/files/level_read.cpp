// Reading a run of levels of one grid with positioned reads: only those
// levels' bytes are read and decoded, the descriptor's offset never moves
// and the record is only read, so threads may share one record opened for
// reading.
#include <cstdint>
#include <cstdlib>

#include "binio/positioned_io.h"
#include "files/files_internal.h"
#include "messages.h"
#include "model/geometry.h"
#include "qgd.h"

namespace {

using atmora::say;

// The checks of qgdReadGrid, then the run of levels; one message for the first failure.
bool levels_readable(const qgdstruct *v, int time, int var, int first, int count,
                     const float *data) {
    if (v->FileHandle < 0 || (v->AccessMode != 'r' && v->AccessMode != 'w')) {
        say("Error in qgdReadLevels: no file is open\n");
        return false;
    }
    if (time < 0 || time >= atmora::in_array(v->NumTimes, MAXTIMES)) {
        say("Error in qgdReadLevels: bad timestep argument (%d)\n", time);
        return false;
    }
    if (var < 0 || var >= atmora::in_array(v->NumVars, MAXVARS)) {
        say("Error in qgdReadLevels: bad variable argument (%d)\n", var);
        return false;
    }
    if (v->FileFormat == 0 && !atmora::is_compress_mode(v->CompressMode)) {
        say("Error in qgdReadLevels: bad CompressMode (%d)\n", v->CompressMode);
        return false;
    }
    const int levels = v->Nl[var];
    if (!atmora::levels_fit(levels)) {
        say("Error in qgdReadLevels: bad number of levels for variable %d: %d\n", var, levels);
        return false;
    }
    if (!atmora::rows_fit(v->Nr) || !atmora::columns_fit(v->Nc)) {
        say("Error in qgdReadLevels: bad grid size (%d rows, %d columns)\n", v->Nr, v->Nc);
        return false;
    }
    if (first < 0 || count < 0 || first > levels - count) {
        say("Error in qgdReadLevels: bad levels (first %d, count %d; variable %d has %d)\n", first,
            count, var, levels);
        return false;
    }
    if (data == nullptr && count > 0) {
        say("Error in qgdReadLevels: no data array\n");
        return false;
    }
    return true;
}

// Per-level ga and gb of the whole grid as the library uses them, and the
// offset of its first code.
bool read_pairs(const qgdstruct *v, int time, int var, float *ga, float *gb,
                std::int64_t *codes_at) {
    const int fd = v->FileHandle;
    const int levels = v->Nl[var];
    std::int64_t at = atmora::grid_position(v, time, var);
    if (v->FileFormat == 0) {
        float pairs[2 * MAXLEVELS];
        if (!atmora::read_at(fd, pairs, 2 * static_cast<std::size_t>(levels), 4, at)) return false;
        for (int l = 0; l < levels; ++l) {
            ga[l] = pairs[l];
            gb[l] = pairs[levels + l];
        }
        *codes_at = at + 8 * static_cast<std::int64_t>(levels);
        return true;
    }
    if (atmora::has_quarvo_numbers(v->FileFormat)) at += 8;  // not recorded: the record is shared
    if (atmora::is_fixed_tables(v->FileFormat)) {
        float ab[2];
        if (!atmora::read_at(fd, ab, 2, 4, at)) return false;
        for (int l = 0; l < levels; ++l) atmora::convert_pair(ab[0], ab[1], &ga[l], &gb[l]);
        *codes_at = at + 8;
        return true;
    }
    float pairs[2 * MAXLEVELS];
    if (!atmora::read_at(fd, pairs, 2 * static_cast<std::size_t>(levels), 4, at)) return false;
    for (int l = 0; l < levels; ++l)
        atmora::convert_pair(pairs[l], pairs[levels + l], &ga[l], &gb[l]);
    *codes_at = at + 8 * static_cast<std::int64_t>(levels);
    return true;
}

}  // namespace

extern "C" ATMORA_API int qgdReadLevels(qgdstruct *v, int time, int var, int first, int count,
                                        float *data) {
    if (v == nullptr) {
        say("Error in qgdReadLevels: no record\n");
        return 0;
    }
    if (!levels_readable(v, time, var, first, count, data)) return 0;
    if (count == 0) return 1;

    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    std::int64_t codes_at = 0;
    const bool legacy = v->FileFormat != 0;
    const int mode = legacy ? 1 : v->CompressMode;
    const std::int64_t plane = atmora::grid_points(v->Nr, v->Nc, 1);
    const std::int64_t run = plane * count;  // at most 4,000,000 points
    void *codes = std::malloc(run > 0 ? static_cast<std::size_t>(run * mode) : 1);
    if (codes == nullptr) {
        say("Error in qgdReadLevels: out of memory (needed %lld bytes)\n",
            static_cast<long long>(run * mode));
        return 0;
    }
    bool ok = read_pairs(v, time, var, ga, gb, &codes_at) &&
              atmora::read_at(v->FileHandle, codes, static_cast<std::size_t>(run),
                              static_cast<std::size_t>(mode), codes_at + plane * first * mode);
    if (ok && legacy) {
        unsigned char *c = static_cast<unsigned char *>(codes);
        for (std::int64_t i = 0; i < run; ++i) c[i] = static_cast<unsigned char>(c[i] + 128u);
    }
    if (ok) qgdDecompressGrid(v->Nr, v->Nc, count, mode, codes, ga + first, gb + first, data);
    std::free(codes);
    if (!ok) say("Error in qgdReadLevels: read failed, bad file?\n");
    return ok ? 1 : 0;
}
