// The codec loops written with AVX2 instructions, for processors that have
// them: the compiler's own code for the widening of codes and the narrowing
// to codes takes several shuffles where one instruction does. Every lane
// still performs the single-precision operations of the plain loops (never a
// fused multiply-add), and max/min/blend keep the NaN and signed-zero
// outcomes of the comparisons they stand for: max(c, 0) is c > 0 ? c : 0 and
// min(c, top) is c < top ? c : top, operand order included.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "compress/codec_kernels.h"
#include "compress/x86/sse2_kernels.h"

namespace atmora::codec::avx2 {

// Decodes 8-bit or 16-bit codes to floats, encodes floats to codes, and reverses or fills raw
// 32-bit words, in 256-bit vectors. When decoding, decode_level picks a variant from the level's
// threshold, and decode_loop sends each eight codes through widen, decode8 and put. When encoding,
// 32 codes are gathered in 32-bit lanes for store32 to narrow. The loops keep no state between
// calls and leave what fills no whole vector to their plain counterparts. The functions may run
// only on a processor known to have AVX2.
#define ATMORA_AVX2 __attribute__((target("avx2")))

using sse2::level_extremes;

// Reverses the bytes of each 16-bit lane.
[[gnu::always_inline]] ATMORA_AVX2 inline __m128i swap_lanes16(__m128i x) {
    // The index list names the source byte for each result byte, so neighbours trade places: a
    // lane holding 0x1234 becomes 0x3412.
    return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
}

// Eight codes from c, widened to 32 bits; with kSwapped, 16-bit codes in
// the file's byte order.
template <bool kSwapped, class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline __m256i widen(const Code *c) {
    // Bytes have no order to undo, so kSwapped has no effect here. The load takes exactly eight
    // bytes, never reading past the eight codes.
    if constexpr (sizeof(Code) == 1) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c)));
    } else {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
        // The swap has to come before widening, while each code still fills its lane: file bytes
        // 01 02 load as 0x0201 and become 0x0102, or 258.
        if constexpr (kSwapped) x = swap_lanes16(x);
        return _mm256_cvtepu16_epi32(x);
    }
}

// Values of eight codes, as plain::decode_points.
template <bool kZeroRule, bool kSwapped, bool kFill, class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline __m256 decode8(const Code *c, const __m256 &av,
                                                         const __m256 &bv, const __m256 &belowv,
                                                         const __m256 &tinyv, const __m256i &missv,
                                                         const __m256 &fillv) {
    const __m256i code = widen<kSwapped>(c);
    __m256 x = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(code), av), bv);
    if constexpr (kZeroRule) {
        // Clearing the top bit gives the magnitude. The comparison is strict and ordered, so a
        // magnitude equal to the threshold and a NaN both stay as they are.
        const __m256 m = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
        x = _mm256_blendv_ps(x, tinyv, _mm256_cmp_ps(m, belowv, _CMP_LT_OQ));
    }
    // The missing code, and with kFill every missing value, as fill in one blend.
    __m256 to_fill = _mm256_castsi256_ps(_mm256_cmpeq_epi32(code, missv));
    // Without kFill, a computed value at or above kMissing is kept. A NaN compares false here, so
    // the fill passes it by.
    if constexpr (kFill)
        to_fill = _mm256_or_ps(to_fill, _mm256_cmp_ps(x, _mm256_set1_ps(kMissing), _CMP_GE_OQ));
    // This blend comes last so that a missing code wins even where the zero rule has already put
    // tiny in its lane.
    return _mm256_blendv_ps(x, fillv, to_fill);
}

template <bool kStream>
[[gnu::always_inline]] ATMORA_AVX2 inline void put(float *to, const __m256 &x) {
    // The streaming store faults unless the address is a multiple of 32; the ordinary one takes
    // any address.
    if constexpr (kStream)
        _mm256_stream_ps(to, x);
    else
        _mm256_storeu_ps(to, x);
}

