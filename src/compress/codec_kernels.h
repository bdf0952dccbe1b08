// Per-level inner loops of the grid codec, written with explicit vectors so
// that they stay branch-free whatever the optimiser does with the per-level
// constants. Every lane performs exactly the single-precision operations of
// the plain loop, so the results do not depend on the vector width.
//
// The loops are header-only: ATMORA_CODEC_KERNELS stamps out one set of the
// portable loops for an instruction set, ATMORA_CODEC_KERNELS_AVX2 the set
// written for AVX2, the library picks a set at run time, and the tests stamp
// out every set again to prove that all of them give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace atmora::codec {

// A value of this or more is missing.
inline constexpr float kMissing = 1.0e30f;
// What a missing code decodes to.
inline constexpr float kMissingValue = 1.0e35f;

typedef float f32x8 __attribute__((vector_size(32)));
typedef std::int32_t i32x8 __attribute__((vector_size(32)));
typedef std::uint8_t u8x8 __attribute__((vector_size(8)));
typedef std::uint16_t u16x8 __attribute__((vector_size(16)));

template <class Code>
struct CodeVec;
template <>
struct CodeVec<std::uint8_t> {
    typedef u8x8 type;
};
template <>
struct CodeVec<std::uint16_t> {
    typedef u16x8 type;
};

// Vectors never cross a function boundary (their passing convention differs
// between instruction sets), so these are macros.
#define ATMORA_SPLAT8(s) \
    { (s), (s), (s), (s), (s), (s), (s), (s) }
#define ATMORA_LOAD(type, var, ptr) \
    type var;                       \
    __builtin_memcpy(&var, (ptr), sizeof var)
#define ATMORA_STORE(ptr, value)                           \
    do {                                                   \
        const auto stored_ = (value);                      \
        __builtin_memcpy((ptr), &stored_, sizeof stored_); \
    } while (0)

// Extremes of one level of n values, bit for bit what a plain scan in order
// finds: lmin starts at 1.0e30 and lmax at -1.0e30, missing values and NaN
// never enter. The lanes can only disagree with the plain scan about the sign
// of a zero, which the final step settles.
[[gnu::always_inline]] inline void level_extremes(const float *v, std::size_t n, float *lmin,
                                                  float *lmax) {
    constexpr int kAcc = 4;
    const f32x8 miss = ATMORA_SPLAT8(kMissing), none = ATMORA_SPLAT8(-kMissing);
    f32x8 mn[kAcc], mx[kAcc];
    for (int j = 0; j < kAcc; ++j) {
        mn[j] = miss;
        mx[j] = none;
    }
    std::size_t i = 0;
    for (; i + 8 * kAcc <= n; i += 8 * kAcc) {
        for (int j = 0; j < kAcc; ++j) {
            ATMORA_LOAD(f32x8, x, v + i + 8 * j);
            // x < mn already leaves out missing values and NaN; x > mx does not.
            const f32x8 xm = x < miss ? x : none;
            mn[j] = x < mn[j] ? x : mn[j];
            mx[j] = xm > mx[j] ? xm : mx[j];
        }
    }
    float lo = kMissing, hi = -kMissing;
    for (int j = 0; j < kAcc; ++j) {
        for (int k = 0; k < 8; ++k) {
            lo = mn[j][k] < lo ? mn[j][k] : lo;
            hi = mx[j][k] > hi ? mx[j][k] : hi;
        }
    }
    for (; i < n; ++i) {
        const float x = v[i];
        const float xm = x < kMissing ? x : -kMissing;
        lo = x < lo ? x : lo;
        hi = xm > hi ? xm : hi;
    }
    // An extreme of zero is the first zero of the level, with its own sign:
    // every value before it lay strictly on the far side.
    if (lo == 0.0f || hi == 0.0f) {
        float first = 0.0f;
        for (std::size_t k = 0; k < n; ++k) {
            if (v[k] == 0.0f) {
                first = v[k];
                break;
            }
        }
        if (lo == 0.0f) lo = first;
        if (hi == 0.0f) hi = first;
    }
    *lmin = lo;
    *lmax = hi;
}

