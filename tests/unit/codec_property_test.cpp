// Seeded random grids of many shapes, ranges and missing patterns: the codec
// matches the plain transcription bit for bit, and round trips stay within
// one step plus the bias.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec_reference.h"
#include "codec_run.h"
#include "compress/kernel_sets.h"

// The library's loops, built here once per instruction set so that each set
// can be run whatever the processor the library would pick.
ATMORA_CODEC_KERNEL_SETS();

namespace {

using codec_ref::bits;

struct Grid {
    int nr, nc, nl;
    std::vector<float> data;
    std::string what;
};

// One random grid: each level its own slice of the grid's range, some levels
// constant or empty, missing values of several kinds.
Grid random_grid(std::mt19937 &rng, int max_plane) {
    auto uni = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(rng);
    };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    Grid g;
    g.nr = 2 + pick(199);
    g.nc = 2 + pick(199);
    while (g.nr * g.nc > max_plane) (g.nr > g.nc ? g.nr : g.nc) /= 2;
    g.nl = 1 + pick(pick(4) == 0 ? 100 : 8);
    const double spreads[] = {1e-4, 0.005, 0.02, 0.0254, 1.0, 5.0, 6.5, 6.5534, 100.0, 3e4, 1e20};
    const double bases[] = {0.0, -50.0, 273.15, 1000.0, -1e6, 1e6};
    const double spread = spreads[pick(11)];
    const double base = bases[pick(6)] + uni(-1, 1) * spread;
    const double missing_share[] = {0.0, 0.0, 0.01, 0.3, 1.0};
    const double share = missing_share[pick(5)];
    const float missing_kinds[] = {1.0e30f, 1.0e35f, 2.0e30f,
                                   std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN()};
    g.what = "spread " + std::to_string(spread) + " base " + std::to_string(base) + " missing " +
             std::to_string(share) + " shape " + std::to_string(g.nr) + "x" + std::to_string(g.nc) +
             "x" + std::to_string(g.nl);
    const std::size_t plane = std::size_t(g.nr) * g.nc;
    g.data.resize(plane * g.nl);
    for (int l = 0; l < g.nl; ++l) {
        const int kind = pick(10);  // 0: constant level, 1: empty level
        const double lo = base + uni(0, 1) * spread * (kind == 2 ? 0 : 0.7);
        const double width = kind == 3 ? spread : uni(0, 1) * (base + spread - lo);
        const double constant = lo;
        for (std::size_t i = 0; i < plane; ++i) {
            float v = static_cast<float>(kind == 0 ? constant : lo + uni(0, 1) * width);
            if (kind == 1 || uni(0, 1) < share) v = missing_kinds[pick(5)];
            g.data[l * plane + i] = v;
        }
    }
    return g;
}

