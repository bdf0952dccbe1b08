// The codec's entry points for the file layer, which holds codes in the
// file's byte order (big-endian) and so needs no separate pass to reorder them.
#pragma once

#include <cstddef>

namespace atmora::codec {

// As qgdDecompressGrid, from codes exactly as a tagged file stores them.
void decompress_stored(int nr, int nc, int nl, int compressmode, const void *stored,
                       const float *ga, const float *gb, float *data);

// Reorders n host-order codes of `compressmode` bytes in place into the file's
// byte order, or back: the reversal is its own inverse.
void reorder_codes(void *codes, std::size_t n, int compressmode);

}  // namespace atmora::codec
