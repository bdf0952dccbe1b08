// The codec loops for any x86-64 processor, written with the compiler's
// vectors of eight lanes so that they stay branch-free whatever the optimiser
// does with the per-level constants; built without a target attribute they
// use the SSE2 registers every x86-64 processor has. Every lane performs
// exactly the single-precision operations of the plain loops, whose own
// loops take what is left over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "compress/codec_kernels.h"

namespace atmora::codec::sse2 {

// Runs the codec loops over blocks of lanes: codes are loaded, widened through 16 bits to 32,
// turned into floats and stored, or the other way round when encoding. decode_level chooses
// between two forms of decode_loop by the level's threshold, and level_extremes, which the AVX2
// set borrows too, finds the range of a level. Loads and stores copy bytes, so no pointer needs
// vector alignment. Nothing is kept between calls, and whatever follows the last whole block goes
// to the plain loop of the same purpose.
typedef float f32x8 __attribute__((vector_size(32)));
typedef std::int32_t i32x8 __attribute__((vector_size(32)));
typedef std::uint8_t u8x8 __attribute__((vector_size(8)));
typedef std::uint16_t u16x8 __attribute__((vector_size(16)));
typedef std::uint32_t u32x4 __attribute__((vector_size(16)));
typedef std::uint32_t u32x8 __attribute__((vector_size(32)));

// Gives the eight-lane vector for a code type, so that a load or store covers exactly eight codes,
// 8 bytes or 16. The general form has no body, which makes any other code type a compile error.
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

// As plain::level_extremes. The lanes can only disagree with the scan in
// order about the sign of a zero, which the final step settles.
[[gnu::always_inline]] inline void level_extremes(const float *v, std::size_t n, float *lmin,
                                                  float *lmax) {
    constexpr int kAcc = 4;
    const f32x8 miss = ATMORA_SPLAT8(kMissing), none = ATMORA_SPLAT8(-kMissing);
    f32x8 mn[kAcc], mx[kAcc];
    // Lanes that meet no value below kMissing keep these starting bounds, and so does the result
    // if no lane meets one.
    for (int j = 0; j < kAcc; ++j) {
        mn[j] = miss;
        mx[j] = none;
    }
    std::size_t i = 0;
    for (; i + 8 * kAcc <= n; i += 8 * kAcc) {
        for (int j = 0; j < kAcc; ++j) {
            ATMORA_LOAD(f32x8, x, v + i + 8 * j);
            // A missing value is turned into -kMissing so that it cannot become the maximum; the
            // minimum needs no such step, as it starts at kMissing. A NaN fails the comparisons
            // and is ignored.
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
    float rest_lo, rest_hi;
    plain::level_extremes(v + i, n - i, &rest_lo, &rest_hi);
    lo = rest_lo < lo ? rest_lo : lo;
    hi = rest_hi > hi ? rest_hi : hi;
    // An extreme of zero is the first zero of the level, with its own sign:
    // every value before it lay strictly on the far side.
    if (lo == 0.0f || hi == 0.0f) {
        float first = 0.0f;
        // The search covers the whole level, not just the vector part. For 3, -0.0, 0.0 the
        // minimum becomes -0.0, as in a scan in order, since 0.0 < -0.0 is false.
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
        // The operand order sends a NaN to 0, and after both clamps the conversion sees only 0 ..
        // top; a float outside the integer range has no defined result.
        c = c > zero ? c : zero;
        c = c < topv ? c : topv;
        i32x8 code = __builtin_convertvector(c, i32x8);
        // Chosen after the clamp, so the missing code may lie above top; a NaN input gets it too.
        code = x < miss ? code : missv;
        // Narrowing keeps the low bits and does not saturate, so each code has to fit Code
        // already. For 16-bit codes the second conversion changes nothing.
        ATMORA_STORE(out + i, __builtin_convertvector(__builtin_convertvector(code, u16x8), CV));
    }
    plain::encode_level(v + i, n - i, b, r, top, missing, out + i);
}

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
        // The value is tested only against kMissing; a NaN fails the test and gets the missing
        // code.
        const i32x8 code = x < miss ? presentv : missv;
        ATMORA_STORE(out + i, __builtin_convertvector(__builtin_convertvector(code, u16x8), CV));
    }
    plain::encode_constant_level(v + i, n - i, present, missing, out + i);
}

template <bool kZeroRule, bool kSwapped, bool kFill, class Code>
[[gnu::always_inline]] inline void decode_loop(const Code *c, std::size_t n, float a, float b,
                                               float below, float tiny, Code missing, float fill,
                                               float *out) {
    typedef typename CodeVec<Code>::type CV;
    const f32x8 av = ATMORA_SPLAT8(a), bv = ATMORA_SPLAT8(b), belowv = ATMORA_SPLAT8(below),
                tinyv = ATMORA_SPLAT8(tiny);
    const f32x8 miss = ATMORA_SPLAT8(kMissing), fillv = ATMORA_SPLAT8(fill);
    const i32x8 missv = ATMORA_SPLAT8(std::int32_t{missing}),
                magnitude = ATMORA_SPLAT8(std::int32_t{0x7fffffff});
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        ATMORA_LOAD(CV, packed, c + i);
        // Through 16 bits: the compiler widens bytes to 32 bits only lane by lane.
        u16x8 wide = __builtin_convertvector(packed, u16x8);
        // Shifts stay within each 16-bit lane: 0x1234 becomes 0x3400 | 0x0012. Byte codes must not
        // come here with kSwapped: they are already widened, and code 1 would turn into 256.
        if constexpr (kSwapped) wide = wide << 8 | wide >> 8;
        const i32x8 code = __builtin_convertvector(wide, i32x8);
        f32x8 x = __builtin_convertvector(code, f32x8) * av + bv;
        if constexpr (kZeroRule) {
            const f32x8 m = reinterpret_cast<f32x8>(reinterpret_cast<i32x8>(x) & magnitude);
            x = m < belowv ? tinyv : x;
        }
        // The missing code, and with kFill every missing value, as fill at once.
        i32x8 to_fill = code == missv;
        // Comparisons yield lanes of all ones or all zeros, so the two masks combine with a
        // bitwise or. A NaN compares false and is filled only if its code is the missing one.
        if constexpr (kFill) to_fill |= x >= miss;
        x = to_fill ? fillv : x;
        ATMORA_STORE(out + i, x);
    }
    plain::decode_points<kZeroRule, kSwapped, kFill>(c, i, n, a, b, below, tiny, missing, fill,
                                                     out);
}

