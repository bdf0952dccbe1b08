// What a file's first bytes say it is: the one reading of the magic tag and
// the legacy words, for the header reader and for the public entry point.
#pragma once

#include <cstdint>

namespace atmora::format {

// True when the bytes begin a grid file; *file_format then gets what the
// record's FileFormat holds for it (0 tagged, else the legacy word). The first
// word decides; the magic tag's length word must be 0 where it is given, so a
// file that ends inside the magic tag is still recognised as ours.
bool identify(const unsigned char *bytes, std::int64_t n, int *file_format);

}  // namespace atmora::format
