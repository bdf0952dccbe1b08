// Helpers shared by the readers and writers of grid files; not exported.
#pragma once

#include <cstdint>

#include "qgd.h"

namespace atmora {

// Offset of grid (time, var); 64-bit so files beyond 2 and 4 GiB work.
// Callers have checked 0 <= time < NumTimes and 0 <= var < NumVars.
std::int64_t grid_position(const qgdstruct *v, int time, int var);

// Current offset of fd.
std::int64_t ltell(int fd);

// Reads the header of the file open in v->FileHandle (at offset 0) into *v.
int read_qgd_header(qgdstruct *v);

// Writes (first time, or in place) the tagged header of the file open for
// writing. The header is composed in memory and written at once, so its
// space is checked once for the whole header rather than tag by tag.
int write_qgd_header(qgdstruct *v);

// The first word of a tagged file, followed by the length 0.
constexpr std::uint32_t kMagicTag = 0x5147440Au;

// The first word of a legacy file, taken as unsigned, is one of four values.
inline bool is_legacy_word(int word) {
    const auto w = static_cast<std::uint32_t>(word);
    return w >= 0x80808080u && w <= 0x80808083u;
}

constexpr std::uint32_t kFixed300 = 0x80808080u;
constexpr std::uint32_t kFixed400 = 0x80808081u;
constexpr std::uint32_t kWithQuarvo = 0x80808083u;

// One scale pair for all levels of a grid (else one pair per level).
inline bool is_fixed_tables(int word) {
    const auto w = static_cast<std::uint32_t>(word);
    return w == kFixed300 || w == kFixed400;
}

// Each grid starts with its Quarvo file and grid numbers.
inline bool has_quarvo_numbers(int word) {
    return static_cast<std::uint32_t>(word) == kWithQuarvo;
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

// Legacy reader.
int read_comp_header(int fd, qgdstruct *v);
int read_comp_grid(qgdstruct *v, int time, int var, float *ga, float *gb, unsigned char *compdata);

}  // namespace atmora
