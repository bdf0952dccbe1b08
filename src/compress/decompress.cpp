// Grid decompression: codes back to floats, level by level.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compress/codec.h"
#include "compress/codec_kernels.h"
#include "qgd.h"

using atmora::codec::kMissingValue;

namespace {

constexpr bool kFileOrderDiffers = std::endian::native == std::endian::little;

// Threshold under which a 1-byte level's results read back as a * 1.0e-6:
// that small number when b is, within a hair, -k * a for k in 0 .. 254 (so
// code k stands for zero), else 0, which no magnitude is below.
float zero_rule_threshold(float a, float b) {
    if (!(static_cast<double>(a) > 1.0e-10)) return 0.0f;
    const float t = static_cast<float>(static_cast<double>(a) * 1.0e-6);
    const float q = b / a;
    const double k = std::floor(static_cast<double>(q));
    const float f = q - static_cast<float>(k);
    return k >= -254.0 && k <= 0.0 && f < t ? t : 0.0f;
}

// The grid of codes in host order, or (kStored) in the file's order; with
// kFill every missing value written as `fill` by the same loops.
template <bool kStored, bool kFill = false>
void decompress(int nr, int nc, int nl, int compressmode, const void *compdata, const float *ga,
                const float *gb, float *data, float fill = kMissingValue) {
    const std::size_t plane = nr > 0 && nc > 0 ? std::size_t(nr) * std::size_t(nc) : 0;
    const std::size_t levels = nl > 0 ? std::size_t(nl) : 0;
    const std::size_t points = plane * levels;
    const atmora::codec::Kernels &kernels = atmora::codec::kernels();
    constexpr bool kReordered = kStored && kFileOrderDiffers;
    if (compressmode == 4) {
        if (points == 0) return;
        const auto *words = static_cast<const std::uint32_t *>(compdata);
        // Reordered on the way out: one pass instead of reversal and copy.
        if constexpr (kFill)
            (kReordered ? kernels.floats_swapped_filled : kernels.floats_filled)(words, data,
                                                                                 points, fill);
        else if constexpr (kReordered)
            kernels.swap32(words, reinterpret_cast<std::uint32_t *>(data), points);
        else
            std::memmove(data, compdata, points * 4);
        return;
    }
    const bool streaming = points >= atmora::codec::kStreamingPoints;
    for (std::size_t l = 0; l < levels; ++l) {
        float *out = data + l * plane;
        if (compressmode == 1) {
            const float below = zero_rule_threshold(ga[l], gb[l]);
            const float tiny = static_cast<float>(static_cast<double>(ga[l]) * 1.0e-6);
            const auto *codes = static_cast<const std::uint8_t *>(compdata) + l * plane;
            if constexpr (kFill)
                (streaming ? kernels.decode8_filled_streaming : kernels.decode8_filled)(
                    codes, plane, ga[l], gb[l], below, tiny, fill, out);
            else
                (streaming ? kernels.decode8_streaming : kernels.decode8)(codes, plane, ga[l],
                                                                          gb[l], below, tiny, out);
        } else if (compressmode == 2) {
            const auto *codes = static_cast<const std::uint16_t *>(compdata) + l * plane;
            if constexpr (kFill)
                (kReordered ? kernels.decode16_swapped_filled : kernels.decode16_filled)(
                    codes, plane, ga[l], gb[l], fill, out);
            else
                (kReordered ? kernels.decode16_swapped : kernels.decode16)(codes, plane, ga[l],
                                                                           gb[l], out);
        } else {
            // No codes of a known width: every point reads back as missing.
            for (std::size_t i = 0; i < plane; ++i) out[i] = kFill ? fill : kMissingValue;
        }
    }
}

}  // namespace

namespace atmora::codec {

void decompress_stored(int nr, int nc, int nl, int compressmode, const void *stored,
                       const float *ga, const float *gb, float *data) {
    decompress<true>(nr, nc, nl, compressmode, stored, ga, gb, data);
}

void decompress_stored_filled(int nr, int nc, int nl, int compressmode, const void *stored,
                              const float *ga, const float *gb, float fill, float *data) {
    decompress<true, true>(nr, nc, nl, compressmode, stored, ga, gb, data, fill);
}

}  // namespace atmora::codec

extern "C" ATMORA_API void qgdDecompressGrid(int nr, int nc, int nl, int compressmode,
                                             const void *compdata, const float *ga, const float *gb,
                                             float *data) {
    decompress<false>(nr, nc, nl, compressmode, compdata, ga, gb, data);
}
