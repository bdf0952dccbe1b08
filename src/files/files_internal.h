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

// The first word of a legacy file, taken as unsigned, is one of four values.
inline bool is_legacy_word(int word) {
    const auto w = static_cast<std::uint32_t>(word);
    return w >= 0x80808080u && w <= 0x80808083u;
}

// Legacy reader.
int read_comp_header(int fd, qgdstruct *v);
int read_comp_grid(qgdstruct *v, int time, int var, float *ga, float *gb, unsigned char *compdata);

}  // namespace atmora
