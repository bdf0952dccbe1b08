// The legacy cgrid variants: their identification words, how each lays out
// its header and grids, and the conversion of their scale pairs and signed
// codes into the library's form. Every reader of legacy grids asks here.
#pragma once

#include <cstdint>

namespace atmora::format {

constexpr std::uint32_t kLegacyFixed300 = 0x80808080u;
constexpr std::uint32_t kLegacyFixed400 = 0x80808081u;
constexpr std::uint32_t kLegacyLevels = 0x80808082u;
constexpr std::uint32_t kLegacyQuarvo = 0x80808083u;

struct LegacyVariant {
    std::uint32_t word;
    bool one_pair;      // one (a, b) pair for all levels of a grid, else one per level
    int quarvo_bytes;   // Quarvo file and grid numbers ahead of each grid's pairs
    int table_steps;    // fixed-table headers: entries of the date and time tables
    int table_vars;     // fixed-table headers: 4-byte name cells
};

// The variant a first word names, or null.
const LegacyVariant *legacy_variant(std::uint32_t word);
inline const LegacyVariant *legacy_variant(int word) {
    return legacy_variant(static_cast<std::uint32_t>(word));
}

// How the grids of a record with a nonzero FileFormat are laid out: its
// variant's way, and a word that names no variant as the per-level one.
const LegacyVariant &legacy_layout(int file_format);

// Legacy files pad each grid's codes to whole 4-byte words.
constexpr std::int64_t padded_to_word(std::int64_t n) {
    return (n + 3) / 4 * 4;
}

// Where the grid area of a fixed-table file begins.
constexpr int fixed_table_grid_area(const LegacyVariant &k) {
    return 8 * k.table_steps + 4 * k.table_vars + 48;
}

// Where the grid area of a per-level file begins: L heights, per variable a
// name and a range, per time entry four tables.
constexpr int per_level_grid_area(int levels, int numvars, int entries) {
    return 36 + 4 * levels + 16 * numvars + 16 * entries;
}

// Bytes of one stored grid including its filler, from its point count.
constexpr std::int64_t legacy_grid_bytes(const LegacyVariant &k, std::int64_t points, int levels) {
    const std::int64_t pairs = k.one_pair ? 8 : 8 * static_cast<std::int64_t>(levels);
    return k.quarvo_bytes + pairs + padded_to_word(points);
}

// Legacy scaling (s - b) / a as the library's code * ga + gb with code s + 128.
inline void convert_pair(float a, float b, float *ga, float *gb) {
    if (a == 0.0f) {
        *gb = 0.0f;
        *ga = 0.0f;
        return;
    }
    *gb = static_cast<float>((static_cast<double>(b) + 128.0) / (-static_cast<double>(a)));
    *ga = static_cast<float>(1.0 / static_cast<double>(a));
}

// A signed legacy code byte as the library's 1-byte code: 0x7F becomes 255,
// the missing code.
inline void convert_codes(unsigned char *codes, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) codes[i] = static_cast<unsigned char>(codes[i] + 128u);
}

// The pairs as stored (host order) to per-level ga and gb of `levels` levels:
// a one-pair grid gives the same pair to every level.
inline void convert_pairs(const LegacyVariant &k, const float *a, const float *b, int levels,
                          float *ga, float *gb) {
    for (int l = 0; l < levels; ++l) {
        const int p = k.one_pair ? 0 : l;
        convert_pair(a[p], b[p], &ga[l], &gb[l]);
    }
}

}  // namespace atmora::format
