// The codec's entry points for the file layer, which holds codes in the
// file's byte order (big-endian) and so needs no separate pass to reorder them.
#pragma once

#include <cstddef>

namespace atmora::codec {

// As qgdDecompressGrid, from codes exactly as a tagged file stores them.
void decompress_stored(int nr, int nc, int nl, int compressmode, const void *stored,
                       const float *ga, const float *gb, float *data);

// As decompress_stored, every missing value (1.0e30 or more) written as
// fill in the same pass; every other value keeps its bits.
void decompress_stored_filled(int nr, int nc, int nl, int compressmode, const void *stored,
                              const float *ga, const float *gb, float fill, float *data);

// As qgdCompressGrid, the codes coming out exactly as a tagged file stores them.
void compress_stored(int nr, int nc, int nl, int compressmode, const float *data, void *stored,
                     float *ga, float *gb, float *minval, float *maxval);

}  // namespace atmora::codec