// The library against the transcription, then the round trip.
void check_grid(const Grid &g, int mode) {
    SCOPED_TRACE(g.what + " mode " + std::to_string(mode));
    const auto got = codec_run::compress(g.nr, g.nc, g.nl, mode, g.data);
    const auto want = codec_ref::compress(g.nr, g.nc, g.nl, mode, g.data);
    ASSERT_EQ(bits(got.minval), bits(want.minval));
    ASSERT_EQ(bits(got.maxval), bits(want.maxval));
    ASSERT_EQ(bits(got.ga), bits(want.ga));
    for (int l = 0; l < g.nl; ++l) {
        if (want.gb_free[l])
            ASSERT_TRUE(std::isfinite(got.gb[l])) << "level " << l;
        else
            ASSERT_EQ(bits(got.gb[l]), bits(want.gb[l])) << "level " << l;
    }
    const auto codes = got.codes();
    std::vector<std::uint32_t> want_codes;
    if (mode == 1) want_codes.assign(want.codes8.begin(), want.codes8.end());
    if (mode == 2) want_codes.assign(want.codes16.begin(), want.codes16.end());
    if (mode == 4) want_codes = bits(want.codes32);
    ASSERT_EQ(codes, want_codes);

    const auto back = codec_run::decompress(g.nr, g.nc, g.nl, mode, got.raw, got.ga, got.gb);
    ASSERT_EQ(bits(back),
              bits(codec_ref::decompress(g.nr, g.nc, g.nl, mode, codes, got.ga, got.gb)));
    if (mode == 4) {
        ASSERT_EQ(bits(back), bits(g.data));
        return;
    }
    const bool constant = want.constant;
    const std::size_t plane = std::size_t(g.nr) * g.nc;
    const float magnitude = std::max(std::fabs(got.minval), std::fabs(got.maxval));
    for (std::size_t p = 0; p < g.data.size(); ++p) {
        const float v = g.data[p];
        if (!(v < 1.0e30f)) {
            ASSERT_EQ(bits(back[p]), bits(1.0e35f)) << "point " << p;
            continue;
        }
        ASSERT_LT(back[p], 1.0e30f) << "point " << p << " came back missing";
        const float step = got.ga[p / plane];
        // One step plus the bias, plus the rounding of values of this size
        // and the millionth of a step that the zero rule may leave.
        const float tol =
            constant ? 0.0f : step + 0.0001f + 8.0f * magnitude * FLT_EPSILON + 2.0e-6f * step;
        ASSERT_LE(std::fabs(back[p] - v), tol) << "point " << p << " value " << v;
    }
}

