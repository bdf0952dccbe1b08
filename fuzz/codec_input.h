// Splits a fuzz input into the arguments of the grid codec. Every array is
// its own allocation of exactly the size the codec may touch, so that a read
// or write past it is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "qgd.h"

namespace atmora_fuzz {

class ByteReader {
public:
    ByteReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    // Missing bytes read as zero, so every input describes a grid.
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    float f32() {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits = bits << 8 | u8();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    void bytes(void *out, std::size_t n) {
        unsigned char *o = static_cast<unsigned char *>(out);
        for (std::size_t i = 0; i < n; ++i) o[i] = u8();
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct GridShape {
    int nr, nc, nl, bytes_per_point;
    std::size_t points() const { return std::size_t(nr) * std::size_t(nc) * std::size_t(nl); }
};

// Header of a codec input: bytes per point, rows, columns, levels (up to MAXLEVELS).
inline GridShape read_shape(ByteReader &in) {
    static const int choices[3] = {1, 2, 4};
    GridShape s;
    s.bytes_per_point = choices[in.u8() % 3];
    s.nr = in.u8() % 9;
    s.nc = in.u8() % 9;
    s.nl = in.u8() % (MAXLEVELS + 1);
    return s;
}

template <class T>
T *exact_array(std::size_t n) {
    void *p = std::malloc(n == 0 ? 1 : n * sizeof(T));
    if (p == nullptr) fail("codec buffer");
    return static_cast<T *>(p);
}

inline bool same_float(float a, float b) {
    if (a != a && b != b) return true;
    return std::memcmp(&a, &b, 4) == 0;
}

}  // namespace atmora_fuzz
