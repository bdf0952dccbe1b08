// Date codes (YYDDD) and day numbers, time codes (HHMMSS) and seconds.
//
// Codes come from files, so arithmetic that could overflow an int is done
// in 64 bits and narrowed at the end: the same results over every sensible
// value, and no undefined behaviour for the rest.
#include <cstdint>

#include "model/model_internal.h"
#include "qgd.h"

extern "C" {

ATMORA_API int qgdYYDDDtoDays(int yyddd) {
    return atmora::yyddd_to_days(yyddd);
}

ATMORA_API int qgdDaysToYYDDD(int days) {
    std::int64_t iy = (INT64_C(4) * days) / 1461;
    std::int64_t iday = days - (365 * iy + (iy - 1) / 4);
    if (iy > 99) iy -= 100;
    return static_cast<int>(static_cast<std::uint32_t>(1000 * iy + iday));
}

ATMORA_API int qgdHHMMSStoSeconds(int hhmmss) {
    return atmora::hhmmss_to_seconds(hhmmss);
}

ATMORA_API int qgdSecondsToHHMMSS(int seconds) {
    std::int64_t h = seconds / 3600;
    std::int64_t m = (seconds / 60) % 60;
    std::int64_t s = seconds % 60;
    return static_cast<int>(static_cast<std::uint32_t>(10000 * h + 100 * m + s));
}

}  // extern "C"
