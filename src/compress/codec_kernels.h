// Per-level inner loops of the grid codec, as plain loops that any processor
// runs, and the table through which the library calls one set of them.
//
// The loops are header-only: ATMORA_CODEC_KERNELS_FROM stamps out a set from
// the loops of one namespace, built for one instruction set. The sets written
// for particular processors live in their own folders (x86/), every set does
// exactly the single-precision operations written here, and kernel_sets.h
// gathers the sets so that the library can pick one at run time and the
// tests can prove that every one gives the same bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "binio/byte_order.h"
#include "qgd.h"

namespace atmora::codec {

// A value of this or more is missing.
inline constexpr float kMissing = MISSING;
// What a missing code decodes to.
inline constexpr float kMissingValue = QGD_MISSING_DECODED;

namespace plain {

// Extremes of one level of n values, scanned in order: lmin starts at 1.0e30
// and lmax at -1.0e30, missing values and NaN never enter, and a zero extreme
// keeps the sign of the first zero met.
[[gnu::always_inline]] inline void level_extremes(const float *v, std::size_t n, float *lmin,
                                                  float *lmax) {
    float lo = kMissing, hi = -kMissing;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = v[i];
        // x < lo already leaves out missing values and NaN; x > hi does not.
        const float xm = x < kMissing ? x : -kMissing;
        lo = x < lo ? x : lo;
        hi = xm > hi ? xm : hi;
    }
    *lmin = lo;
    *lmax = hi;
}

// Codes of one level of a grid with a spread: (v - b) * r truncated, held
// within 0 .. top; missing values and NaN get the missing code.
template <class Code>
[[gnu::always_inline]] inline void encode_level(const float *v, std::size_t n, float b, float r,
                                                float top, Code missing, Code *out) {
    for (std::size_t i = 0; i < n; ++i) {
        const float x = v[i];
        float c = (x - b) * r;
        // NaN lands on 0; the clamp keeps the conversion defined.
        c = c > 0.0f ? c : 0.0f;
        c = c < top ? c : top;
        out[i] = x < kMissing ? static_cast<Code>(static_cast<std::int32_t>(c)) : missing;
    }
}

// Codes of one level of a constant grid: one code for every present value.
template <class Code>
[[gnu::always_inline]] inline void encode_constant_level(const float *v, std::size_t n,
                                                         Code present, Code missing, Code *out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = v[i] < kMissing ? present : missing;
}

// Code i of c: Code in host order, or (with kSwapped) a 16-bit code with its
// two bytes reversed, as a little-endian host reads the file's codes.
template <bool kSwapped, class Code>
[[gnu::always_inline]] inline std::int32_t code_at(const Code *c, std::size_t i) {
    if constexpr (kSwapped)
        return ::atmora::swap16(c[i]);
    else
        return c[i];
}

// Values of points i .. n-1: c * a + b, the missing code as `fill` (1.0e35
// as the codec defines it). With kZeroRule, a result whose magnitude is
// below `below` reads back as `tiny` (the 1-byte zero rule). With kFill,
// every missing result (1.0e30 or more, never NaN) is then written as
// `fill`: the same pass as a mask of the values afterwards would be. Every
// wider loop leaves its rest to this one.
template <bool kZeroRule, bool kSwapped = false, bool kFill = false, class Code>
[[gnu::always_inline]] inline void decode_points(const Code *c, std::size_t i, std::size_t n,
                                                 float a, float b, float below, float tiny,
                                                 Code missing, float fill, float *out) {
    for (; i < n; ++i) {
        const std::int32_t code = code_at<kSwapped>(c, i);
        float x = static_cast<float>(code) * a + b;
        if constexpr (kZeroRule) x = std::fabs(x) < below ? tiny : x;
        x = code == std::int32_t{missing} ? fill : x;
        if constexpr (kFill) x = x >= kMissing ? fill : x;
        out[i] = x;
    }
}

// As decode_points over a whole level, the zero rule applying where `below`
// is above 0: no magnitude (nor NaN) is below 0 or below NaN, so the loop
// without the test gives the same bits.
template <bool kSwapped = false, bool kFill = false, class Code>
[[gnu::always_inline]] inline void decode_level(const Code *c, std::size_t n, float a, float b,
                                                float below, float tiny, Code missing, float fill,
                                                float *out) {
    if (below > 0.0f)
        decode_points<true, kSwapped, kFill>(c, 0, n, a, b, below, tiny, missing, fill, out);
    else
        decode_points<false, kSwapped, kFill>(c, 0, n, a, b, below, tiny, missing, fill, out);
}

// Whether, in a level of scale a and offset b, only the missing code can
// give a missing value, so that the loop without kFill writing `fill` for
// that code gives the bits of the loop with it. A level's values rise or
// fall with their codes (each operation rounds monotonically, and the zero
// rule only moves values near zero to tiny), so codes 0 and `top` decide;
// a NaN at either end decides no.
[[gnu::always_inline]] inline bool only_the_code_is_missing(float a, float b, float below,
                                                            float tiny, float top) {
    const float first = 0.0f * a + b, last = top * a + b;
    return first < kMissing && last < kMissing && (!(below > 0.0f) || tiny < kMissing);
}

// Nothing to store around the caches with: the ordinary loop.
template <bool kFill = false>
[[gnu::always_inline]] inline void decode8_streaming(const std::uint8_t *c, std::size_t n, float a,
                                                     float b, float below, float tiny, float fill,
                                                     float *out) {
    decode_level<false, kFill>(c, n, a, b, below, tiny, std::uint8_t{255}, fill, out);
}

// Floats of n 4-byte codes of src into dst (with kSwapped, bytes reversed
// first), every missing one (1.0e30 or more, never NaN) written as fill.
template <bool kSwapped>
[[gnu::always_inline]] inline void floats_filled(const std::uint32_t *src, float *dst,
                                                 std::size_t n, float fill) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t w = src[i];
        if constexpr (kSwapped) w = ::atmora::swap32(w);
        float x;
        __builtin_memcpy(&x, &w, 4);
        dst[i] = x >= kMissing ? fill : x;
    }
}

