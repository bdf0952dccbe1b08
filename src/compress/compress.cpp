// Grid compression: a scale and an offset per level, then one code per point.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "compress/codec.h"
#include "compress/codec_kernels.h"
#include "qgd.h"

using atmora::codec::kMissing;

namespace {

// (lmin - min) / step truncated toward zero, kept in float: inside the int
// range this equals converting to int and back, and a level lying more than
// 2^31 steps above the grid minimum still gets an offset next to its values.
float truncate_steps(float q) {
    return q != q ? 0.0f : std::trunc(q);
}

bool level_is_empty(float lmin, float lmax) {
    return lmin >= kMissing && lmax <= -kMissing;
}

}  // namespace

// Fills ga, gb, minval and maxval; true when the grid has a spread. While the
// extremes are gathered, gb holds each level's minimum and ga its maximum, so
// no work arrays (and no bound on nl) are needed. With reversed_copy, each
// level's floats are also copied there with their bytes reversed, while the
// scan has just brought them into cache.
static bool compute_ga_gb(int nr, int nc, int nl, const float *data, int compressmode, float *ga,
                          float *gb, float *minval, float *maxval,
                          std::uint32_t *reversed_copy = nullptr) {
    const atmora::codec::Kernels &kernels = atmora::codec::kernels();
    const std::size_t plane = nr > 0 && nc > 0 ? std::size_t(nr) * std::size_t(nc) : 0;
    float min = kMissing, max = -kMissing;
    for (int l = 0; l < nl; ++l) {
        float lmin, lmax;
        const float *level = data + std::size_t(l) * plane;
        kernels.extremes(level, plane, &lmin, &lmax);
        if (reversed_copy != nullptr)
            kernels.swap32(reinterpret_cast<const std::uint32_t *>(level),
                           reversed_copy + std::size_t(l) * plane, plane);
        if (lmin < min) min = lmin;
        if (lmax > max) max = lmax;
        gb[l] = lmin;
        ga[l] = lmax;
    }
    float spread = 0.0f;
    for (int l = 0; l < nl; ++l) {
        float s = level_is_empty(gb[l], ga[l]) ? 0.0f : ga[l] - gb[l];
        if (s > spread) spread = s;
    }
    *minval = min;
    *maxval = max;

    if (spread == 0.0f) {
        // The value of each level travels in ga.
        for (int l = 0; l < nl; ++l) {
            ga[l] = min == max ? min : gb[l];
            gb[l] = 0.0f;
        }
        return false;
    }
    if (compressmode == 4) {
        for (int l = 0; l < nl; ++l) {
            ga[l] = 1.0f;
            gb[l] = 0.0f;
        }
        return true;
    }
    const double codes = compressmode == 1 ? 254.0 : 65534.0;
    const float step = static_cast<float>(static_cast<double>(spread) / codes);
    for (int l = 0; l < nl; ++l) {
        const float lmin = gb[l];
        const bool empty = level_is_empty(lmin, ga[l]);
        // A level without values is all missing codes; its offset is never used.
        const float k = empty ? 0.0f : truncate_steps((lmin - min) / step);
        ga[l] = step;
        gb[l] = min + step * k;
        // Only a distance beyond the float range gets here; the level's own
        // minimum keeps its codes meaningful.
        if (!std::isfinite(gb[l])) gb[l] = lmin;
    }
    return true;
}

// Codes of one level of the grid, for 1 or 2 bytes per point.
static void encode_level(const atmora::codec::Kernels &kernels, const float *v, std::size_t plane,
                         int compressmode, float a, float offset, bool spread, void *out) {
    if (!spread) {
        const int present = a == 0.0f ? 0 : 1;
        if (compressmode == 1)
            kernels.constant8(v, plane, present, static_cast<std::uint8_t *>(out));
        else
            kernels.constant16(v, plane, present, static_cast<std::uint16_t *>(out));
        return;
    }
    // The bias keeps a value that sits on a step from truncating to the one below.
    const float b = static_cast<float>(static_cast<double>(offset) - 0.0001);
    const float r = a == 0.0f ? 1.0f : static_cast<float>(1.0 / static_cast<double>(a));
    // Codes past the top would wrap into small codes or the missing code,
    // so the loops hold them at the top valid code.
    if (compressmode == 1)
        kernels.encode8(v, plane, b, r, static_cast<std::uint8_t *>(out));
    else
        kernels.encode16(v, plane, b, r, static_cast<std::uint16_t *>(out));
}

// The whole of qgdCompressGrid; with kStored the codes come out in the file's
// byte order, reordered while each level is still in cache (4-byte values
// right after the scan for their extremes), so the writer needs no pass of
// its own.
template <bool kStored>
static void compress(int nr, int nc, int nl, int compressmode, const float *data, void *compdata,
                     float *ga, float *gb, float *minval, float *maxval) {
    if (compressmode != 1 && compressmode != 2) {
        // clang-format off
        ATMORA_CHECK(compressmode==4);
        // clang-format on
    }
    constexpr bool kReorder = kStored && std::endian::native == std::endian::little;
    if (nl < 0) nl = 0;
    const std::size_t plane = nr > 0 && nc > 0 ? std::size_t(nr) * std::size_t(nc) : 0;
    // 4-byte values reach the file's order on the scan for the extremes.
    const bool reverse4 = kReorder && compressmode == 4;
    const bool spread = compute_ga_gb(nr, nc, nl, data, compressmode, ga, gb, minval, maxval,
                                      reverse4 ? static_cast<std::uint32_t *>(compdata) : nullptr);
    const atmora::codec::Kernels &kernels = atmora::codec::kernels();
    if (compressmode == 4) {
        const std::size_t points = plane * std::size_t(nl);
        if (!reverse4 && points != 0) std::memmove(compdata, data, points * 4);
        return;
    }
    for (int l = 0; l < nl; ++l) {
        const std::size_t first = std::size_t(l) * plane;
        void *out = static_cast<unsigned char *>(compdata) + first * std::size_t(compressmode);
        encode_level(kernels, data + first, plane, compressmode, ga[l], gb[l], spread, out);
        if (kReorder && compressmode == 2)
            kernels.swap16(static_cast<std::uint16_t *>(out), static_cast<std::uint16_t *>(out),
                           plane);
    }
}

namespace atmora::codec {

void compress_stored(int nr, int nc, int nl, int compressmode, const float *data, void *stored,
                     float *ga, float *gb, float *minval, float *maxval) {
    compress<true>(nr, nc, nl, compressmode, data, stored, ga, gb, minval, maxval);
}

}  // namespace atmora::codec

extern "C" ATMORA_API void qgdCompressGrid(int nr, int nc, int nl, int compressmode,
                                           const float *data, void *compdata, float *ga, float *gb,
                                           float *minval, float *maxval) {
    compress<false>(nr, nc, nl, compressmode, data, compdata, ga, gb, minval, maxval);
}
