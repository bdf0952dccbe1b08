// Compression then decompression of arbitrary floats. With 1- and 2-byte
// codes a present value never comes back missing and comes back within one
// step plus the 0.0001 bias (plus float rounding); a missing value or NaN
// comes back missing. With 4 bytes every value comes back bit for bit.
//
// Input: bytes per point, rows, columns and levels (one byte each), then the values as
// big-endian float4.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "codec_input.h"
#include "qgd.h"

using namespace atmora_fuzz;

namespace {

bool present(float x) {
    return x < MISSING;
}  // false for NaN too

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ByteReader in(data, size);
    const GridShape s = read_shape(in);
    const std::size_t n = s.points();
    const std::size_t plane = std::size_t(s.nr) * std::size_t(s.nc);
    float *values = exact_array<float>(n);
    for (std::size_t p = 0; p < n; ++p) values[p] = in.f32();
    unsigned char *codes = exact_array<unsigned char>(n * std::size_t(s.bytes_per_point));
    float *ga = exact_array<float>(std::size_t(s.nl));
    float *gb = exact_array<float>(std::size_t(s.nl));
    float *out = exact_array<float>(n);
    float minval, maxval;

    qgdCompressGrid(s.nr, s.nc, s.nl, s.bytes_per_point, values, codes, ga, gb, &minval, &maxval);
    qgdDecompressGrid(s.nr, s.nc, s.nl, s.bytes_per_point, codes, ga, gb, out);

    // The grid's extremes and the largest spread of a level, as the codec defines them.
    float lo = MISSING, hi = -MISSING, spread = 0.0f;
    for (int l = 0; l < s.nl; ++l) {
        float lmin = MISSING, lmax = -MISSING;
        for (std::size_t i = 0; i < plane; ++i) {
            const float x = values[std::size_t(l) * plane + i];
            if (present(x) && x < lmin) lmin = x;
            if (present(x) && x > lmax) lmax = x;
        }
        if (lmin < lo) lo = lmin;
        if (lmax > hi) hi = lmax;
        if (!(lmin >= MISSING && lmax <= -MISSING) && lmax - lmin > spread) spread = lmax - lmin;
    }
    if (!same_float(minval, lo) || !same_float(maxval, hi)) fail("grid extremes differ");

    const double codes_in_range = s.bytes_per_point == 1 ? 254.0 : 65534.0;
    const double step = static_cast<double>(spread) / codes_in_range;
    const bool bounded = std::isfinite(lo) && std::isfinite(hi) && std::isfinite(spread);
    for (std::size_t p = 0; p < n; ++p) {
        const float x = values[p];
        if (s.bytes_per_point == 4) {
            if (std::memcmp(&x, &out[p], 4) != 0) fail("4-byte value not kept bit for bit");
            continue;
        }
        if (!present(x)) {
            if (out[p] != 1.0e35f) fail("missing value or NaN not stored as missing");
            continue;
        }
        if (out[p] == 1.0e35f) fail("present value came back missing");
        if (!bounded) continue;
        const double err = std::fabs(static_cast<double>(out[p]) - static_cast<double>(x));
        // Single-precision rounding of the code arithmetic, relative to the magnitudes involved.
        const double rounding =
            8.0 * FLT_EPSILON *
            (std::fabs(static_cast<double>(x)) + std::fabs(static_cast<double>(lo)) + spread);
        if (!(err <= step + 0.0001 + rounding)) {
            const std::size_t l = p / plane;
            fail("value %.9g came back as %.9g (point %zu, ga %.9g, gb %.9g, step %.9g)",
                 static_cast<double>(x), static_cast<double>(out[p]), p, static_cast<double>(ga[l]),
                 static_cast<double>(gb[l]), step);
        }
    }
    std::free(values);
    std::free(codes);
    std::free(ga);
    std::free(gb);
    std::free(out);
    return 0;
}
