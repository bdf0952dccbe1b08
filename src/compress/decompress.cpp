// Grid decompression: codes back to floats, level by level.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compress/codec_kernels.h"
#include "qgd.h"

using atmora::codec::kMissingValue;

namespace {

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

}  // namespace

extern "C" ATMORA_API void qgdDecompressGrid(int nr, int nc, int nl, int compressmode,
                                             const void *compdata, const float *ga, const float *gb,
                                             float *data) {
    const std::size_t plane = nr > 0 && nc > 0 ? std::size_t(nr) * std::size_t(nc) : 0;
    const std::size_t levels = nl > 0 ? std::size_t(nl) : 0;
    if (compressmode == 4) {
        if (plane != 0 && levels != 0) std::memmove(data, compdata, plane * levels * 4);
        return;
    }
    const atmora::codec::Kernels &kernels = atmora::codec::kernels();
    for (std::size_t l = 0; l < levels; ++l) {
        float *out = data + l * plane;
        if (compressmode == 1) {
            const float below = zero_rule_threshold(ga[l], gb[l]);
            const float tiny = static_cast<float>(static_cast<double>(ga[l]) * 1.0e-6);
            kernels.decode8(static_cast<const std::uint8_t *>(compdata) + l * plane, plane, ga[l],
                            gb[l], below, tiny, out);
        } else if (compressmode == 2) {
            kernels.decode16(static_cast<const std::uint16_t *>(compdata) + l * plane, plane, ga[l],
                             gb[l], out);
        } else {
            // No codes of a known width: every point reads back as missing.
            for (std::size_t i = 0; i < plane; ++i) out[i] = kMissingValue;
        }
    }
}