TEST(CodecProperty, RandomGridsMatchTheRulesAndRoundTrip) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 300; ++i) {
        const Grid g = random_grid(rng, 3000);
        for (int mode : {1, 2, 4}) {
            check_grid(g, mode);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(CodecProperty, LargeGridsMatchTheRulesAndRoundTrip) {
    std::mt19937 rng(7);
    for (int i = 0; i < 4; ++i) {
        Grid g = random_grid(rng, MAXROWS * MAXCOLUMNS);
        g.nl = std::min(g.nl, 12);
        g.data.resize(std::size_t(g.nr) * g.nc * g.nl);
        for (int mode : {1, 2, 4}) {
            check_grid(g, mode);
            if (HasFatalFailure()) return;
        }
    }
}

// Plane lengths around the widths of the vector loops, so that every tail
// length and every lane of the scans is met.
TEST(CodecProperty, EveryTailLengthMatches) {
    std::mt19937 rng(99);
    for (int nc = 2; nc <= 70; ++nc) {
        Grid g = random_grid(rng, 4);
        g.nr = 1;
        g.nc = nc;
        g.nl = 3;
        g.data.resize(std::size_t(nc) * 3);
        std::uniform_real_distribution<float> u(-3.0f, 9.0f);
        for (auto &v : g.data) v = u(rng);
        g.data[rng() % g.data.size()] = 1.0e35f;
        g.data[rng() % g.data.size()] = 0.0f;
        g.what = "tail " + std::to_string(nc);
        for (int mode : {1, 2, 4}) {
            check_grid(g, mode);
            if (HasFatalFailure()) return;
        }
    }
}

// Every kernel set this machine can run, by name.
std::vector<std::pair<const char *, const atmora::codec::Kernels *>> kernel_sets_here() {
    std::vector<std::pair<const char *, const atmora::codec::Kernels *>> sets;
    for (const atmora::codec::KernelSet &k : kernel_sets)
        if (k.runs()) sets.push_back({k.name, k.set});
    return sets;
}

// One value's code by the rules, with the hold at the top and at 0.
std::uint32_t plain_code(float v, float b, float r, std::uint32_t top) {
    if (!(v < 1.0e30f)) return top + 1;
    const float c = (v - b) * r;
    if (c >= static_cast<float>(top + 1)) return top;
    if (!(c >= 0.0f)) return 0;
    return static_cast<std::uint32_t>(c);
}

TEST(CodecKernels, EveryInstructionSetGivesTheSameBits) {
    const auto sets = kernel_sets_here();
    const float unusual[] = {0.0f,
                             -0.0f,
                             1.0e30f,
                             1.0e35f,
                             2.0e30f,
                             9.9e29f,
                             -1.0e30f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             -3.0e38f,
                             FLT_MAX,
                             std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min(),
                             FLT_MIN / 4.0f,
                             -FLT_MIN / 3.0f};
    constexpr unsigned kUnusual = sizeof unusual / sizeof unusual[0];
    for (const auto &[name, k] : sets) {
        SCOPED_TRACE(name);
        std::mt19937 rng(31337);
        for (int round = 0; round < 400; ++round) {
            const std::size_t n = rng() % 140;
            const float scale = std::ldexp(1.0f, int(rng() % 40) - 20);
            std::uniform_real_distribution<float> u(-scale, scale);
            std::vector<float> v(n);
            for (auto &x : v) x = rng() % 9 == 0 ? unusual[rng() % kUnusual] : u(rng);
            if (rng() % 3 == 0)
                for (auto &x : v)
                    if (x == 0.0f || !(x < 1.0e30f)) x = std::fabs(u(rng));

            float lo = 1.0e30f, hi = -1.0e30f;
            for (float x : v) {
                if (!codec_ref::is_missing(x) && x < lo) lo = x;
                if (!codec_ref::is_missing(x) && x > hi) hi = x;
            }
            float got_lo = 7, got_hi = 7;
            k->extremes(v.data(), n, &got_lo, &got_hi);
            ASSERT_EQ(bits(got_lo), bits(lo)) << "round " << round;
            ASSERT_EQ(bits(got_hi), bits(hi)) << "round " << round;

            float b = u(rng), r = std::fabs(u(rng)) * 300.0f / scale / scale;
            // Now and then a scale or offset out of the ordinary as well.
            if (rng() % 8 == 0) b = unusual[rng() % kUnusual];
            if (rng() % 8 == 0) r = std::fabs(unusual[rng() % kUnusual]);
            std::vector<std::uint8_t> c8(n);
            std::vector<std::uint16_t> c16(n);
            k->encode8(v.data(), n, b, r, c8.data());
            k->encode16(v.data(), n, b, r * 250.0f, c16.data());
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(c8[i], plain_code(v[i], b, r, 254)) << "round " << round << " i " << i;
                ASSERT_EQ(c16[i], plain_code(v[i], b, r * 250.0f, 65534)) << "round " << round;
            }
            k->constant8(v.data(), n, 1, c8.data());
            k->constant16(v.data(), n, 0, c16.data());
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(c8[i], v[i] < 1.0e30f ? 1 : 255);
                ASSERT_EQ(c16[i], v[i] < 1.0e30f ? 0 : 65535);
            }

            std::vector<std::uint32_t> codes8(n), codes16(n);
            for (std::size_t i = 0; i < n; ++i) {
                codes8[i] = rng() % 256;
                codes16[i] = rng() % 7 == 0 ? 65535 : rng() % 65536;
            }
            // Offsets on a whole step now and then, so that the zero rule holds.
            float a = std::fabs(u(rng));
            float off = rng() % 2 ? -a * float(rng() % 255) : u(rng);
            if (rng() % 8 == 0) a = unusual[rng() % kUnusual];
            if (rng() % 8 == 0) off = unusual[rng() % kUnusual];
            float t;
            const bool rule = codec_ref::zero_rule_applies(a, off, &t);
            std::vector<std::uint8_t> p8(codes8.begin(), codes8.end());
            std::vector<std::uint16_t> p16(codes16.begin(), codes16.end());
            std::vector<float> out8(n), out16(n);
            k->decode8(p8.data(), n, a, off, rule ? t : 0.0f, t, out8.data());
            k->decode16(p16.data(), n, a, off, out16.data());
            ASSERT_EQ(bits(out8), bits(codec_ref::decompress(1, int(n), 1, 1, codes8, {a}, {off})))
                << "round " << round;
            ASSERT_EQ(bits(out16),
                      bits(codec_ref::decompress(1, int(n), 1, 2, codes16, {a}, {off})))
                << "round " << round;
        }
    }
}

}  // namespace