// Codes of one level of a grid with a spread: (v - b) * r truncated, held
// within 0 .. top; missing values and NaN get the missing code.
template <class Code>
[[gnu::always_inline]] inline void encode_level(const float *v, std::size_t n, float b, float r,
                                                float top, Code missing, Code *out) {
    typedef typename CodeVec<Code>::type CV;
    const f32x8 bv = ATMORA_SPLAT8(b), rv = ATMORA_SPLAT8(r), topv = ATMORA_SPLAT8(top),
                zero = ATMORA_SPLAT8(0.0f);
    const f32x8 miss = ATMORA_SPLAT8(kMissing);
    const i32x8 missv = ATMORA_SPLAT8(std::int32_t{missing});
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        ATMORA_LOAD(f32x8, x, v + i);
        f32x8 c = (x - bv) * rv;
        // NaN lands on 0; the clamp keeps the conversion defined.
        c = c > zero ? c : zero;
        c = c < topv ? c : topv;
        i32x8 code = __builtin_convertvector(c, i32x8);
        code = x < miss ? code : missv;
        ATMORA_STORE(out + i, __builtin_convertvector(__builtin_convertvector(code, u16x8), CV));
    }
    for (; i < n; ++i) {
        const float x = v[i];
        float c = (x - b) * r;
        c = c > 0.0f ? c : 0.0f;
        c = c < top ? c : top;
        out[i] = x < kMissing ? static_cast<Code>(static_cast<std::int32_t>(c)) : missing;
    }
}

// Codes of one level of a constant grid: one code for every present value.
template <class Code>
[[gnu::always_inline]] inline void encode_constant_level(const float *v, std::size_t n,
                                                         Code present, Code missing, Code *out) {
    typedef typename CodeVec<Code>::type CV;
    const f32x8 miss = ATMORA_SPLAT8(kMissing);
    const i32x8 presentv = ATMORA_SPLAT8(std::int32_t{present}),
                missv = ATMORA_SPLAT8(std::int32_t{missing});
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        ATMORA_LOAD(f32x8, x, v + i);
        const i32x8 code = x < miss ? presentv : missv;
        ATMORA_STORE(out + i, __builtin_convertvector(__builtin_convertvector(code, u16x8), CV));
    }
    for (; i < n; ++i) out[i] = v[i] < kMissing ? present : missing;
}

// The points from i on, one at a time: what every vector loop leaves over.
template <bool kZeroRule, class Code>
[[gnu::always_inline]] inline void decode_tail(const Code *c, std::size_t i, std::size_t n, float a,
                                               float b, float below, float tiny, Code missing,
                                               float *out) {
    for (; i < n; ++i) {
        const std::int32_t code = c[i];
        float x = static_cast<float>(code) * a + b;
        if constexpr (kZeroRule) x = __builtin_fabsf(x) < below ? tiny : x;
        out[i] = code == std::int32_t{missing} ? kMissingValue : x;
    }
}

// Values of one level: c * a + b, the missing code as 1.0e35. With kZeroRule,
// a result whose magnitude is below `below` reads back as `tiny` (the 1-byte
// zero rule).
template <bool kZeroRule, class Code>
[[gnu::always_inline]] inline void decode_loop(const Code *c, std::size_t n, float a, float b,
                                               float below, float tiny, Code missing, float *out) {
    typedef typename CodeVec<Code>::type CV;
    const f32x8 av = ATMORA_SPLAT8(a), bv = ATMORA_SPLAT8(b), belowv = ATMORA_SPLAT8(below),
                tinyv = ATMORA_SPLAT8(tiny);
    const f32x8 missing_value = ATMORA_SPLAT8(kMissingValue);
    const i32x8 missv = ATMORA_SPLAT8(std::int32_t{missing}),
                magnitude = ATMORA_SPLAT8(std::int32_t{0x7fffffff});
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        ATMORA_LOAD(CV, packed, c + i);
        // Through 16 bits: the compiler widens bytes to 32 bits only lane by lane.
        const i32x8 code = __builtin_convertvector(__builtin_convertvector(packed, u16x8), i32x8);
        f32x8 x = __builtin_convertvector(code, f32x8) * av + bv;
        if constexpr (kZeroRule) {
            const f32x8 m = reinterpret_cast<f32x8>(reinterpret_cast<i32x8>(x) & magnitude);
            x = m < belowv ? tinyv : x;
        }
        x = code == missv ? missing_value : x;
        ATMORA_STORE(out + i, x);
    }
    decode_tail<kZeroRule>(c, i, n, a, b, below, tiny, missing, out);
}

