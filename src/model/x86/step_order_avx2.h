// The order of time steps eight steps at a time, for processors with AVX2:
// the day numbers and seconds of the date and time codes, by the rules of
// yyddd_to_days and hhmmss_to_seconds lane by lane, then each step against
// the one before. Only says whether every step is later; the plain check
// finds and reports the ones that are not.
#pragma once

#include <immintrin.h>

#include "model/model_internal.h"
#include "qgd.h"

namespace atmora::x86 {

// C's x / d of eight int lanes for a divisor whose magic number m is below
// 2^31: the high half of x * m shifted right by s, plus one for a negative x.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i divide(__m256i x, int m,
                                                                             int s) {
    const __m256i magic = _mm256_set1_epi32(m);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, magic), 32);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), magic);
    const __m256i high = _mm256_blend_epi32(even, odd, 0xAA);
    return _mm256_sub_epi32(_mm256_sra_epi32(high, _mm_cvtsi32_si128(s)), _mm256_srai_epi32(x, 31));
}

// x * k lane by lane as one multiplication: the compiler would spell a
// constant k as a chain of shifts and adds, longer than the multiplication.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i times(__m256i x, int k) {
    __m256i factor = _mm256_set1_epi32(k);
    asm("" : "+x"(factor));
    return _mm256_mullo_epi32(x, factor);
}

// yyddd_to_days of eight date codes.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i days(__m256i yyddd) {
    __m256i iy = divide(yyddd, 0x10624DD3, 6);  // / 1000
    const __m256i iday = _mm256_sub_epi32(yyddd, times(iy, 1000));
    const __m256i early = _mm256_cmpgt_epi32(_mm256_set1_epi32(kFirstCodeYear - 1900), iy);
    iy = _mm256_add_epi32(iy, _mm256_and_si256(early, _mm256_set1_epi32(100)));
    // (iy - 1) / 4 rounded towards zero.
    const __m256i before = _mm256_sub_epi32(iy, _mm256_set1_epi32(1));
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(before, 31), _mm256_set1_epi32(3));
    const __m256i leaps = _mm256_srai_epi32(_mm256_add_epi32(before, bias), 2);
    return _mm256_add_epi32(_mm256_add_epi32(times(iy, 365), leaps), iday);
}

// hhmmss_to_seconds of eight time codes: with q = hhmmss / 100 and h = q / 100,
// 3600 h + 60 (q - 100 h) + (hhmmss - 100 q) is hhmmss - 40 q - 2400 h.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i seconds(__m256i hhmmss) {
    const __m256i q = divide(hhmmss, 0x51EB851F, 5);  // / 100
    const __m256i h = divide(q, 0x51EB851F, 5);
    return _mm256_sub_epi32(_mm256_sub_epi32(hhmmss, times(q, 40)), times(h, 2400));
}

// True when each of the first n steps (2 <= n <= MAXTIMES) is later than the
// one before: a later day, or the same day and more seconds.
__attribute__((target("avx2"))) inline bool steps_rise(const int *dates, const int *stamps, int n) {
    static_assert(MAXTIMES % 8 == 0, "whole blocks of eight steps");
    alignas(32) int day[MAXTIMES + 8], sec[MAXTIMES + 8];
    const int blocks = (n + 7) / 8;  // lanes past n are computed and ignored
    for (int b = 0; b < blocks; ++b) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dates + 8 * b));
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(stamps + 8 * b));
        _mm256_store_si256(reinterpret_cast<__m256i *>(day + 8 * b), days(d));
        _mm256_store_si256(reinterpret_cast<__m256i *>(sec + 8 * b), seconds(t));
    }
    __m256i earlier = _mm256_setzero_si256();
    for (int i = 1; i < n; i += 8) {
        const __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(day + i));
        const __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(day + i - 1));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sec + i));
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sec + i - 1));
        // Not later: d1 < d0, or d1 == d0 and s1 <= s0.
        const __m256i not_later = _mm256_or_si256(
            _mm256_cmpgt_epi32(d0, d1),
            _mm256_andnot_si256(_mm256_cmpgt_epi32(s1, s0), _mm256_cmpeq_epi32(d1, d0)));
        // Only the steps i .. n - 1 count.
        const __m256i lane =
            _mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i counted = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane);
        earlier = _mm256_or_si256(earlier, _mm256_and_si256(not_later, counted));
    }
    return _mm256_testz_si256(earlier, earlier) != 0;
}

}  // namespace atmora::x86