namespace {

// Every code in a shuffled order, several times over, so that each lane of
// the wide loops meets every code; `n` picks how many are used.
std::vector<std::uint32_t> shuffled_codes(std::mt19937 &rng, std::uint32_t count, std::size_t n) {
    std::vector<std::uint32_t> codes(n);
    for (std::size_t i = 0; i < n; ++i) codes[i] = std::uint32_t(i % count);
    std::shuffle(codes.begin(), codes.end(), rng);
    return codes;
}

// One level's codes of each width in every form the decoders and the
// reference take: as 32-bit numbers, packed, and (16-bit) as a file stores
// them, most significant byte first.
struct LevelCodes {
    std::vector<std::uint32_t> wide8, wide16;
    std::vector<std::uint8_t> p8;
    std::vector<std::uint16_t> p16, stored16;
};

LevelCodes level_codes(const std::vector<std::uint32_t> &codes8,
                       const std::vector<std::uint32_t> &codes16) {
    LevelCodes c{codes8, codes16, {codes8.begin(), codes8.end()}, {}, {}};
    c.p16.assign(codes16.begin(), codes16.end());
    c.stored16.resize(codes16.size());
    for (std::size_t i = 0; i < codes16.size(); ++i) {
        const std::uint8_t be[2] = {std::uint8_t(c.p16[i] >> 8), std::uint8_t(c.p16[i])};
        std::memcpy(&c.stored16[i], be, 2);
    }
    return c;
}

// A streaming decoder's n values into an array starting `shift` floats into
// a larger one: the values must be `want`, and nothing around them touched.
template <class Decode>
void expect_streamed(Decode decode, std::size_t n, std::size_t shift,
                     const std::vector<std::uint32_t> &want) {
    std::vector<float> spare(n + 8, -7.0f);
    decode(spare.data() + shift);
    ASSERT_EQ(bits(std::vector<float>(spare.begin() + shift, spare.begin() + shift + n)), want)
        << "streamed, array shifted by " << shift;
    for (std::size_t i = 0; i < spare.size(); ++i) {
        if (i < shift || i >= shift + n) {
            ASSERT_EQ(spare[i], -7.0f) << "streamed past the array at " << i;
        }
    }
}

// Scales and offsets around the zero rule (offsets on a whole step and one
// float either side of it) and out of the ordinary ones.
std::vector<std::pair<float, float>> decode_cases() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<std::pair<float, float>> cases = {
        {1.0f, 0.0f},        {1.0f, -0.0f},       {0.03937008f, -5.0f}, {0.015748031f, -1.0f},
        {2.0f, -600.0f},     {-5.0f, 0.0f},       {0.0f, 0.0f},         {-0.0f, -0.0f},
        {1.0e-10f, 0.0f},    {1.1e-10f, 0.0f},    {inf, 0.0f},          {inf, -inf},
        {nan, 1.0f},         {1.0f, nan},         {tiny, -tiny},        {tiny, 0.0f},
        {1.0f, tiny},        {FLT_MIN, -FLT_MIN}, {FLT_MAX, -FLT_MAX},  {1.0e30f, 0.0f},
        {0.78740156f, 10.0f}};
    // The zero rule's value itself missing: code 254 gives exactly 0, which
    // reads back as 2^120 * 1.0e-6, above 1.0e30, while no code gives 1.0e30
    // or more by itself.
    cases.push_back({std::ldexp(1.0f, 120), -254.0f * std::ldexp(1.0f, 120)});
    for (float a : {1.0f, 0.5f, 0.1f, 0.78740156f, 3.0e-5f, 12345.6f}) {
        for (int k : {0, 1, 17, 127, 254, 255}) {
            const float b = -a * float(k);
            cases.push_back({a, b});
            cases.push_back({a, std::nextafter(b, inf)});
            cases.push_back({a, std::nextafter(b, -inf)});
        }
    }
    // Results of exactly plus or minus the threshold, which stay as they are.
    for (float a : {4.0f, 2097152.0f, 3.0e7f}) {
        const float t = static_cast<float>(static_cast<double>(a) * 1.0e-6);
        for (float b : {t, -t, std::nextafter(t, 0.0f), std::nextafter(-t, 0.0f)})
            cases.push_back({a, b});
        cases.push_back({a, -a - t});
        cases.push_back({a, -a + t});
    }
    return cases;
}