// As decode_loop, the zero rule applying where `below` is above 0: no
// magnitude (nor NaN) is below 0 or below NaN, so the other loop gives the
// same bits without the test.
template <class Code>
[[gnu::always_inline]] inline void decode_level(const Code *c, std::size_t n, float a, float b,
                                                float below, float tiny, Code missing, float *out) {
    if (below > 0.0f)
        decode_loop<true>(c, n, a, b, below, tiny, missing, out);
    else
        decode_loop<false>(c, n, a, b, below, tiny, missing, out);
}

#if defined(__x86_64__)
// The same loops written with AVX2 instructions, for the AVX2 set only: the
// compiler's own code for the widening of codes and the narrowing to codes
// takes several shuffles where one instruction does. Every lane still
// performs the single-precision operations of the plain loop (never a fused
// multiply-add), and max/min/blend keep the NaN and signed-zero outcomes of
// the comparisons they stand for: max(c, 0) is c > 0 ? c : 0 and min(c, top)
// is c < top ? c : top, operand order included.
namespace avx2 {

#define ATMORA_AVX2 __attribute__((target("avx2")))

// Eight codes from c, widened to 32 bits.
template <class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline __m256i widen(const Code *c) {
    if constexpr (sizeof(Code) == 1)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(c)));
    else
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c)));
}

// Values of eight codes, as in decode_loop.
template <bool kZeroRule, class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void decode8(const Code *c, const __m256 &av,
                                                       const __m256 &bv, const __m256 &belowv,
                                                       const __m256 &tinyv, const __m256i &missv,
                                                       float *out) {
    const __m256i code = widen(c);
    __m256 x = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(code), av), bv);
    if constexpr (kZeroRule) {
        const __m256 m = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
        x = _mm256_blendv_ps(x, tinyv, _mm256_cmp_ps(m, belowv, _CMP_LT_OQ));
    }
    x = _mm256_blendv_ps(x, _mm256_set1_ps(kMissingValue),
                         _mm256_castsi256_ps(_mm256_cmpeq_epi32(code, missv)));
    _mm256_storeu_ps(out, x);
}

template <bool kZeroRule, class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void decode_loop(const Code *c, std::size_t n, float a,
                                                           float b, float below, float tiny,
                                                           Code missing, float *out) {
    const __m256 av = _mm256_set1_ps(a), bv = _mm256_set1_ps(b), belowv = _mm256_set1_ps(below),
                 tinyv = _mm256_set1_ps(tiny);
    const __m256i missv = _mm256_set1_epi32(missing);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        decode8<kZeroRule>(c + i, av, bv, belowv, tinyv, missv, out + i);
        decode8<kZeroRule>(c + i + 8, av, bv, belowv, tinyv, missv, out + i + 8);
        decode8<kZeroRule>(c + i + 16, av, bv, belowv, tinyv, missv, out + i + 16);
        decode8<kZeroRule>(c + i + 24, av, bv, belowv, tinyv, missv, out + i + 24);
    }
    for (; i + 8 <= n; i += 8) decode8<kZeroRule>(c + i, av, bv, belowv, tinyv, missv, out + i);
    decode_tail<kZeroRule>(c, i, n, a, b, below, tiny, missing, out);
}

template <class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void decode_level(const Code *c, std::size_t n, float a,
                                                            float b, float below, float tiny,
                                                            Code missing, float *out) {
    if (below > 0.0f)
        decode_loop<true>(c, n, a, b, below, tiny, missing, out);
    else
        decode_loop<false>(c, n, a, b, below, tiny, missing, out);
}

// Stores 32 codes of 0 .. 65535 (held in 32-bit lanes, eight to a vector)
// as Code; the saturating packs change none of them, the permute undoes the
// interleaving of the 128-bit halves.
template <class Code>
[[gnu::always_inline]] ATMORA_AVX2 inline void store32(const __m256i (&code)[4], Code *out) {
    if constexpr (sizeof(Code) == 1) {
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(code[0], code[1]),
                                                  _mm256_packs_epi32(code[2], code[3]));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out),
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(code[0], code[1]), 0xd8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(code[2], code[3]), 0xd8));
    }
}

