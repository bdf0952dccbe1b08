// Pairs of tags of one index and one value eight at a time, for processors
// with AVX2: the writer puts each step's time and date side by side, step
// after step, and so each variable's levels and low level and its range, so
// eight whole pairs of consecutive valid indices are judged with one test and
// their values stored as one row of each field.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "binio/byte_order.h"

namespace atmora::x86 {

// Pair k of a block as words in the host's order (first tag, 8, index,
// value, second tag, 8, index, value); what differs from the expected words
// is gathered in differs, and the expected index moves on.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i pair_words(
    const unsigned char *b, int k, __m256i &expected, __m256i &differs) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i w = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 32 * k)), order);
    differs = _mm256_or_si256(differs, _mm256_xor_si256(w, expected));
    expected = _mm256_add_epi32(expected, _mm256_setr_epi32(0, 0, 1, 0, 0, 0, 1, 0));
    return w;
}

// Takes blocks of eight pairs of the tags first and second from the n bytes
// at p while each block holds the indices s .. s + 7 (s + 7 < limit), every
// tag of length 8, storing the values' bits into the fields a and b as the
// pair-at-a-time reader would; returns the bytes taken.
__attribute__((target("avx2"))) inline std::int64_t take_pair_blocks(const unsigned char *p,
                                                                     std::int64_t n, int first,
                                                                     int second, void *a, void *b,
                                                                     std::uint32_t limit) {
    const __m256i judged = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
    std::int64_t taken = 0;
    for (; taken + 256 <= n && limit >= 8; taken += 256) {
        const unsigned char *block = p + taken;
        const std::uint32_t index = load_be32(block + 8);
        if (index > limit - 8) break;
        const int s = static_cast<int>(index);
        __m256i expected = _mm256_setr_epi32(first, 8, s, 0, second, 8, s, 0);
        __m256i differs = _mm256_setzero_si256();
        // Spelt out eight times: a loop over an array of vectors goes through memory.
        const __m256i w0 = pair_words(block, 0, expected, differs),
                      w1 = pair_words(block, 1, expected, differs);
        const __m256i w2 = pair_words(block, 2, expected, differs),
                      w3 = pair_words(block, 3, expected, differs);
        const __m256i w4 = pair_words(block, 4, expected, differs),
                      w5 = pair_words(block, 5, expected, differs);
        const __m256i w6 = pair_words(block, 6, expected, differs),
                      w7 = pair_words(block, 7, expected, differs);
        if (!_mm256_testz_si256(differs, judged)) break;
        // Words 3 and 7 of each pair: the first field's values in the low
        // half, the second's in the high.
        const __m256i t01 = _mm256_unpackhi_epi32(w0, w1), t23 = _mm256_unpackhi_epi32(w2, w3);
        const __m256i t45 = _mm256_unpackhi_epi32(w4, w5), t67 = _mm256_unpackhi_epi32(w6, w7);
        const __m256i q0 = _mm256_unpackhi_epi64(t01, t23), q1 = _mm256_unpackhi_epi64(t45, t67);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(static_cast<int *>(a) + s),
                            _mm256_permute2x128_si256(q0, q1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(static_cast<int *>(b) + s),
                            _mm256_permute2x128_si256(q0, q1, 0x31));
    }
    return taken;
}

}  // namespace atmora::x86