// With kStream the values go to memory around the caches: out is then
// first brought to a 32-byte boundary by the plain loop.
template <bool kZeroRule, bool kSwapped, bool kStream, bool kFill, class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void decode_loop(const Code *c, std::size_t n, float a,
                                                           float b, float below, float tiny,
                                                           Code missing, float fill, float *out) {
    const __m256 av = _mm256_set1_ps(a), bv = _mm256_set1_ps(b), belowv = _mm256_set1_ps(below),
                 tinyv = _mm256_set1_ps(tiny), fillv = _mm256_set1_ps(fill);
    const __m256i missv = _mm256_set1_epi32(missing);
    std::size_t i = 0;
    if constexpr (kStream) {
        // Floats to decode before the boundary: an address 20 bytes past one leaves 12 bytes, so
        // head is 3. An aligned address gives 0.
        std::size_t head = (32 - reinterpret_cast<std::uintptr_t>(out) % 32) % 32 / 4;
        // An address that is no multiple of 4 cannot reach the boundary in whole floats, so the
        // plain loop then takes all n points.
        if (reinterpret_cast<std::uintptr_t>(out) % 4 != 0 || head > n) head = n;
        plain::decode_points<kZeroRule, kSwapped, kFill>(c, 0, head, a, b, below, tiny, missing,
                                                         fill, out);
        i = head;
    }
    // Steps of whole vectors keep the alignment reached by head. With n = 75 and no head, this
    // loop takes 64 points, the next 8 and the plain loop the last 3.
    for (; i + 32 <= n; i += 32) {
        put<kStream>(out + i, decode8<kZeroRule, kSwapped, kFill>(c + i, av, bv, belowv, tinyv,
                                                                  missv, fillv));
        put<kStream>(out + i + 8, decode8<kZeroRule, kSwapped, kFill>(c + i + 8, av, bv, belowv,
                                                                      tinyv, missv, fillv));
        put<kStream>(out + i + 16, decode8<kZeroRule, kSwapped, kFill>(c + i + 16, av, bv, belowv,
                                                                       tinyv, missv, fillv));
        put<kStream>(out + i + 24, decode8<kZeroRule, kSwapped, kFill>(c + i + 24, av, bv, belowv,
                                                                       tinyv, missv, fillv));
    }
    for (; i + 8 <= n; i += 8)
        put<kStream>(out + i, decode8<kZeroRule, kSwapped, kFill>(c + i, av, bv, belowv, tinyv,
                                                                  missv, fillv));
    // Streamed stores are ordered with the caller's later ones only after a fence.
    if constexpr (kStream) _mm_sfence();
    plain::decode_points<kZeroRule, kSwapped, kFill>(c, i, n, a, b, below, tiny, missing, fill,
                                                     out);
}

template <bool kSwapped, bool kFill, class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void decode_level(const Code *c, std::size_t n, float a,
                                                            float b, float below, float tiny,
                                                            Code missing, float fill, float *out) {
    // Tested once per level: no magnitude is below zero, so at a threshold of 0 the variant
    // without the zero rule gives the same values.
    if (below > 0.0f)
        decode_loop<true, kSwapped, false, kFill>(c, n, a, b, below, tiny, missing, fill, out);
    else
        decode_loop<false, kSwapped, false, kFill>(c, n, a, b, below, tiny, missing, fill, out);
}

// Streamed form for byte codes alone: 255 is fixed as the missing code, and kSwapped is false
// because single bytes have no order.
template <bool kFill>
[[gnu::always_inline]] ATMORA_AVX2 inline void decode8_streaming(const std::uint8_t *c,
                                                                 std::size_t n, float a, float b,
                                                                 float below, float tiny,
                                                                 float fill, float *out) {
    if (below > 0.0f)
        decode_loop<true, false, true, kFill>(c, n, a, b, below, tiny, std::uint8_t{255}, fill,
                                              out);
    else
        decode_loop<false, false, true, kFill>(c, n, a, b, below, tiny, std::uint8_t{255}, fill,
                                               out);
}

// Stores 32 codes of 0 .. 65535 (held in 32-bit lanes, eight to a vector)
// as Code; the saturating packs change none of them, the permute undoes the
// interleaving of the 128-bit halves.
template <class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void store32(const __m256i (&code)[4], Code *out) {
    // For byte output the codes have to lie in 0 .. 255, or the packs would clamp them. Packing
    // within 128-bit halves leaves the low four codes of all four vectors first; indices 0, 4, 1,
    // 5 and so on put each high four back behind its low four.
    if constexpr (sizeof(Code) == 1) {
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(code[0], code[1]),
                                                  _mm256_packs_epi32(code[2], code[3]));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out),
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    } else {
        // The pack must be the unsigned one, as a signed pack would cut codes above 32767. Its
        // quarters come out as low 0, low 1, high 0, high 1, and 0xd8 swaps the middle two.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(code[0], code[1]), 0xd8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(code[2], code[3]), 0xd8));
    }
}

