// Time and date tags eight steps at a time, for processors with AVX2: the
// writer puts each step's time and date side by side, step after step, so
// eight whole pairs of consecutive valid steps are judged with one test and
// their values stored as one row of times and one of dates.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "binio/byte_order.h"
#include "format/tags.h"
#include "qgd.h"

namespace atmora::x86 {

// Step k of a block as words in the host's order (time tag, 8, step, time,
// date tag, 8, step, date); what differs from the expected words is gathered
// in differs, and the expected step moves on.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i step_words(
    const unsigned char *b, int k, __m256i &expected, __m256i &differs) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i w = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 32 * k)), order);
    differs = _mm256_or_si256(differs, _mm256_xor_si256(w, expected));
    expected = _mm256_add_epi32(expected, _mm256_setr_epi32(0, 0, 1, 0, 0, 0, 1, 0));
    return w;
}

// Takes blocks of eight pairs from the n bytes at p while each block holds
// the steps s .. s + 7 (s + 7 < MAXTIMES), every tag of length 8, as the
// pair-at-a-time reader would store them; returns the bytes taken.
__attribute__((target("avx2"))) inline std::int64_t take_step_blocks(const unsigned char *p,
                                                                     std::int64_t n, int *times,
                                                                     int *dates) {
    const __m256i judged = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
    std::int64_t taken = 0;
    for (; taken + 256 <= n; taken += 256) {
        const unsigned char *b = p + taken;
        const std::uint32_t first = load_be32(b + 8);
        if (first > MAXTIMES - 8) break;
        const int s = static_cast<int>(first);
        __m256i expected = _mm256_setr_epi32(format::kTime, 8, s, 0, format::kDate, 8, s, 0);
        __m256i differs = _mm256_setzero_si256();
        // Spelt out eight times: a loop over an array of vectors goes through memory.
        const __m256i w0 = step_words(b, 0, expected, differs),
                      w1 = step_words(b, 1, expected, differs);
        const __m256i w2 = step_words(b, 2, expected, differs),
                      w3 = step_words(b, 3, expected, differs);
        const __m256i w4 = step_words(b, 4, expected, differs),
                      w5 = step_words(b, 5, expected, differs);
        const __m256i w6 = step_words(b, 6, expected, differs),
                      w7 = step_words(b, 7, expected, differs);
        if (!_mm256_testz_si256(differs, judged)) break;
        // Words 3 and 7 of each step: times in the low half, dates in the high.
        const __m256i t01 = _mm256_unpackhi_epi32(w0, w1), t23 = _mm256_unpackhi_epi32(w2, w3);
        const __m256i t45 = _mm256_unpackhi_epi32(w4, w5), t67 = _mm256_unpackhi_epi32(w6, w7);
        const __m256i q0 = _mm256_unpackhi_epi64(t01, t23), q1 = _mm256_unpackhi_epi64(t45, t67);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(times + s),
                            _mm256_permute2x128_si256(q0, q1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dates + s),
                            _mm256_permute2x128_si256(q0, q1, 0x31));
    }
    return taken;
}

}  // namespace atmora::x86
