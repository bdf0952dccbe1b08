// Arbitrary bytes as a file opened for update: read every grid, write one
// grid, close (which rewrites the header), then read that grid back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "qgd.h"

using namespace atmora_fuzz;

namespace {

// Grid values from the input bytes, so that the written grid varies too.
void fill_values(float *out, std::int64_t points, const std::uint8_t *data, std::size_t size) {
    for (std::int64_t p = 0; p < points; ++p) {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4 && size > 0; ++k)
            bits = bits << 8 | data[static_cast<std::size_t>(4 * p + k) % size];
        std::memcpy(&out[p], &bits, 4);
    }
}

bool same_bits(const float *a, const float *b, std::int64_t n) {
    return std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(float)) == 0;
}

// What the grid must read back as: the codec's own round trip.
void expected_grid(const qgdstruct *v, int var, const float *values, float *out) {
    static unsigned char codes[kMaxPoints * 4];
    float ga[MAXLEVELS], gb[MAXLEVELS], lo, hi;
    qgdCompressGrid(v->Nr, v->Nc, v->Nl[var], v->CompressMode, values, codes, ga, gb, &lo, &hi);
    qgdDecompressGrid(v->Nr, v->Nc, v->Nl[var], v->CompressMode, codes, ga, gb, out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    MemFile file(data, size);
    static qgdstruct caller;
    qgdstruct *given = (size & 1) ? &caller : nullptr;
    if (given != nullptr) qgdInitStruct(given);
    const int free_fd = lowest_free_fd();

    qgdstruct *v = qgdUpdateFile(file.path(), given);
    if (v == nullptr) {
        if (fd_is_open(free_fd)) fail("failed update left its descriptor open");
        return 0;
    }
    check_record_limits(v);
    read_every_grid(v);

    int written = 0, time = 0, var = 0;
    std::int64_t points = 0;
    static float values[kMaxPoints];
    if (v->NumTimes > 0 && v->NumVars > 0 && size >= 2) {
        time = data[size - 1] % v->NumTimes;
        var = data[size - 2] % v->NumVars;
        points = grid_points(v, var);
        const bool fits = points >= 0 && points <= kMaxPoints;
        if (fits) fill_values(values, points, data, size);
        float *slot = grid_slot(points);
        if (fits) std::memcpy(slot, values, static_cast<std::size_t>(points) * sizeof(float));
        written = qgdWriteGrid(v, time, var, slot);
        if (written && v->FileFormat != 0) fail("a grid was written into a legacy file");
        if (written && !fits) fail("a grid beyond the limits was written");
    }
    const int format = v->FileFormat;
    const int closed = qgdCloseFile(v);
    if (fd_is_open(free_fd)) fail("close left the descriptor open");
    if (closed && format != 0) fail("a legacy file got a header rewritten");

    if (written && closed) {
        // The header on disk is now the library's own: it must open, and the
        // grid must read back as the codec gives it.
        qgdstruct *back = qgdOpenFile(file.path(), nullptr);
        if (back == nullptr) fail("a file closed after a write does not open again");
        float *got = grid_slot(points);
        if (!qgdReadGrid(back, time, var, got)) fail("the written grid does not read back");
        static float want[kMaxPoints];
        expected_grid(back, var, values, want);
        if (!same_bits(got, want, points)) fail("the written grid reads back different values");
        qgdCloseFile(back);
        qgdFreeStruct(back);
    }
    if (given == nullptr) qgdFreeStruct(v);
    return 0;
}