template <bool kSwapped, bool kFill, class Code>
[[gnu::always_inline]] inline void decode_level(const Code *c, std::size_t n, float a, float b,
                                                float below, float tiny, Code missing, float fill,
                                                float *out) {
    // Decided once per level, so the loop itself carries no test for a threshold of 0, which no
    // magnitude is below.
    if (below > 0.0f)
        decode_loop<true, kSwapped, kFill>(c, n, a, b, below, tiny, missing, fill, out);
    else
        decode_loop<false, kSwapped, kFill>(c, n, a, b, below, tiny, missing, fill, out);
}

using plain::decode8_streaming;

template <bool kSwapped>
[[gnu::always_inline]] inline void floats_filled(const std::uint32_t *src, float *dst,
                                                 std::size_t n, float fill) {
    const f32x8 miss = ATMORA_SPLAT8(kMissing), fillv = ATMORA_SPLAT8(fill);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        ATMORA_LOAD(u32x8, w, src + i);
        // The words are unsigned, so right shifts bring in zeros: 0x0000803F becomes 0x3F800000,
        // which is 1.0. The comparison below needs the host order.
        if constexpr (kSwapped)
            w = w << 24 | (w << 8 & 0x00FF0000u) | (w >> 8 & 0x0000FF00u) | w >> 24;
        const f32x8 x = reinterpret_cast<f32x8>(w);
        ATMORA_STORE(dst + i, x >= miss ? fillv : x);
    }
    plain::floats_filled<kSwapped>(src + i, dst + i, n - i, fill);
}

template <class Word>
[[gnu::always_inline]] inline void swap_words(const Word *src, Word *dst, std::size_t n) {
    typedef std::conditional_t<sizeof(Word) == 2, u16x8, u32x4> WV;
    constexpr std::size_t kLanes = 16 / sizeof(Word);
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        // Each block is copied into w before its store, so src and dst may be the same pointer.
        ATMORA_LOAD(WV, w, src + i);
        if constexpr (sizeof(Word) == 2)
            w = w << 8 | w >> 8;
        else
            w = w << 24 | (w << 8 & 0x00FF0000u) | (w >> 8 & 0x0000FF00u) | w >> 24;
        ATMORA_STORE(dst + i, w);
    }
    plain::swap_words(src + i, dst + i, n - i);
}

#undef ATMORA_SPLAT8
#undef ATMORA_LOAD
#undef ATMORA_STORE

}  // namespace atmora::codec::sse2