// As plain::encode_level, 32 values at a time.
template <class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void encode_level(const float *v, std::size_t n, float b,
                                                            float r, float top, Code missing,
                                                            Code *out) {
    const __m256 bv = _mm256_set1_ps(b), rv = _mm256_set1_ps(r), topv = _mm256_set1_ps(top),
                 zero = _mm256_setzero_ps(), miss = _mm256_set1_ps(kMissing);
    const __m256 missv = _mm256_castsi256_ps(_mm256_set1_epi32(missing));
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i code[4];
        for (int j = 0; j < 4; ++j) {
            const __m256 x = _mm256_loadu_ps(v + i + 8 * j);
            // With b = 10 and r = 2, x = 12.25 gives 4.5, which the truncating conversion below
            // turns into 4.
            __m256 c = _mm256_mul_ps(_mm256_sub_ps(x, bv), rv);
            // Clamping before the conversion limits what it sees to 0 .. top; a NaN becomes 0 in
            // the max.
            c = _mm256_min_ps(_mm256_max_ps(c, zero), topv);
            const __m256 ci = _mm256_castsi256_ps(_mm256_cvttps_epi32(c));
            // The missing code is chosen after the clamp, so it may lie above top. A NaN input
            // fails the ordered comparison and is also stored as missing.
            code[j] = _mm256_castps_si256(
                _mm256_blendv_ps(missv, ci, _mm256_cmp_ps(x, miss, _CMP_LT_OQ)));
        }
        store32(code, out + i);
    }
    plain::encode_level(v + i, n - i, b, r, top, missing, out + i);
}

// As plain::encode_constant_level, 32 values at a time.
template <class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void encode_constant_level(const float *v, std::size_t n,
                                                                     Code present, Code missing,
                                                                     Code *out) {
    const __m256 miss = _mm256_set1_ps(kMissing);
    const __m256 presentv = _mm256_castsi256_ps(_mm256_set1_epi32(present)),
                 missv = _mm256_castsi256_ps(_mm256_set1_epi32(missing));
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i code[4];
        for (int j = 0; j < 4; ++j) {
            const __m256 x = _mm256_loadu_ps(v + i + 8 * j);
            code[j] = _mm256_castps_si256(
                _mm256_blendv_ps(missv, presentv, _mm256_cmp_ps(x, miss, _CMP_LT_OQ)));
        }
        store32(code, out + i);
    }
    plain::encode_constant_level(v + i, n - i, present, missing, out + i);
}

// As plain::swap_words, 32 bytes at a time, in place or not.
template <class Word>
[[gnu::always_inline]] ATMORA_AVX2 inline void swap_words(const Word *src, Word *dst,
                                                          std::size_t n) {
    // The byte shuffle indexes within each 128-bit half, so the same 16 indices appear twice.
    const __m256i order =
        sizeof(Word) == 2 ? _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                             1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)
                          : _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                             3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    constexpr std::size_t kLanes = 32 / sizeof(Word);
    std::size_t i = 0;
    for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
        // All four vectors are read before any is written, so src and dst may be the same pointer;
        // buffers overlapping at an offset are not covered by this.
        __m256i w[4];
        for (int j = 0; j < 4; ++j)
            w[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i + j * kLanes));
        for (int j = 0; j < 4; ++j)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i + j * kLanes),
                                _mm256_shuffle_epi8(w[j], order));
    }
    for (; i + kLanes <= n; i += kLanes) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_shuffle_epi8(w, order));
    }
    plain::swap_words(src + i, dst + i, n - i);
}

// As plain::floats_filled, eight floats at a time.
template <bool kSwapped>
[[gnu::always_inline]] ATMORA_AVX2 inline void floats_filled(const std::uint32_t *src, float *dst,
                                                             std::size_t n, float fill) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256 miss = _mm256_set1_ps(kMissing), fillv = _mm256_set1_ps(fill);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
        // Reversal has to precede the comparison: 1.0 lies in the file as 3f 80 00 00 and would
        // otherwise load as a tiny number.
        if constexpr (kSwapped) w = _mm256_shuffle_epi8(w, order);
        const __m256 x = _mm256_castsi256_ps(w);
        _mm256_storeu_ps(dst + i, _mm256_blendv_ps(x, fillv, _mm256_cmp_ps(x, miss, _CMP_GE_OQ)));
    }
    plain::floats_filled<kSwapped>(src + i, dst + i, n - i, fill);
}

#undef ATMORA_AVX2

}  // namespace atmora::codec::avx2
