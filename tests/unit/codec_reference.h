// A plain transcription of the grid codec's rules, one step at a time, that
// the library's tuned loops are held against bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace codec_ref {

// Compresses and decompresses a multi-level float grid with plain scalar loops, giving the results
// the library has to match. Compression scans every level for its extremes first, because the
// single step comes from the widest level; offsets per level and then the codes follow from it.
// Decompression takes codes widened to unsigned ints, with the scales and offsets they were made
// with. Results are compared as bit patterns, so 0 and -0 differ and a NaN can equal itself.
inline std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

inline std::vector<std::uint32_t> bits(const std::vector<float> &v) {
    std::vector<std::uint32_t> out;
    for (float f : v) out.push_back(bits(f));
    return out;
}

// The float nearest 1e30 lies slightly above it, so a stored 1e30f counts as missing, as does
// +infinity. NaN compares false here and needs its own check.
inline bool is_missing(float v) {
    return static_cast<double>(v) >= 1.0e30;
}

struct Compressed {
    std::vector<float> ga, gb;
    std::vector<bool> gb_free;  // levels without values: any finite gb will do
    std::vector<std::uint8_t> codes8;
    std::vector<std::uint16_t> codes16;
    std::vector<float> codes32;
    float minval = 0, maxval = 0;
    bool constant = false;  // no level has a spread
};

// Modes 1 and 2 with codes past the top held at the top valid code, below 0
// (or a NaN product) at 0, and NaN values stored as missing.
inline Compressed compress(int nr, int nc, int nl, int mode, const std::vector<float> &data) {
    const std::size_t plane = std::size_t(nr) * nc;
    Compressed out;
    out.ga.assign(nl, 0);
    out.gb.assign(nl, 0);
    out.gb_free.assign(nl, false);
    std::vector<float> lmin(nl), lmax(nl);
    float min = static_cast<float>(1.0e30), max = static_cast<float>(-1.0e30);
    for (int l = 0; l < nl; ++l) {
        lmin[l] = static_cast<float>(1.0e30);
        lmax[l] = static_cast<float>(-1.0e30);
        for (std::size_t i = 0; i < plane; ++i) {
            float v = data[l * plane + i];
            if (!is_missing(v) && v < lmin[l]) lmin[l] = v;
            if (!is_missing(v) && v > lmax[l]) lmax[l] = v;
        }
        if (lmin[l] < min) min = lmin[l];
        if (lmax[l] > max) max = lmax[l];
    }
    float spread_max = 0;
    for (int l = 0; l < nl; ++l) {
        float s = (lmin[l] >= 1.0e30 && lmax[l] <= -1.0e30) ? 0.0f : lmax[l] - lmin[l];
        if (s > spread_max) spread_max = s;
    }
    // Tested before the mode, so a constant grid in mode 4 also carries its value in ga. Levels
    // may hold different constants and still count.
    const bool constant = spread_max == 0;
    out.constant = constant;
    if (constant) {
        for (int l = 0; l < nl; ++l) {
            out.gb[l] = 0;
            // When the whole grid holds one value, a level without values takes it too. Otherwise
            // each level keeps its own minimum, which is still 1e30 where nothing was present.
            out.ga[l] = min == max ? min : lmin[l];
        }
    } else if (mode == 4) {
        for (int l = 0; l < nl; ++l) {
            out.ga[l] = 1.0f;
            out.gb[l] = 0.0f;
        }
    } else {
        float step =
            static_cast<float>(static_cast<double>(spread_max) / (mode == 1 ? 254.0 : 65534.0));
        for (int l = 0; l < nl; ++l) {
            out.ga[l] = step;
            if (lmin[l] >= 1.0e30 && lmax[l] <= -1.0e30) {
                out.gb_free[l] = true;
                continue;
            }
            float diff = lmin[l] - min;
            // A tiny spread can make the step round to 0. The lowest level then computes 0 / 0, a
            // NaN that counts as zero steps; a higher level gets infinity and ends at its own
            // minimum through the finite check below.
            float quot = diff / step;
            // Truncated toward zero but kept in float, so that a level more
            // than 2^31 steps above the minimum still gets a nearby offset.
            float k = std::isnan(quot) ? 0.0f : std::trunc(quot);
            float prod = step * k;
            out.gb[l] = min + prod;
            if (!std::isfinite(out.gb[l])) out.gb[l] = lmin[l];
        }
    }
    out.minval = min;
    out.maxval = max;
    if (mode == 4) {
        out.codes32 = data;
        return out;
    }
    const long top = mode == 1 ? 254 : 65534;
    const long missing = top + 1;
    std::vector<long> codes(plane * nl);
    for (int l = 0; l < nl; ++l) {
        // Lowering the offset by 0.0001 keeps a value that sits on a step from being truncated to
        // the code below: with offset 0 and step 1, 10 gives 10.0001 and code 10.
        float b = static_cast<float>(static_cast<double>(out.gb[l]) - 0.0001);
        float r = out.ga[l] == 0 ? 1.0f : static_cast<float>(1.0 / static_cast<double>(out.ga[l]));
        for (std::size_t i = 0; i < plane; ++i) {
            float v = data[l * plane + i];
            long c;
            if (is_missing(v) || std::isnan(v)) {
                c = missing;
            } else if (constant) {
                // Code 1 decodes to 1 * ga + 0, the constant itself; a level of zeros uses code 0.
                c = out.ga[l] == 0 ? 0 : 1;
            } else {
                float diff = v - b;
                float prod = diff * r;
                // Compared before the cast, since converting a float outside the range of long is
                // undefined. In mode 1 a product of 254.6 needs no hold, as it truncates to 254.
                if (prod >= static_cast<float>(top + 1))
                    c = top;
                else if (!(prod >= 0))
                    c = 0;
                else
                    c = static_cast<long>(prod);
            }
            codes[l * plane + i] = c;
        }
    }
    for (long c : codes) {
        if (mode == 1)
            out.codes8.push_back(static_cast<std::uint8_t>(c));
        else
            out.codes16.push_back(static_cast<std::uint16_t>(c));
    }
    return out;
}

