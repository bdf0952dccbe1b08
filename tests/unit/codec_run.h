// Calls the library's codec on std::vector buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "qgd.h"

namespace codec_run {

struct Compressed {
    std::vector<float> ga, gb;
    std::vector<std::uint8_t> raw;  // compdata as the library wrote it
    float minval = 0, maxval = 0;
    int mode = 1;

    // Element p of compdata as an unsigned number (float bits in mode 4).
    std::uint32_t code(std::size_t p) const {
        if (mode == 1) return raw[p];
        if (mode == 2) {
            std::uint16_t c;
            std::memcpy(&c, &raw[2 * p], 2);
            return c;
        }
        std::uint32_t c;
        std::memcpy(&c, &raw[4 * p], 4);
        return c;
    }
    std::vector<std::uint32_t> codes() const {
        std::vector<std::uint32_t> out;
        for (std::size_t p = 0; p < raw.size() / mode; ++p) out.push_back(code(p));
        return out;
    }
};

inline Compressed compress(int nr, int nc, int nl, int mode, const std::vector<float> &data) {
    Compressed out;
    out.mode = mode;
    // Poisoned outputs, so a value that is never written shows.
    out.ga.assign(nl, -7.0f);
    out.gb.assign(nl, -7.0f);
    out.raw.assign(data.size() * mode, 0xA5);
    out.minval = out.maxval = -7.0f;
    qgdCompressGrid(nr, nc, nl, mode, data.data(), out.raw.data(), out.ga.data(), out.gb.data(),
                    &out.minval, &out.maxval);
    return out;
}

// Packs codes of the mode into a host-order buffer.
inline std::vector<std::uint8_t> pack(int mode, const std::vector<std::uint32_t> &codes) {
    std::vector<std::uint8_t> raw(codes.size() * mode);
    for (std::size_t p = 0; p < codes.size(); ++p) {
        if (mode == 1) {
            raw[p] = static_cast<std::uint8_t>(codes[p]);
        } else if (mode == 2) {
            std::uint16_t c = static_cast<std::uint16_t>(codes[p]);
            std::memcpy(&raw[2 * p], &c, 2);
        } else {
            std::memcpy(&raw[4 * p], &codes[p], 4);
        }
    }
    return raw;
}

inline std::vector<float> decompress(int nr, int nc, int nl, int mode,
                                     const std::vector<std::uint8_t> &raw,
                                     const std::vector<float> &ga, const std::vector<float> &gb) {
    std::vector<float> out(std::size_t(nr) * nc * nl, -7.0f);
    qgdDecompressGrid(nr, nc, nl, mode, raw.data(), ga.data(), gb.data(), out.data());
    return out;
}

}  // namespace codec_run
