// Whole-grid scans of atmora convert.
#include "grid_scan.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "qgd.h"

namespace atmora_cli {

namespace {

struct LevelDifference {
    double most = 0;        // largest |x - y| over points present in both
    long long changed = 0;  // points missing in one and not the other
};

// NaN fails both comparisons and so counts as missing; a difference that is
// NaN (two infinities) is no difference.
void add_point(float x, float y, LevelDifference &d) {
    const bool mx = !(x < MISSING), my = !(y < MISSING);
    d.changed += mx != my;
    const double diff = mx || my ? 0.0 : std::fabs(static_cast<double>(x) - static_cast<double>(y));
    d.most = diff > d.most ? diff : d.most;
}

// The compiler keeps the double comparisons scalar; four points at a time in
// SSE2, with the same results: MAXPD keeps its second operand when the first
// is NaN, as the scalar comparison does.
LevelDifference level_difference(const float *x, const float *y, std::int64_t n) {
    LevelDifference d;
    std::int64_t p = 0;
#if defined(__SSE2__)
    const __m128 missing = _mm_set1_ps(MISSING);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d top = _mm_setzero_pd();
    __m128i changed = _mm_setzero_si128();  // per lane; a true mask is -1
    for (; p + 4 <= n; p += 4) {
        const __m128 a = _mm_loadu_ps(x + p), b = _mm_loadu_ps(y + p);
        const __m128 ma = _mm_cmpnlt_ps(a, missing), mb = _mm_cmpnlt_ps(b, missing);
        changed = _mm_sub_epi32(changed, _mm_castps_si128(_mm_xor_ps(ma, mb)));
        const __m128 skip = _mm_or_ps(ma, mb);
        const __m128d low = _mm_and_pd(_mm_sub_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), magnitude);
        const __m128d high = _mm_and_pd(
            _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))),
            magnitude);
        top = _mm_max_pd(_mm_andnot_pd(_mm_castps_pd(_mm_unpacklo_ps(skip, skip)), low), top);
        top = _mm_max_pd(_mm_andnot_pd(_mm_castps_pd(_mm_unpackhi_ps(skip, skip)), high), top);
    }
    double lanes[2];
    _mm_storeu_pd(lanes, top);
    d.most = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    // A lane counts at most a level's points, far below 2^31.
    std::int32_t counts[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(counts), changed);
    d.changed = static_cast<long long>(counts[0]) + counts[1] + counts[2] + counts[3];
#endif
    for (; p < n; ++p) add_point(x[p], y[p], d);
    return d;
}

#if defined(__x86_64__)
// The same, eight points at a time where the processor has AVX2: the same
// conversions, subtractions and MAXPD per point, so the same results.
__attribute__((target("avx2"))) LevelDifference level_difference_avx2(const float *x,
                                                                      const float *y,
                                                                      std::int64_t n) {
    LevelDifference d;
    const __m256 missing = _mm256_set1_ps(MISSING);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d top = _mm256_setzero_pd();
    __m256i changed = _mm256_setzero_si256();  // per lane; a true mask is -1
    std::int64_t p = 0;
    for (; p + 8 <= n; p += 8) {
        const __m256 a = _mm256_loadu_ps(x + p), b = _mm256_loadu_ps(y + p);
        const __m256 ma = _mm256_cmp_ps(a, missing, _CMP_NLT_UQ),
                     mb = _mm256_cmp_ps(b, missing, _CMP_NLT_UQ);
        changed = _mm256_sub_epi32(changed, _mm256_castps_si256(_mm256_xor_ps(ma, mb)));
        const __m256i skip = _mm256_castps_si256(_mm256_or_ps(ma, mb));
        const __m256d low = _mm256_and_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                                                        _mm256_cvtps_pd(_mm256_castps256_ps128(b))),
                                          magnitude);
        const __m256d high =
            _mm256_and_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)),
                                        _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1))),
                          magnitude);
        const __m256d skip_low =
            _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(skip)));
        const __m256d skip_high =
            _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(skip, 1)));
        top = _mm256_max_pd(_mm256_andnot_pd(skip_low, low), top);
        top = _mm256_max_pd(_mm256_andnot_pd(skip_high, high), top);
    }
    // No lane holds a NaN (MAXPD keeps the running maximum), so the order of the rest is free.
    double lanes[4];
    _mm256_storeu_pd(lanes, top);
    for (double l : lanes) d.most = l > d.most ? l : d.most;
    std::int32_t counts[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(counts), changed);
    for (std::int32_t c : counts) d.changed += c;
    for (; p < n; ++p) add_point(x[p], y[p], d);
    return d;
}

bool processor_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

namespace {

void add_level(int t, int v, int l, const LevelDifference &level, Difference &d) {
    d.missing_changed += level.changed;
    if (level.most > d.largest || d.time < 0) {
        d.largest = level.most;
        d.time = t;
        d.var = v;
        d.level = l;
    }
}

}  // namespace