// A case of decode_cases() with what the 1-byte decoders are given for the
// zero rule: the threshold `below` (0 where the rule does not apply) and `t`.
struct DecodeCase {
    float a, b, below, t;
};

std::vector<DecodeCase> decode_cases_with_rule() {
    std::vector<DecodeCase> out;
    for (const auto &[a, b] : decode_cases()) {
        float t;
        const bool rule = codec_ref::zero_rule_applies(a, b, &t);
        out.push_back({a, b, rule ? t : 0.0f, t});
    }
    return out;
}

}  // namespace

// Long levels through every loop of every set: the wide blocks, the blocks of
// eight and the tail, with the zero rule on and off.
TEST(CodecKernels, LongLevelsGiveTheSameBitsInEverySet) {
    const auto sets = kernel_sets_here();
    const std::size_t lengths[] = {0, 7, 8, 31, 32, 33, 63, 96, 263, 1031, 65535 + 41};
    for (const auto &[name, k] : sets) {
        SCOPED_TRACE(name);
        std::mt19937 rng(4242);
        for (std::size_t n : lengths) {
            SCOPED_TRACE("n " + std::to_string(n));
            const std::vector<std::uint32_t> codes8 = shuffled_codes(rng, 256, n);
            std::vector<std::uint32_t> codes16 = shuffled_codes(rng, n > 65536 ? 65536 : 300, n);
            if (n <= 65536)
                for (auto &c : codes16) c = 65535 - c;
            const LevelCodes lc = level_codes(codes8, codes16);
            const std::vector<std::uint8_t> &p8 = lc.p8;
            const std::vector<std::uint16_t> &p16 = lc.p16, &stored16 = lc.stored16;
            std::vector<float> out(n);
            int case_index = 0;
            for (const auto &[a, b, below, t] : decode_cases_with_rule()) {
                SCOPED_TRACE("a " + std::to_string(a) + " b " + std::to_string(b));
                const auto want8 = bits(codec_ref::decompress(1, int(n), 1, 1, codes8, {a}, {b}));
                const auto want16 = bits(codec_ref::decompress(1, int(n), 1, 2, codes16, {a}, {b}));
                k->decode8(p8.data(), n, a, b, below, t, out.data());
                ASSERT_EQ(bits(out), want8);
                k->decode16(p16.data(), n, a, b, out.data());
                ASSERT_EQ(bits(out), want16);
                k->decode16_swapped(stored16.data(), n, a, b, out.data());
                ASSERT_EQ(bits(out), want16) << "codes in file order";
                // Streamed stores start wherever the caller's array does.
                expect_streamed(
                    [&](float *o) { k->decode8_streaming(p8.data(), n, a, b, below, t, o); }, n,
                    std::size_t(case_index++ % 8), want8);
                if (HasFatalFailure()) return;
            }

            // Values on and around every code boundary, and unusual ones.
            const float unusual[] = {0.0f,
                                     -0.0f,
                                     1.0e30f,
                                     std::nextafter(1.0e30f, 0.0f),
                                     1.0e35f,
                                     -1.0e30f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     FLT_MAX,
                                     -FLT_MAX,
                                     std::numeric_limits<float>::denorm_min(),
                                     -std::numeric_limits<float>::denorm_min()};
            std::uniform_real_distribution<float> u(-20.0f, 300.0f);
            std::vector<float> v(n);
            for (std::size_t i = 0; i < n; ++i) {
                const int pick = int(rng() % 16);
                v[i] = pick < 13 ? unusual[pick] : pick == 13 ? float(rng() % 260) : u(rng);
            }
            const std::pair<float, float> scales[] = {
                {-0.0001f, 1.0f},
                {10.0f, 0.5f},
                {-3.0f, 1.0e-3f},
                {0.0f, 65534.0f},
                {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                {0.0f, std::numeric_limits<float>::infinity()},
                {std::numeric_limits<float>::denorm_min(),
                 std::numeric_limits<float>::denorm_min()}};
            std::vector<std::uint8_t> c8(n);
            std::vector<std::uint16_t> c16(n);
            for (const auto &[b, r] : scales) {
                SCOPED_TRACE("b " + std::to_string(b) + " r " + std::to_string(r));
                k->encode8(v.data(), n, b, r, c8.data());
                k->encode16(v.data(), n, b, r * 250.0f, c16.data());
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(c8[i], plain_code(v[i], b, r, 254)) << "i " << i;
                    ASSERT_EQ(c16[i], plain_code(v[i], b, r * 250.0f, 65534)) << "i " << i;
                }
            }
            k->constant8(v.data(), n, 1, c8.data());
            k->constant16(v.data(), n, 0, c16.data());
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(c8[i], v[i] < 1.0e30f ? 1 : 255) << "i " << i;
                ASSERT_EQ(c16[i], v[i] < 1.0e30f ? 0 : 65535) << "i " << i;
            }
        }
    }
}

