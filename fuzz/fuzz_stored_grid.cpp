// One stored grid, as the Zarr codec hands it over, expanded to values:
// arbitrary forms, shapes, sizes and bytes. A tagged grid must give exactly
// what the codec gives for its scale pairs and codes.
//
// Input: form, bytes per point, rows, columns and levels (one byte each), a
// size change (one signed byte: the stored size is off by it), then the
// stored bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec_input.h"
#include "qgd.h"

using namespace atmora_fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silence_stdout();
    return 0;
}

namespace {

std::uint32_t big_endian(const unsigned char *p, int n) {
    std::uint32_t u = 0;
    for (int k = 0; k < n; ++k) u = u << 8 | p[k];
    return u;
}

// The tagged form through the codec: big-endian pairs, then codes.
void check_tagged(int nr, int nc, int nl, int bytes_per_point, const unsigned char *stored,
                  const float *out) {
    const std::size_t n = std::size_t(nr) * std::size_t(nc) * std::size_t(nl);
    float *ga = exact_array<float>(std::size_t(nl));
    float *gb = exact_array<float>(std::size_t(nl));
    for (int l = 0; l < nl; ++l) {
        const std::uint32_t a = big_endian(stored + 4 * l, 4), b = big_endian(stored + 4 * (nl + l), 4);
        std::memcpy(&ga[l], &a, 4);
        std::memcpy(&gb[l], &b, 4);
    }
    const unsigned char *codes = stored + 8 * std::size_t(nl);
    unsigned char *host = exact_array<unsigned char>(n * std::size_t(bytes_per_point));
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t c = big_endian(codes + p * bytes_per_point, bytes_per_point);
        if (bytes_per_point == 1) host[p] = static_cast<unsigned char>(c);
        if (bytes_per_point == 2) {
            const std::uint16_t c2 = static_cast<std::uint16_t>(c);
            std::memcpy(host + 2 * p, &c2, 2);
        }
        if (bytes_per_point == 4) std::memcpy(host + 4 * p, &c, 4);
    }
    float *want = exact_array<float>(n);
    qgdDecompressGrid(nr, nc, nl, bytes_per_point, host, ga, gb, want);
    for (std::size_t p = 0; p < n; ++p)
        if (!same_float(out[p], want[p])) fail("stored grid decodes unlike its codes");
    std::free(ga);
    std::free(gb);
    std::free(host);
    std::free(want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ByteReader in(data, size);
    static const int choices[3] = {1, 2, 4};
    const int form = in.u8() % 4;  // 3: no form at all
    const int bytes_per_point = choices[in.u8() % 3];
    const int nr = in.u8() % 9, nc = in.u8() % 9, nl = in.u8() % (MAXLEVELS + 1);
    const int change = static_cast<std::int8_t>(in.u8()) % 5;
    const long long exact = qgdStoredGridSize(form, nr, nc, nl, bytes_per_point);
    const long long given = (exact < 0 ? 64 : exact) + change;
    if (given < 0) return 0;
    unsigned char *stored = exact_array<unsigned char>(std::size_t(given));
    in.bytes(stored, std::size_t(given));
    const std::size_t n = std::size_t(nr) * std::size_t(nc) * std::size_t(nl);
    float *out = exact_array<float>(n);

    const int ok = qgdDecodeStoredGrid(form, nr, nc, nl, bytes_per_point, stored, given, out);
    if (ok && (exact < 0 || given != exact)) fail("decoded a grid of the wrong size or form");
    if (ok && form == QGD_STORED_TAGGED) check_tagged(nr, nc, nl, bytes_per_point, stored, out);
    std::free(stored);
    std::free(out);
    return 0;
}