// Tells whether some code from 0 to 254 decodes to about zero, which needs gb at or just above a
// non-positive whole multiple of ga. With a = 0.5 and b = -1, q is -2 and f is 0, so code 2
// decodes to 0 and decompress replaces that by t = 5e-7.
inline bool zero_rule_applies(float a, float b, float *t) {
    *t = static_cast<float>(static_cast<double>(a) * 1.0e-6);
    if (!(static_cast<double>(a) > 1.0e-10)) return false;
    float q = b / a;
    double k = std::floor(static_cast<double>(q));
    float f = q - static_cast<float>(k);
    return -254 <= k && k <= 0 && f < *t;
}

// `codes` holds the codes of the mode as unsigned ints (or float bits in mode 4).
inline std::vector<float> decompress(int nr, int nc, int nl, int mode,
                                     const std::vector<std::uint32_t> &codes,
                                     const std::vector<float> &ga, const std::vector<float> &gb) {
    const std::size_t plane = std::size_t(nr) * nc;
    std::vector<float> out(plane * nl);
    for (int l = 0; l < nl; ++l) {
        float t = 0;
        bool rule = mode == 1 && zero_rule_applies(ga[l], gb[l], &t);
        for (std::size_t i = 0; i < plane; ++i) {
            std::uint32_t c = codes[l * plane + i];
            float v;
            if (mode == 4) {
                std::memcpy(&v, &c, 4);
            } else if (c == (mode == 1 ? 255u : 65535u)) {
                v = static_cast<float>(1.0e35);
            } else {
                float prod = static_cast<float>(c) * ga[l];
                v = prod + gb[l];
                if (rule && std::fabs(static_cast<double>(v)) < static_cast<double>(t)) v = t;
            }
            out[l * plane + i] = v;
        }
    }
    return out;
}

}  // namespace codec_ref
