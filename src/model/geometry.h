// The record's limits and the shape of its grids: one home for the checks
// and sizes that readers, writers, the bridge and the tool share. Header
// only, on the public record alone, so code outside the library can use it.
#pragma once

#include <cstdint>

#include "qgd.h"

namespace atmora {

// A count from a bad file may exceed its array: the elements that are both
// counted and inside the array.
constexpr int in_array(int count, int limit) {
    return count < 0 ? 0 : (count > limit ? limit : count);
}

// Bytes per stored point.
constexpr bool is_compress_mode(int mode) {
    return mode == 1 || mode == 2 || mode == 4;
}

// A file is written with at least these; a record read from a file may hold
// fewer (down to 0) and still fit the arrays and buffers.
constexpr int kMinRows = 2;
constexpr int kMinColumns = 2;
constexpr int kMinLevels = 1;

constexpr bool in_span(int x, int low, int high) {
    return x >= low && x <= high;
}
constexpr bool rows_fit(int nr) {
    return in_span(nr, 0, MAXROWS);
}
constexpr bool columns_fit(int nc) {
    return in_span(nc, 0, MAXCOLUMNS);
}
constexpr bool levels_fit(int nl) {
    return in_span(nl, 0, MAXLEVELS);
}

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

// Legacy files pad each grid's codes to whole 4-byte words.
constexpr std::int64_t padded_to_word(std::int64_t n) {
    return (n + 3) / 4 * 4;
}

}  // namespace atmora
