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

// Each 32-bit word of x in the host's order.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i host_order(__m256i x) {
    return _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                            5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i pair_at(
    const unsigned char *block, int k) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32 * k));
}

// Takes blocks of eight pairs of the tags first and second from the n bytes
// at p while each block holds the indices s .. s + 7 (s + 7 < limit), every
// tag of length 8, storing the values' bits into the fields a and b as the
// pair-at-a-time reader would; returns the bytes taken. The words of a pair
// are first tag, 8, index, value, second tag, 8, index, value; those of
// eight pairs are regrouped as they lie, and only the indices and values
// are put in the host's order.
__attribute__((target("avx2"))) inline std::int64_t take_pair_blocks(const unsigned char *p,
                                                                     std::int64_t n, int first,
                                                                     int second, void *a, void *b,
                                                                     std::uint32_t limit) {
    // Words 0 and 1 (4 and 5) of two neighbouring pairs, side by side, as the
    // file holds them.
    const __m256i heads = host_order(_mm256_setr_epi32(first, first, 8, 8, second, second, 8, 8));
    const __m256i ladder = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::int64_t taken = 0;
    for (; taken + 256 <= n && limit >= 8; taken += 256) {
        const unsigned char *block = p + taken;
        const std::uint32_t index = load_be32(block + 8);
        if (index > limit - 8) break;
        const int s = static_cast<int>(index);
        const __m256i w0 = pair_at(block, 0), w1 = pair_at(block, 1), w2 = pair_at(block, 2),
                      w3 = pair_at(block, 3), w4 = pair_at(block, 4), w5 = pair_at(block, 5),
                      w6 = pair_at(block, 6), w7 = pair_at(block, 7);
        __m256i differs = _mm256_or_si256(
            _mm256_or_si256(_mm256_xor_si256(_mm256_unpacklo_epi32(w0, w1), heads),
                            _mm256_xor_si256(_mm256_unpacklo_epi32(w2, w3), heads)),
            _mm256_or_si256(_mm256_xor_si256(_mm256_unpacklo_epi32(w4, w5), heads),
                            _mm256_xor_si256(_mm256_unpacklo_epi32(w6, w7), heads)));
        // Words 2 and 3 (6 and 7): indices and values of the eight pairs as
        // rows, the first tag's in the low half of each, the second's in the high.
        const __m256i t01 = _mm256_unpackhi_epi32(w0, w1), t23 = _mm256_unpackhi_epi32(w2, w3);
        const __m256i t45 = _mm256_unpackhi_epi32(w4, w5), t67 = _mm256_unpackhi_epi32(w6, w7);
        const __m256i i0 = _mm256_unpacklo_epi64(t01, t23), i1 = _mm256_unpacklo_epi64(t45, t67);
        const __m256i q0 = _mm256_unpackhi_epi64(t01, t23), q1 = _mm256_unpackhi_epi64(t45, t67);
        const __m256i index_a = _mm256_permute2x128_si256(i0, i1, 0x20);
        const __m256i index_b = _mm256_permute2x128_si256(i0, i1, 0x31);
        const __m256i expected = host_order(_mm256_add_epi32(_mm256_set1_epi32(s), ladder));
        differs = _mm256_or_si256(differs, _mm256_or_si256(_mm256_xor_si256(index_a, expected),
                                                           _mm256_xor_si256(index_b, expected)));
        if (!_mm256_testz_si256(differs, differs)) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(static_cast<int *>(a) + s),
                            host_order(_mm256_permute2x128_si256(q0, q1, 0x20)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(static_cast<int *>(b) + s),
                            host_order(_mm256_permute2x128_si256(q0, q1, 0x31)));
    }
    return taken;
}

}  // namespace atmora::x86
