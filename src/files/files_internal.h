// Helpers shared by the readers and writers of grid files; not exported.
#pragma once

#include <cstdint>

#include "qgd.h"

namespace atmora {

// Current offset of fd.
std::int64_t ltell(int fd);

// Reads the header of the file open in v->FileHandle (at offset 0) into *v.
int read_qgd_header(qgdstruct *v);

// The checks a header write starts with, in its order and with its
// messages: a tagged record that passes validation.
bool header_writable(const qgdstruct *v);

// Writes (first time, or in place) the tagged header of the file open for
// writing. The header is composed in memory, so its space is checked once
// for the whole header rather than tag by tag. A file that holds grids
// keeps their layout: a rewrite that would move them is refused. `durable`
// (a sync's rewrite) takes each step of a rewrite to the disk before the
// next, so its order holds across a power loss too, not only a crash.
int write_qgd_header(qgdstruct *v, bool durable = false);

// The offset just past the end tag of the tags in b[0, n), walked by their
// lengths from offset 0; -1 when none is met or a length is negative.
std::int64_t end_of_tags(const unsigned char *b, std::int64_t n);

// Puts a copy of a header image and its trailer at `at`, past the end of
// the file, for a repair to find should the rewrite it covers be cut short.
bool write_header_rescue(int fd, const unsigned char *bytes, int size, std::int64_t at);

// Legacy reader.
int read_comp_header(int fd, qgdstruct *v);
int read_comp_grid(qgdstruct *v, int time, int var, float *ga, float *gb, unsigned char *compdata);

}  // namespace atmora
