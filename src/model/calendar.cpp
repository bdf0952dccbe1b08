// Date codes (YYDDD) and day numbers, time codes (HHMMSS) and seconds.
//
// Codes come from files, so arithmetic that could overflow an int is done
// in 64 bits and narrowed at the end: the same results over every sensible
// value, and no undefined behaviour for the rest.
#include <cstdint>
#include <cstdio>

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

// ---- Which codes name an instant, and that instant's civil date ---------------

namespace {

bool leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int month_length(std::int64_t year, int month) {
    return kMonthDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
}

// The year and day of the year a date code names, by the rule of
// qgdYYDDDtoDays; false when the day part is no day of that year. That rule
// counts every fourth year leap, so it names the calendar's days up to kLastCodeYear only.
bool code_day(int yyddd, std::int64_t &year, int &ddd) {
    std::int64_t iy = yyddd / 1000;
    const std::int64_t iday = yyddd - 1000 * iy;
    if (iy < atmora::kFirstCodeYear - 1900) iy += 100;
    year = 1900 + iy;
    if (iday < 1 || year > atmora::kLastCodeYear || iday > (leap_year(year) ? 366 : 365)) return false;
    ddd = static_cast<int>(iday);
    return true;
}

bool clock_ok(int hhmmss) {
    return hhmmss >= 0 && hhmmss / 10000 < 24 && (hhmmss / 100) % 100 < 60 && hhmmss % 100 < 60;
}

}  // namespace

extern "C" {

ATMORA_API int qgdCodesNameInstant(int yyddd, int hhmmss) {
    std::int64_t year;
    int ddd;
    return code_day(yyddd, year, ddd) && clock_ok(hhmmss) ? 1 : 0;
}

ATMORA_API int qgdCodesToCivil(int yyddd, int hhmmss, int *civil) {
    std::int64_t year;
    int day;
    if (!civil || !code_day(yyddd, year, day) || !clock_ok(hhmmss)) return 0;
    int month = 1;
    for (; month < 12 && day > month_length(year, month); ++month) day -= month_length(year, month);
    civil[0] = static_cast<int>(year);
    civil[1] = month;
    civil[2] = day;
    civil[3] = hhmmss / 10000;
    civil[4] = (hhmmss / 100) % 100;
    civil[5] = hhmmss % 100;
    return 1;
}

ATMORA_API int qgdCodesToISO(int yyddd, int hhmmss, char *text, int size) {
    int c[6];
    if (text && size > 0) text[0] = '\0';
    if (!text || size < 20 || !qgdCodesToCivil(yyddd, hhmmss, c)) return 0;
    // Every field is held to its width above, so the text is 19 characters.
    std::snprintf(text, static_cast<std::size_t>(size), "%04d-%02d-%02dT%02d:%02d:%02d", c[0],
                  c[1], c[2], c[3], c[4], c[5]);
    return 1;
}

ATMORA_API int qgdCivilToDays(int year, int month, int day, int *days) {
    if (!days || month < 1 || month > 12 || day < 1 || day > month_length(year, month)) return 0;
    // Days from 1 March of year 0, so that a leap day ends its year.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1 January 1900 is day 693901 of this count and day 1 of the result.
    const std::int64_t n = era * 146097 + doe - 693900;
    if (n < INT32_MIN || n > INT32_MAX) return 0;
    *days = static_cast<int>(n);
    return 1;
}

ATMORA_API void qgdCodeYears(int wide, int *first, int *last) {
    if (first) *first = atmora::kFirstCodeYear;
    if (last) *last = wide ? atmora::kLastCodeYear : atmora::kLastTwoDigitYear;
}

ATMORA_API int qgdDayCode(int days, int wide) {
    int first = 0, last = 0, from = 0, to = 0;
    qgdCodeYears(wide, &first, &last);
    qgdCivilToDays(first, 1, 1, &from);
    qgdCivilToDays(last, 12, 31, &to);
    if (days < from || days > to) return 0;
    // Past the two-digit years the code would wrap to the first century's
    // years, so its year part counts from 1900 instead.
    const int yyddd = qgdDaysToYYDDD(days);
    return qgdYYDDDtoDays(yyddd) == days ? yyddd : yyddd + 100000;
}

}  // extern "C"