// Reverses the bytes of n words of src into dst; src may equal dst.
template <class Word>
[[gnu::always_inline]] inline void swap_words(const Word *src, Word *dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (sizeof(Word) == 2)
            dst[i] = ::atmora::swap16(src[i]);
        else
            dst[i] = ::atmora::swap32(src[i]);
    }
}

}  // namespace plain

// One set of the loops, built for one instruction set.
struct Kernels {
    void (*extremes)(const float *v, std::size_t n, float *lmin, float *lmax);
    void (*encode8)(const float *v, std::size_t n, float b, float r, std::uint8_t *out);
    void (*encode16)(const float *v, std::size_t n, float b, float r, std::uint16_t *out);
    void (*constant8)(const float *v, std::size_t n, std::uint8_t present, std::uint8_t *out);
    void (*constant16)(const float *v, std::size_t n, std::uint16_t present, std::uint16_t *out);
    void (*decode8)(const std::uint8_t *c, std::size_t n, float a, float b, float below, float tiny,
                    float *out);
    // As decode8, storing around the caches where the set can: for grids
    // whose floats would only push everything else out of them.
    void (*decode8_streaming)(const std::uint8_t *c, std::size_t n, float a, float b, float below,
                              float tiny, float *out);
    void (*decode16)(const std::uint16_t *c, std::size_t n, float a, float b, float *out);
    // As decode16, from codes with their two bytes reversed: the file's codes
    // as a little-endian host reads them.
    void (*decode16_swapped)(const std::uint16_t *c, std::size_t n, float a, float b, float *out);
    // Byte reversal of 16- or 32-bit words, src into dst; src may equal dst.
    void (*swap16)(const std::uint16_t *src, std::uint16_t *dst, std::size_t n);
    void (*swap32)(const std::uint32_t *src, std::uint32_t *dst, std::size_t n);
    // As the decoders above, every missing result (1.0e30 or more) written
    // as `fill` in the same pass; the other results keep their bits.
    void (*decode8_filled)(const std::uint8_t *c, std::size_t n, float a, float b, float below,
                           float tiny, float fill, float *out);
    void (*decode8_filled_streaming)(const std::uint8_t *c, std::size_t n, float a, float b,
                                     float below, float tiny, float fill, float *out);
    void (*decode16_filled)(const std::uint16_t *c, std::size_t n, float a, float b, float fill,
                            float *out);
    void (*decode16_swapped_filled)(const std::uint16_t *c, std::size_t n, float a, float b,
                                    float fill, float *out);
    // 4-byte codes as floats, src into another array dst, missing ones as
    // `fill`; the swapped one reverses each code's bytes first.
    void (*floats_filled)(const std::uint32_t *src, float *dst, std::size_t n, float fill);
    void (*floats_swapped_filled)(const std::uint32_t *src, float *dst, std::size_t n, float fill);
};

