// Whole-grid scans of atmora convert.
#include "grid_scan.h"

#include <cmath>
#include <cstring>

#include "qgd.h"

namespace atmora_cli {

// Level by level, so that the inner loop has no bookkeeping and vectorises.
void compare(int t, int v, int levels, std::int64_t plane, const float *a, const float *b,
             Difference &d) {
    for (int l = 0; l < levels; ++l) {
        const float *x = a + plane * l, *y = b + plane * l;
        double most = 0;
        long long changed = 0;
        for (std::int64_t p = 0; p < plane; ++p) {
            // NaN fails both comparisons and so counts as missing.
            const bool mx = !(x[p] < MISSING), my = !(y[p] < MISSING);
            changed += mx != my;
            const double diff =
                mx || my ? 0.0 : std::fabs(static_cast<double>(x[p]) - static_cast<double>(y[p]));
            most = diff > most ? diff : most;
        }
        d.missing_changed += changed;
        if (most > d.largest || d.time < 0) {
            d.largest = most;
            d.time = t;
            d.var = v;
            d.level = l;
        }
    }
}

// Enough to tell the bytes read back from the bytes written. Four lanes, so
// that the multiplications do not wait on each other.
std::uint64_t hash_bytes(const void *p, std::size_t n, std::uint64_t h) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    std::uint64_t lane[4] = {h, h ^ 1, h ^ 2, h ^ 3};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, b + i + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * 0x100000001b3ull;
            lane[k] ^= lane[k] >> 29;
        }
    h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
    for (; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}

namespace {

// Adding 1 wraps the missing code to 0: two plain reductions, which vectorise.
template <class Code>
bool extreme_codes(const Code *c, std::int64_t n, Code &lo, Code &hi) {
    Code a = static_cast<Code>(-1), z = 0;
    for (std::int64_t p = 0; p < n; ++p) {
        const Code x = c[p];
        a = x < a ? x : a;
        const Code up = static_cast<Code>(x + 1);
        z = up > z ? up : z;
    }
    lo = a;
    hi = static_cast<Code>(z - 1);
    return z != 0;
}


}  // namespace

bool code_range(const std::uint8_t *c, std::int64_t n, std::uint8_t &lo, std::uint8_t &hi) {
    return extreme_codes(c, n, lo, hi);
}

bool code_range(const std::uint16_t *c, std::int64_t n, std::uint16_t &lo, std::uint16_t &hi) {
    return extreme_codes(c, n, lo, hi);
}

}  // namespace atmora_cli
