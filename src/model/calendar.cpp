// Date codes (YYDDD) and day numbers, time codes (HHMMSS) and seconds.
//
// Codes come from files, so arithmetic that could overflow an int is done
// in 64 bits and narrowed at the end: the same results over every sensible
// value, and no undefined behaviour for the rest.
#include <cstdint>

#include "qgd.h"

extern "C" {

ATMORA_API int qgdYYDDDtoDays(int yyddd) {
    // |iy| <= 2147583, so 365 * iy and the sum stay inside an int.
    int iy = yyddd / 1000;
    int iday = yyddd - 1000 * iy;
    if (iy < 50) iy += 100;
    return 365 * iy + (iy - 1) / 4 + iday;
}

ATMORA_API int qgdDaysToYYDDD(int days) {
    std::int64_t iy = (INT64_C(4) * days) / 1461;
    std::int64_t iday = days - (365 * iy + (iy - 1) / 4);
    if (iy > 99) iy -= 100;
    return static_cast<int>(static_cast<std::uint32_t>(1000 * iy + iday));
}

ATMORA_API int qgdHHMMSStoSeconds(int hhmmss) {
    // |h| <= 214748, so 3600 * h stays inside an int.
    int h = hhmmss / 10000;
    int m = (hhmmss / 100) % 100;
    int s = hhmmss % 100;
    return 3600 * h + 60 * m + s;
}

ATMORA_API int qgdSecondsToHHMMSS(int seconds) {
    std::int64_t h = seconds / 3600;
    std::int64_t m = (seconds / 60) % 60;
    std::int64_t s = seconds % 60;
    return static_cast<int>(static_cast<std::uint32_t>(10000 * h + 100 * m + s));
}

}  // extern "C"
