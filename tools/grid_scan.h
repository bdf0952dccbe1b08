// Whole-grid scans of atmora convert: comparing values, hashing stored bytes,
// finding the extreme codes of a level. Built with the full vectoriser.
#pragma once

#include <cstddef>
#include <cstdint>

namespace atmora_cli {

// The largest difference between two grids' present values, and where.
struct Difference {
    double largest = 0;
    int time = -1, var = -1, level = -1;
    long long missing_changed = 0;
};

// Adds grid (t, v) of `levels` planes of `plane` points to `d`; a point missing
// in one grid only is counted, not compared.
void compare(int t, int v, int levels, std::int64_t plane, const float *a, const float *b,
             Difference &d);
// As compare, for level l of grid (t, v) alone: a and b point at that level.
void compare_level(int t, int v, int l, std::int64_t plane, const float *a, const float *b,
                   Difference &d);

// As compare_level, for a level whose points take the values a[k] and b[k]
// count[k] times each, k < n.
void compare_level_counted(int t, int v, int l, std::int64_t n, const float *a, const float *b,
                           const std::int64_t *count, Difference &d);

// out[p] = table[c[p]] for the n codes of a level; seen[c] set to 1 for each code met.
void map_codes(const std::uint8_t *c, std::int64_t n, const std::uint16_t table[256],
               std::uint16_t *out, std::uint8_t seen[256]);

// Enough to tell the bytes read back from the bytes written.
std::uint64_t hash_bytes(const void *p, std::size_t n, std::uint64_t h);

// The smallest and largest code of one level that is not the missing code
// (the largest code of its width), or false when every point is missing.
bool code_range(const std::uint8_t *c, std::int64_t n, std::uint8_t &lo, std::uint8_t &hi);
bool code_range(const std::uint16_t *c, std::int64_t n, std::uint16_t &lo, std::uint16_t &hi);

}  // namespace atmora_cli