// Byte reversal of 16- and 32-bit words, into another array and in place,
// through every loop of every set.
TEST(CodecKernels, WordReversalMatchesBytewiseReversalInEverySet) {
    const std::size_t lengths[] = {0, 1, 7, 8, 15, 16, 17, 63, 64, 65, 129, 1000, 4099};
    for (const auto &[name, k] : kernel_sets_here()) {
        SCOPED_TRACE(name);
        std::mt19937 rng(5150);
        for (std::size_t n : lengths) {
            SCOPED_TRACE("n " + std::to_string(n));
            std::vector<std::uint16_t> h(n), h_out(n);
            std::vector<std::uint32_t> w(n), w_out(n);
            for (std::size_t i = 0; i < n; ++i) {
                h[i] = std::uint16_t(rng());
                w[i] = std::uint32_t(rng());
            }
            std::vector<std::uint8_t> h_want(2 * n), w_want(4 * n);
            for (std::size_t i = 0; i < n; ++i) {
                const auto *hb = reinterpret_cast<const std::uint8_t *>(&h[i]);
                const auto *wb = reinterpret_cast<const std::uint8_t *>(&w[i]);
                for (int j = 0; j < 2; ++j) h_want[2 * i + j] = hb[1 - j];
                for (int j = 0; j < 4; ++j) w_want[4 * i + j] = wb[3 - j];
            }
            const auto bytes = [](const auto &v) {
                const auto *p = reinterpret_cast<const std::uint8_t *>(v.data());
                return std::vector<std::uint8_t>(p, p + v.size() * sizeof v[0]);
            };
            k->swap16(h.data(), h_out.data(), n);
            k->swap32(w.data(), w_out.data(), n);
            ASSERT_EQ(bytes(h_out), h_want);
            ASSERT_EQ(bytes(w_out), w_want);
            k->swap16(h.data(), h.data(), n);
            k->swap32(w.data(), w.data(), n);
            ASSERT_EQ(bytes(h), h_want) << "in place";
            ASSERT_EQ(bytes(w), w_want) << "in place";
        }
    }
}

namespace {

// What a mask of the decoded values afterwards gives: every missing value
// (1.0e30 or more, never NaN) replaced by fill.
std::vector<std::uint32_t> masked(std::vector<float> v, float fill) {
    for (float &x : v)
        if (codec_ref::is_missing(x)) x = fill;
    return bits(v);
}

}  // namespace

