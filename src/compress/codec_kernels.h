// Per-level inner loops of the grid codec, written with explicit vectors so
// that they stay branch-free whatever the optimiser does with the per-level
// constants. Every lane performs exactly the single-precision operations of
// the plain loop, so the results do not depend on the vector width.
//
// The loops are header-only: ATMORA_CODEC_KERNELS stamps out one set for an
// instruction set, the library picks a set at run time, and the tests stamp
// out every set again to prove that all of them give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Values of one level: c * a + b, the missing code as 1.0e35. A result whose
// magnitude is below `below` reads back as `tiny` (the 1-byte zero rule;
// `below` is 0 where the rule does not apply, which no magnitude is under).
template <class Code>
[[gnu::always_inline]] inline void decode_level(const Code *c, std::size_t n, float a, float b,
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
        const f32x8 m = reinterpret_cast<f32x8>(reinterpret_cast<i32x8>(x) & magnitude);
        x = m < belowv ? tinyv : x;
        x = code == missv ? missing_value : x;
        ATMORA_STORE(out + i, x);
    }
    for (; i < n; ++i) {
        const std::int32_t code = c[i];
        float x = static_cast<float>(code) * a + b;
        x = __builtin_fabsf(x) < below ? tiny : x;
        out[i] = code == std::int32_t{missing} ? kMissingValue : x;
    }
}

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
// target attribute, or nothing for the baseline).
#define ATMORA_CODEC_KERNELS(name, ATTR)                                                   \
    namespace name##_impl {                                                                \
        using namespace ::atmora::codec;                                                   \
        ATTR static void extremes(const float *v, std::size_t n, float *lo, float *hi) {   \
            level_extremes(v, n, lo, hi);                                                  \
        }                                                                                  \
        ATTR static void encode8(const float *v, std::size_t n, float b, float r,          \
                                 std::uint8_t *o) {                                        \
            encode_level<std::uint8_t>(v, n, b, r, 254.0f, 255, o);                        \
        }                                                                                  \
        ATTR static void encode16(const float *v, std::size_t n, float b, float r,         \
                                  std::uint16_t *o) {                                      \
            encode_level<std::uint16_t>(v, n, b, r, 65534.0f, 65535, o);                   \
        }                                                                                  \
        ATTR static void constant8(const float *v, std::size_t n, std::uint8_t p,          \
                                   std::uint8_t *o) {                                      \
            encode_constant_level<std::uint8_t>(v, n, p, 255, o);                          \
        }                                                                                  \
        ATTR static void constant16(const float *v, std::size_t n, std::uint16_t p,        \
                                    std::uint16_t *o) {                                    \
            encode_constant_level<std::uint16_t>(v, n, p, 65535, o);                       \
        }                                                                                  \
        ATTR static void decode8(const std::uint8_t *c, std::size_t n, float a, float b,   \
                                 float below, float tiny, float *o) {                      \
            decode_level<std::uint8_t>(c, n, a, b, below, tiny, 255, o);                   \
        }                                                                                  \
        ATTR static void decode16(const std::uint16_t *c, std::size_t n, float a, float b, \
                                  float *o) {                                              \
            decode_level<std::uint16_t>(c, n, a, b, 0.0f, 0.0f, 65535, o);                 \
        }                                                                                  \
    }                                                                                      \
    [[maybe_unused]] static const ::atmora::codec::Kernels name = {                        \
        name##_impl::extremes,  name##_impl::encode8,    name##_impl::encode16,            \
        name##_impl::constant8, name##_impl::constant16, name##_impl::decode8,             \
        name##_impl::decode16}