// As ::encode_level, 32 values at a time; the rest goes to the plain loop.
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
            __m256 c = _mm256_mul_ps(_mm256_sub_ps(x, bv), rv);
            c = _mm256_min_ps(_mm256_max_ps(c, zero), topv);
            const __m256 ci = _mm256_castsi256_ps(_mm256_cvttps_epi32(c));
            code[j] = _mm256_castps_si256(
                _mm256_blendv_ps(missv, ci, _mm256_cmp_ps(x, miss, _CMP_LT_OQ)));
        }
        store32(code, out + i);
    }
    ::atmora::codec::encode_level(v + i, n - i, b, r, top, missing, out + i);
}

// As ::encode_constant_level, 32 values at a time.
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
    ::atmora::codec::encode_constant_level(v + i, n - i, present, missing, out + i);
}

#undef ATMORA_AVX2

}  // namespace avx2
#endif

// One set of the loops, built for one instruction set.
struct Kernels {
    void (*extremes)(const float *v, std::size_t n, float *lmin, float *lmax);
    void (*encode8)(const float *v, std::size_t n, float b, float r, std::uint8_t *out);
    void (*encode16)(const float *v, std::size_t n, float b, float r, std::uint16_t *out);
    void (*constant8)(const float *v, std::size_t n, std::uint8_t present, std::uint8_t *out);
    void (*constant16)(const float *v, std::size_t n, std::uint16_t present, std::uint16_t *out);
    void (*decode8)(const std::uint8_t *c, std::size_t n, float a, float b, float below, float tiny,
                    float *out);
    void (*decode16)(const std::uint16_t *c, std::size_t n, float a, float b, float *out);
};

// The set the library uses on this processor.
const Kernels &kernels();

}  // namespace atmora::codec

// Defines `static const atmora::codec::Kernels name` built with ATTR (a
// target attribute, or nothing for the baseline) from the portable loops;
// ATMORA_CODEC_KERNELS_AVX2(name) defines the AVX2 set.
#define ATMORA_CODEC_KERNELS(name, ATTR) ATMORA_CODEC_KERNELS_FROM(name, ATTR, ::atmora::codec)
#if defined(__x86_64__)
#define ATMORA_CODEC_KERNELS_AVX2(name) \
    ATMORA_CODEC_KERNELS_FROM(name, __attribute__((target("avx2"))), ::atmora::codec::avx2)
#endif

// The set built with ATTR whose encoding and decoding loops come from the
// namespace NS.
#define ATMORA_CODEC_KERNELS_FROM(name, ATTR, NS)                                          \
    namespace name##_impl {                                                                \
        using namespace ::atmora::codec;                                                   \
        ATTR static void extremes(const float *v, std::size_t n, float *lo, float *hi) {   \
            level_extremes(v, n, lo, hi);                                                  \
        }                                                                                  \
        ATTR static void encode8(const float *v, std::size_t n, float b, float r,          \
                                 std::uint8_t *o) {                                        \
            NS::encode_level<std::uint8_t>(v, n, b, r, 254.0f, 255, o);                    \
        }                                                                                  \
        ATTR static void encode16(const float *v, std::size_t n, float b, float r,         \
                                  std::uint16_t *o) {                                      \
            NS::encode_level<std::uint16_t>(v, n, b, r, 65534.0f, 65535, o);               \
        }                                                                                  \
        ATTR static void constant8(const float *v, std::size_t n, std::uint8_t p,          \
                                   std::uint8_t *o) {                                      \
            NS::encode_constant_level<std::uint8_t>(v, n, p, 255, o);                      \
        }                                                                                  \
        ATTR static void constant16(const float *v, std::size_t n, std::uint16_t p,        \
                                    std::uint16_t *o) {                                    \
            NS::encode_constant_level<std::uint16_t>(v, n, p, 65535, o);                   \
        }                                                                                  \
        ATTR static void decode8(const std::uint8_t *c, std::size_t n, float a, float b,   \
                                 float below, float tiny, float *o) {                      \
            NS::decode_level<std::uint8_t>(c, n, a, b, below, tiny, 255, o);               \
        }                                                                                  \
        ATTR static void decode16(const std::uint16_t *c, std::size_t n, float a, float b, \
                                  float *o) {                                              \
            NS::decode_level<std::uint16_t>(c, n, a, b, 0.0f, 0.0f, 65535, o);             \
        }                                                                                  \
    }                                                                                      \
    [[maybe_unused]] static const ::atmora::codec::Kernels name = {                        \
        name##_impl::extremes,  name##_impl::encode8,    name##_impl::encode16,            \
        name##_impl::constant8, name##_impl::constant16, name##_impl::decode8,             \
        name##_impl::decode16}