// The filling decoders against the raw rules masked afterwards, in every set:
// every loop length around the vector widths, missing codes at both ends of
// the level, results of 1.0e30 or more from ordinary codes, fills of NaN and
// of ordinary values, and the streamed stores wherever the array starts.
TEST(CodecKernels, FilledDecodersEqualTheRawOnesMaskedInEverySet) {
    const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 31, 32, 33, 40, 63, 96, 263, 1031};
    const float fills[] = {std::numeric_limits<float>::quiet_NaN(), -999.0f, 0.0f, 1.0e35f};
    for (const auto &[name, k] : kernel_sets_here()) {
        SCOPED_TRACE(name);
        std::mt19937 rng(8086);
        for (std::size_t n : lengths) {
            SCOPED_TRACE("n " + std::to_string(n));
            std::vector<std::uint32_t> codes8 = shuffled_codes(rng, 256, n);
            std::vector<std::uint32_t> codes16 = shuffled_codes(rng, 300, n);
            for (auto &c : codes16) c = 65535 - c;
            if (n > 0) codes8.front() = codes8.back() = 255;
            if (n > 0) codes16.front() = codes16.back() = 65535;
            const LevelCodes lc = level_codes(codes8, codes16);
            std::vector<float> out(n);
            int case_index = 0;
            for (const auto &[a, b, below, t] : decode_cases_with_rule()) {
                SCOPED_TRACE("a " + std::to_string(a) + " b " + std::to_string(b));
                const auto raw8 = codec_ref::decompress(1, int(n), 1, 1, codes8, {a}, {b});
                const auto raw16 = codec_ref::decompress(1, int(n), 1, 2, codes16, {a}, {b});
                for (const float fill : fills) {
                    SCOPED_TRACE("fill " + std::to_string(fill));
                    const auto want8 = masked(raw8, fill), want16 = masked(raw16, fill);
                    k->decode8_filled(lc.p8.data(), n, a, b, below, t, fill, out.data());
                    ASSERT_EQ(bits(out), want8);
                    k->decode16_filled(lc.p16.data(), n, a, b, fill, out.data());
                    ASSERT_EQ(bits(out), want16);
                    k->decode16_swapped_filled(lc.stored16.data(), n, a, b, fill, out.data());
                    ASSERT_EQ(bits(out), want16) << "codes in file order";
                    expect_streamed(
                        [&](float *o) {
                            k->decode8_filled_streaming(lc.p8.data(), n, a, b, below, t, fill, o);
                        },
                        n, std::size_t(case_index++ % 8), want8);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// 4-byte codes: the floats themselves, or with their bytes reversed as a
// little-endian host reads a file's, every missing one as fill; NaN, the
// infinities and the values either side of 1.0e30 among them, and missing
// values at both ends.
TEST(CodecKernels, FilledFloatsEqualTheCodesMaskedInEverySet) {
    const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000};
    const float unusual[] = {1.0e30f,
                             std::nextafter(1.0e30f, 0.0f),
                             std::nextafter(1.0e30f, 2.0e30f),
                             1.0e35f,
                             -1.0e35f,
                             std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             FLT_MAX,
                             -0.0f,
                             std::numeric_limits<float>::denorm_min()};
    constexpr unsigned kUnusual = sizeof unusual / sizeof unusual[0];
    const float fills[] = {std::numeric_limits<float>::quiet_NaN(), -999.0f};
    for (const auto &[name, k] : kernel_sets_here()) {
        SCOPED_TRACE(name);
        std::mt19937 rng(6502);
        std::uniform_real_distribution<float> u(-1.0e6f, 1.0e6f);
        for (std::size_t n : lengths) {
            SCOPED_TRACE("n " + std::to_string(n));
            std::vector<float> v(n);
            for (auto &x : v) x = rng() % 3 == 0 ? unusual[rng() % kUnusual] : u(rng);
            if (n > 0) v.front() = v.back() = 2.0e30f;
            std::vector<std::uint32_t> host(n), reversed(n);
            for (std::size_t i = 0; i < n; ++i) {
                host[i] = bits(v[i]);
                reversed[i] = atmora::swap32(host[i]);
            }
            std::vector<float> out(n);
            for (const float fill : fills) {
                SCOPED_TRACE("fill " + std::to_string(fill));
                const auto want = masked(v, fill);
                k->floats_filled(host.data(), out.data(), n, fill);
                ASSERT_EQ(bits(out), want);
                k->floats_swapped_filled(reversed.data(), out.data(), n, fill);
                ASSERT_EQ(bits(out), want) << "bytes reversed";
            }
        }
    }
}
