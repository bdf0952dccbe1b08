// Every big-endian load and store of the library, in unsigned arithmetic
// only: a signed shift of a byte into the top bit would be undefined.
#pragma once

#include <cstdint>
#include <cstring>

namespace atmora {

inline std::uint32_t load_be32(const unsigned char *b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

inline void store_be32(unsigned char *b, std::uint32_t x) {
    b[0] = static_cast<unsigned char>(x >> 24);
    b[1] = static_cast<unsigned char>(x >> 16);
    b[2] = static_cast<unsigned char>(x >> 8);
    b[3] = static_cast<unsigned char>(x);
}

inline float load_be_float(const unsigned char *b) {
    const std::uint32_t bits = load_be32(b);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void store_be_float(unsigned char *b, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    store_be32(b, bits);
}

// The compiler turns these into byte-swap instructions.
constexpr std::uint32_t swap32(std::uint32_t w) {
    return w << 24 | (w << 8 & 0x00FF0000u) | (w >> 8 & 0x0000FF00u) | w >> 24;
}

constexpr std::uint16_t swap16(std::uint16_t h) {
    return static_cast<std::uint16_t>(h << 8 | h >> 8);
}

}  // namespace atmora