// The set the library uses on this processor, chosen on first use.
const Kernels &kernels();

// 1-byte grids of at least this many points (8 MB of floats) are decoded
// with decode8_streaming. Measured on a 32 MB last-level cache: 16 MB of
// floats are stored about a tenth faster around the cache, while 6.4 MB,
// which the cache still holds for the caller's next use, lose a third.
inline constexpr std::size_t kStreamingPoints = std::size_t{2} << 20;

}  // namespace atmora::codec

// Defines `static const atmora::codec::Kernels name` built with ATTR (a
// target attribute, or nothing for the baseline) whose loops come from the
// namespace NS; NS::decode8_streaming may be plain decode_level.
#define ATMORA_CODEC_KERNELS_FROM(name, ATTR, NS)                                                  \
    namespace name##_impl {                                                                        \
        using namespace ::atmora::codec;                                                           \
        ATTR static void extremes(const float *v, std::size_t n, float *lo, float *hi) {           \
            NS::level_extremes(v, n, lo, hi);                                                      \
        }                                                                                          \
        ATTR static void encode8(const float *v, std::size_t n, float b, float r,                  \
                                 std::uint8_t *o) {                                                \
            NS::encode_level<std::uint8_t>(v, n, b, r, 254.0f, 255, o);                            \
        }                                                                                          \
        ATTR static void encode16(const float *v, std::size_t n, float b, float r,                 \
                                  std::uint16_t *o) {                                              \
            NS::encode_level<std::uint16_t>(v, n, b, r, 65534.0f, 65535, o);                       \
        }                                                                                          \
        ATTR static void constant8(const float *v, std::size_t n, std::uint8_t p,                  \
                                   std::uint8_t *o) {                                              \
            NS::encode_constant_level<std::uint8_t>(v, n, p, 255, o);                              \
        }                                                                                          \
        ATTR static void constant16(const float *v, std::size_t n, std::uint16_t p,                \
                                    std::uint16_t *o) {                                            \
            NS::encode_constant_level<std::uint16_t>(v, n, p, 65535, o);                           \
        }                                                                                          \
        ATTR static void decode8(const std::uint8_t *c, std::size_t n, float a, float b,           \
                                 float below, float tiny, float *o) {                              \
            NS::decode_level<false, false>(c, n, a, b, below, tiny, std::uint8_t{255},             \
                                           kMissingValue, o);                                      \
        }                                                                                          \
        ATTR static void decode8_streaming(const std::uint8_t *c, std::size_t n, float a, float b, \
                                           float below, float tiny, float *o) {                    \
            NS::decode8_streaming<false>(c, n, a, b, below, tiny, kMissingValue, o);               \
        }                                                                                          \
        ATTR static void decode16(const std::uint16_t *c, std::size_t n, float a, float b,         \
                                  float *o) {                                                      \
            NS::decode_level<false, false>(c, n, a, b, 0.0f, 0.0f, std::uint16_t{65535},           \
                                           kMissingValue, o);                                      \
        }                                                                                          \
        ATTR static void decode16_swapped(const std::uint16_t *c, std::size_t n, float a, float b, \
                                          float *o) {                                              \
            NS::decode_level<true, false>(c, n, a, b, 0.0f, 0.0f, std::uint16_t{65535},            \
                                          kMissingValue, o);                                       \
        }                                                                                          \
        ATTR static void swap16(const std::uint16_t *s, std::uint16_t *d, std::size_t n) {         \
            NS::swap_words(s, d, n);                                                               \
        }                                                                                          \
        ATTR static void swap32(const std::uint32_t *s, std::uint32_t *d, std::size_t n) {         \
            NS::swap_words(s, d, n);                                                               \
        }                                                                                          \
        ATTR static void decode8_filled(const std::uint8_t *c, std::size_t n, float a, float b,    \
                                        float below, float tiny, float f, float *o) {              \
            if (plain::only_the_code_is_missing(a, b, below, tiny, 254.0f))                        \
                NS::decode_level<false, false>(c, n, a, b, below, tiny, std::uint8_t{255}, f, o);  \
            else                                                                                   \
                NS::decode_level<false, true>(c, n, a, b, below, tiny, std::uint8_t{255}, f, o);   \
        }                                                                                          \
        ATTR static void decode8_filled_streaming(const std::uint8_t *c, std::size_t n, float a,   \
                                                  float b, float below, float tiny, float f,       \
                                                  float *o) {                                      \
            if (plain::only_the_code_is_missing(a, b, below, tiny, 254.0f))                        \
                NS::decode8_streaming<false>(c, n, a, b, below, tiny, f, o);                       \
            else                                                                                   \
                NS::decode8_streaming<true>(c, n, a, b, below, tiny, f, o);                        \
        }                                                                                          \
        ATTR static void decode16_filled(const std::uint16_t *c, std::size_t n, float a, float b,  \
                                         float f, float *o) {                                      \
            if (plain::only_the_code_is_missing(a, b, 0.0f, 0.0f, 65534.0f))                       \
                NS::decode_level<false, false>(c, n, a, b, 0.0f, 0.0f, std::uint16_t{65535}, f,    \
                                               o);                                                 \
            else                                                                                   \
                NS::decode_level<false, true>(c, n, a, b, 0.0f, 0.0f, std::uint16_t{65535}, f, o); \
        }                                                                                          \
        ATTR static void decode16_swapped_filled(const std::uint16_t *c, std::size_t n, float a,   \
                                                 float b, float f, float *o) {                     \
            if (plain::only_the_code_is_missing(a, b, 0.0f, 0.0f, 65534.0f))                       \
                NS::decode_level<true, false>(c, n, a, b, 0.0f, 0.0f, std::uint16_t{65535}, f, o); \
            else                                                                                   \
                NS::decode_level<true, true>(c, n, a, b, 0.0f, 0.0f, std::uint16_t{65535}, f, o);  \
        }                                                                                          \
        ATTR static void floats_filled(const std::uint32_t *s, float *d, std::size_t n, float f) { \
            NS::floats_filled<false>(s, d, n, f);                                                  \
        }                                                                                          \
        ATTR static void floats_swapped_filled(const std::uint32_t *s, float *d, std::size_t n,    \
                                               float f) {                                          \
            NS::floats_filled<true>(s, d, n, f);                                                   \
        }                                                                                          \
    }                                                                                              \
    [[maybe_unused]] static const ::atmora::codec::Kernels name = {                                \
        name##_impl::extremes,                                                                     \
        name##_impl::encode8,                                                                      \
        name##_impl::encode16,                                                                     \
        name##_impl::constant8,                                                                    \
        name##_impl::constant16,                                                                   \
        name##_impl::decode8,                                                                      \
        name##_impl::decode8_streaming,                                                            \
        name##_impl::decode16,                                                                     \
        name##_impl::decode16_swapped,                                                             \
        name##_impl::swap16,                                                                       \
        name##_impl::swap32,                                                                       \
        name##_impl::decode8_filled,                                                               \
        name##_impl::decode8_filled_streaming,                                                     \
        name##_impl::decode16_filled,                                                              \
        name##_impl::decode16_swapped_filled,                                                      \
        name##_impl::floats_filled,                                                                \
        name##_impl::floats_swapped_filled}
