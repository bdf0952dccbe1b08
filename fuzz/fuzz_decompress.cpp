// Decompression of arbitrary codes, scales and offsets.
//
// Input: bytes per point, rows, columns and levels (one byte each), then per level a
// float4 ga and gb (big-endian), then the codes.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "codec_input.h"
#include "qgd.h"

using namespace atmora_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ByteReader in(data, size);
    const GridShape s = read_shape(in);
    const std::size_t n = s.points();
    const std::size_t plane = std::size_t(s.nr) * std::size_t(s.nc);
    float *ga = exact_array<float>(std::size_t(s.nl));
    float *gb = exact_array<float>(std::size_t(s.nl));
    for (int l = 0; l < s.nl; ++l) ga[l] = in.f32();
    for (int l = 0; l < s.nl; ++l) gb[l] = in.f32();
    unsigned char *codes = exact_array<unsigned char>(n * std::size_t(s.bytes_per_point));
    in.bytes(codes, n * std::size_t(s.bytes_per_point));
    float *out = exact_array<float>(n);

    qgdDecompressGrid(s.nr, s.nc, s.nl, s.bytes_per_point, codes, ga, gb, out);

    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t l = p / plane;
        if (s.bytes_per_point == 4) {
            float stored;
            std::memcpy(&stored, codes + 4 * p, 4);
            if (std::memcmp(&stored, &out[p], 4) != 0) fail("4-byte grid not copied bit for bit");
            continue;
        }
        unsigned c;
        if (s.bytes_per_point == 1) {
            c = codes[p];
        } else {
            std::uint16_t c2;
            std::memcpy(&c2, codes + 2 * p, 2);
            c = c2;
        }
        const unsigned missing = s.bytes_per_point == 1 ? 255u : 65535u;
        if (c == missing) {
            if (out[p] != 1.0e35f) fail("missing code not read as 1.0e35");
            continue;
        }
        const float prod = static_cast<float>(c) * ga[l];
        const float value = prod + gb[l];
        if (same_float(out[p], value)) continue;
        // The 1-byte zero rule may put a*1e-6 in place of a result next to zero.
        const float tiny = static_cast<float>(static_cast<double>(ga[l]) * 1.0e-6);
        if (s.bytes_per_point == 1 && out[p] == tiny &&
            std::fabs(static_cast<double>(value)) < tiny)
            continue;
        fail("decoded value is not code * ga + gb");
    }
    std::free(ga);
    std::free(gb);
    std::free(codes);
    std::free(out);
    return 0;
}
