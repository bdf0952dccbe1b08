// The layout of the grid area: how many bytes a grid takes, where grid
// (time, var) begins, and where its pairs and codes lie, for the tagged
// format and each legacy variant. Readers, writers and the public extent
// entry point all ask here.
#pragma once

#include <cstdint>

#include "qgd.h"

namespace atmora::format {

// Products in 64 bits that stop at the int64 limit: exact for every count
// within the limits, never undefined for the counts of a bad file.
constexpr std::int64_t saturating_product(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

// Points of one grid of nl levels.
constexpr std::int64_t grid_points(int nr, int nc, int nl) {
    return saturating_product(saturating_product(nr, nc), nl);
}
inline std::int64_t grid_points(const qgdstruct *v, int var) {
    return grid_points(v->Nr, v->Nc, v->Nl[var]);
}

// Bytes of the codes of one grid.
constexpr std::int64_t grid_code_bytes(int nr, int nc, int nl, int mode) {
    return saturating_product(grid_points(nr, nc, nl), mode);
}

// Bytes one grid takes in a tagged file: a scale and an offset per level,
// then the codes.
constexpr std::int64_t tagged_grid_bytes(int nr, int nc, int nl, int mode) {
    const std::int64_t codes = grid_code_bytes(nr, nc, nl, mode);
    const std::int64_t pairs = 8 * static_cast<std::int64_t>(nl);
    std::int64_t r = 0;
    if (__builtin_add_overflow(codes, pairs, &r)) return codes < 0 ? INT64_MIN : INT64_MAX;
    return r;
}
inline std::int64_t tagged_grid_bytes(const qgdstruct *v, int var) {
    return tagged_grid_bytes(v->Nr, v->Nc, v->Nl[var], v->CompressMode);
}

// Offset of grid (time, var); 64-bit so files beyond 2 and 4 GiB work.
// Callers have checked 0 <= time < NumTimes and 0 <= var < NumVars.
std::int64_t grid_position(const qgdstruct *v, int time, int var);

// How one grid is stored: the public QGD_STORED_* values.
enum class Form { tagged = QGD_STORED_TAGGED, cgrid_levels = QGD_STORED_CGRID_LEVELS,
                  cgrid_grid = QGD_STORED_CGRID_GRID };

// The form of a record's grids, from its FileFormat.
Form form_of(int file_format);

// Scale pairs stored ahead of a grid's codes.
constexpr int stored_pairs(Form f, int nl) {
    return f == Form::cgrid_grid ? 1 : nl;
}

// Bytes of a stored grid's pairs and codes (no Quarvo numbers, no filler);
// -1 for a shape or bytes per point that no grid of the form has.
std::int64_t stored_grid_bytes(Form f, int nr, int nc, int nl, int mode);

// Where grid (time, var) of an open file lies. `quarvo_at` is where its
// Quarvo numbers lie, or -1 when the form carries none.
struct GridExtent {
    Form form;
    int mode;                 // bytes per stored code
    int pairs;                // scale pairs ahead of the codes
    std::int64_t quarvo_at;
    std::int64_t pairs_at;    // the first pair: pairs a (or ga) first, then b (or gb)
    std::int64_t codes_at;
    std::int64_t code_bytes;
};
// Same preconditions as grid_position.
GridExtent grid_extent(const qgdstruct *v, int time, int var);

}  // namespace atmora::format