void compare_level(int t, int v, int l, std::int64_t plane, const float *a, const float *b,
                   Difference &d) {
#if defined(__x86_64__)
    static const bool avx2 = processor_has_avx2();
    add_level(t, v, l, avx2 ? level_difference_avx2(a, b, plane) : level_difference(a, b, plane),
              d);
#else
    add_level(t, v, l, level_difference(a, b, plane), d);
#endif
}

void compare_level_counted(int t, int v, int l, std::int64_t n, const float *a, const float *b,
                           const std::int64_t *count, Difference &d) {
    LevelDifference level;
    for (std::int64_t k = 0; k < n; ++k) {
        if (count[k] == 0) continue;
        LevelDifference one;
        add_point(a[k], b[k], one);
        level.changed += one.changed * count[k];
        level.most = one.most > level.most ? one.most : level.most;
    }
    add_level(t, v, l, level, d);
}

// Four results a store: the lookups themselves do not vectorise, the
// traffic around them need not go code by code.
void map_codes(const std::uint8_t *__restrict c, std::int64_t n,
               const std::uint16_t *__restrict table, std::uint16_t *__restrict out,
               std::uint8_t *__restrict seen) {
    constexpr bool little = std::endian::native == std::endian::little;
    std::int64_t p = 0;
    for (; p + 8 <= n; p += 8) {
        std::uint64_t half[2] = {0, 0};
        for (int k = 0; k < 8; ++k) {
            const std::uint8_t x = c[p + k];
            seen[x] = 1;
            half[k / 4] |= std::uint64_t{table[x]} << (16 * (little ? k % 4 : 3 - k % 4));
        }
        std::memcpy(out + p, half, sizeof half);
    }
    for (; p < n; ++p) {
        out[p] = table[c[p]];
        seen[c[p]] = 1;
    }
}

void compare(int t, int v, int levels, std::int64_t plane, const float *a, const float *b,
             Difference &d) {
    for (int l = 0; l < levels; ++l) compare_level(t, v, l, plane, a + plane * l, b + plane * l, d);
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

// Four lanes, so that the multiplications do not wait on each other.
std::uint64_t hash_plain(const unsigned char *b, std::size_t n, std::uint64_t h) {
    std::uint64_t lane[4] = {h, h ^ 1, h ^ 2, h ^ 3};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, b + i + 8 * k, 8);
            lane[k] = mix(lane[k], w);
        }
    h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}

#if defined(__x86_64__)
// Where the processor has AVX2: 32 lanes of 32 bits, four vectors a step,
// folded into 64 bits at the end. Another function than the plain one, which
// does not matter: a process compares only hashes it made itself.
__attribute__((target("avx2"))) std::uint64_t hash_avx2(const unsigned char *b, std::size_t n,
                                                        std::uint64_t h) {
    const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i prime = _mm256_set1_epi32(0x01000193);
    __m256i lane[4];
    for (int k = 0; k < 4; ++k)
        lane[k] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(h) ^ (8 * k)), ramp);
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128)
        for (int k = 0; k < 4; ++k) {
            const __m256i w = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(b + i + 32 * static_cast<std::size_t>(k)));
            __m256i x = _mm256_mullo_epi32(_mm256_xor_si256(lane[k], w), prime);
            lane[k] = _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
        }
    std::uint64_t words[16];
    for (int k = 0; k < 4; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(words + 4 * k), lane[k]);
    for (std::uint64_t w : words) h = mix(h, w);
    return hash_plain(b + i, n - i, h);
}
#endif

}  // namespace

// Enough to tell the bytes read back from the bytes written.
std::uint64_t hash_bytes(const void *p, std::size_t n, std::uint64_t h) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
#if defined(__x86_64__)
    static const bool avx2 = processor_has_avx2();
    if (avx2) return hash_avx2(b, n, h);
#endif
    return hash_plain(b, n, h);
}

namespace {

// Adding 1 wraps the missing code to 0: two plain reductions, which vectorise.
template <class Code>
bool extreme_codes(const Code *c, std::int64_t n, Code &lo, Code &hi) {
    Code a = static_cast<Code>(-1), z = 0;
    for (std::int64_t p = 0; p < n; ++p) {
        const Code x = c[p];
        a = x < a ? x : a;
        const Code up = static_cast<Code>(x + 1);
        z = up > z ? up : z;
    }
    lo = a;
    hi = static_cast<Code>(z - 1);
    return z != 0;
}

}  // namespace

bool code_range(const std::uint8_t *c, std::int64_t n, std::uint8_t &lo, std::uint8_t &hi) {
    return extreme_codes(c, n, lo, hi);
}

bool code_range(const std::uint16_t *c, std::int64_t n, std::uint16_t &lo, std::uint16_t &hi) {
    return extreme_codes(c, n, lo, hi);
}

}  // namespace atmora_cli
