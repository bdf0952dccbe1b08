// Date, time and vertical conversions, checked against an independent
// calendar and the documented values.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qgd.h"

namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// Day 0 of the day numbering is 31 December 1899.
const sys_days kDayZero = sys_days{year{1899} / month{12} / day{31}};

int day_number(year_month_day ymd) {
    return static_cast<int>((sys_days{ymd} - kDayZero).count());
}

TEST(DateCodes, EveryCodeFrom1950To2049MatchesTheCivilCalendar) {
    int checked = 0;
    for (int y = 1950; y <= 2049; ++y) {
        const int length = year{y}.is_leap() ? 366 : 365;
        const sys_days jan1 = sys_days{year{y} / month{1} / day{1}};
        for (int doy = 1; doy <= length; ++doy) {
            const int code = (y % 100) * 1000 + doy;
            const int expected = static_cast<int>((jan1 + days{doy - 1} - kDayZero).count());
            ASSERT_EQ(qgdYYDDDtoDays(code), expected) << "code " << code;
            ASSERT_EQ(qgdDaysToYYDDD(expected), code) << "day " << expected;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 36525);
}

TEST(DateCodes, EveryDayNumberOfTheSpanRoundTrips) {
    const int first = day_number(year{1950} / month{1} / day{1});
    const int last = day_number(year{2049} / month{12} / day{31});
    for (int n = first; n <= last; ++n) {
        const year_month_day ymd{kDayZero + days{n}};
        const sys_days jan1 = sys_days{ymd.year() / month{1} / day{1}};
        const int doy = static_cast<int>((sys_days{ymd} - jan1).count()) + 1;
        const int code = (static_cast<int>(ymd.year()) % 100) * 1000 + doy;
        ASSERT_EQ(qgdDaysToYYDDD(n), code) << "day " << n;
        ASSERT_EQ(qgdYYDDDtoDays(qgdDaysToYYDDD(n)), n) << "day " << n;
    }
}

TEST(DateCodes, DocumentedValues) {
    struct Case {
        int code;
        int days;
    };
    const Case to_days[] = {
        {50001, 18263}, {99365, 36524},  {0, 36524}, {1, 36525},
        {49365, 54787}, {100001, 36525},  // a year part of 100 counts from 1900 directly
    };
    for (const Case &c : to_days) EXPECT_EQ(qgdYYDDDtoDays(c.code), c.days) << "code " << c.code;

    const Case to_code[] = {
        {49365, 18262},  // 31 December 1949: no round trip outside the span
        {50001, 54788},  // 1 January 2050
        {1, 1},
        {0, 0},
    };
    for (const Case &c : to_code) EXPECT_EQ(qgdDaysToYYDDD(c.days), c.code) << "day " << c.days;
    EXPECT_EQ(qgdYYDDDtoDays(qgdDaysToYYDDD(18262)), 54787);
    EXPECT_EQ(qgdYYDDDtoDays(qgdDaysToYYDDD(54788)), 18263);
}

TEST(DateCodes, LeapDaysAndWeekdays) {
    // Day 366 exists in 2000 and 1952 but not in 1900's arithmetic.
    EXPECT_EQ(qgdYYDDDtoDays(366), day_number(year{2000} / month{12} / day{31}));
    EXPECT_EQ(qgdYYDDDtoDays(52366), day_number(year{1952} / month{12} / day{31}));
    // Day number modulo 7 gives the weekday with 0 for Sunday.
    const int n = qgdYYDDDtoDays(24001);  // 1 January 2024
    EXPECT_EQ(static_cast<unsigned>(n % 7),
              std::chrono::weekday{sys_days{year{2024} / month{1} / day{1}}}.c_encoding());
}

TEST(DateCodes, ExtremeArgumentsDoNotOverflow) {
    // Codes from bad files reach these; they must return without trapping
    // under the undefined-behaviour sanitizer.
    const int extremes[] = {INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, -1};
    for (int x : extremes) {
        (void)qgdYYDDDtoDays(x);
        (void)qgdDaysToYYDDD(x);
        (void)qgdHHMMSStoSeconds(x);
        (void)qgdSecondsToHHMMSS(x);
    }
    // Within the range where the int arithmetic is exact the results agree.
    EXPECT_EQ(qgdSecondsToHHMMSS(3600 * 200000), 2000000000);
}

TEST(TimeCodes, DocumentedValues) {
    EXPECT_EQ(qgdHHMMSStoSeconds(123456), 45296);
    EXPECT_EQ(qgdSecondsToHHMMSS(45296), 123456);
    EXPECT_EQ(qgdHHMMSStoSeconds(999), 639);  // 99 seconds are accepted
    EXPECT_EQ(qgdSecondsToHHMMSS(90000), 250000);
    EXPECT_EQ(qgdSecondsToHHMMSS(86399), 235959);
    EXPECT_EQ(qgdHHMMSStoSeconds(0), 0);
    // Truncation toward zero: the remainders take the dividend's sign.
    EXPECT_EQ(qgdHHMMSStoSeconds(-10203), -3723);
    EXPECT_EQ(qgdSecondsToHHMMSS(-3723), -10203);
}

TEST(TimeCodes, EverySecondOfTheDayRoundTrips) {
    for (int s = 0; s < 86400; ++s) {
        const std::chrono::hh_mm_ss<std::chrono::seconds> t{std::chrono::seconds{s}};
        const int code = static_cast<int>(t.hours().count() * 10000 + t.minutes().count() * 100 +
                                          t.seconds().count());
        ASSERT_EQ(qgdSecondsToHHMMSS(s), code);
        ASSERT_EQ(qgdHHMMSStoSeconds(code), s);
    }
}

std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(Vertical, SurfaceValuesAreExact) {
    EXPECT_EQ(pressure_to_height(1012.5f), 0.0f);
    EXPECT_EQ(height_to_pressure(0.0f), 1012.5f);
}

TEST(Vertical, ScaleHeightPrecisions) {
    // 500 mb tells the precisions apart: with the double -7.2 the height
    // would be one float step higher, and the float -7.2 on the way back
    // would give exactly 500.
    EXPECT_EQ(pressure_to_height(500.0f), 5.0801015f);
    EXPECT_NE(pressure_to_height(500.0f), static_cast<float>(-7.2 * std::log(500.0 / 1012.5)));
    EXPECT_EQ(height_to_pressure(pressure_to_height(500.0f)), 500.00003f);
}

TEST(Vertical, SweepAgainstTheStatedPrecisions) {
    const double c = static_cast<double>(-7.2f);
    for (float p = 1.0f; p <= 1100.0f; p += 0.75f) {
        const float h = static_cast<float>(c * std::log(static_cast<double>(p) / 1012.5));
        ASSERT_EQ(bits(pressure_to_height(p)), bits(h)) << p;
        const float back = static_cast<float>(std::exp(static_cast<double>(h) / -7.2) * 1012.5);
        ASSERT_EQ(bits(height_to_pressure(h)), bits(back)) << h;
        // A round trip returns the pressure to within float rounding.
        ASSERT_NEAR(back, p, p * 2e-6f) << p;
    }
}

TEST(Vertical, DegeneratePressures) {
    EXPECT_TRUE(std::isinf(pressure_to_height(0.0f)));
    EXPECT_GT(pressure_to_height(0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(pressure_to_height(-1.0f)));
}

// Which codes name an instant, and which instant: the year part read as
// qgdYYDDDtoDays reads it, the day part a day of that year, the clock a time of day.
struct InstantCase {
    int yyddd, hhmmss;
    const char *iso;  // nullptr: no instant
};

const InstantCase kInstants[] = {
    {50001, 0, "1950-01-01T00:00:00"},
    {24060, 123456, "2024-02-29T12:34:56"},
    {24366, 235959, "2024-12-31T23:59:59"},
    {99365, 60000, "1999-12-31T06:00:00"},
    {1, 0, "2000-01-01T00:00:00"},
    {100001, 0, "2000-01-01T00:00:00"},   // a year part of 100 counts from 1900
    {150001, 0, "2050-01-01T00:00:00"},
    {196366, 120000, "2096-12-31T12:00:00"},
    {199365, 0, "2099-12-31T00:00:00"},
    {24000, 0, nullptr},                  // day 0
    {23366, 0, nullptr},                  // day 366 of a common year
    {0, 0, nullptr},
    {-1, 0, nullptr},
    {-24001, 0, nullptr},
    {24001, 240000, nullptr},             // hour 24
    {24001, 6000, nullptr},               // minute 60
    {24001, 60, nullptr},                 // second 60
    {24001, -1, nullptr},
    {200001, 0, nullptr},                 // 2100, which the code's leap rule miscounts
    {8099001, 0, nullptr},
};

TEST(Instants, EachCodeHasItsVerdictAndText) {
    for (const InstantCase &c : kInstants) {
        SCOPED_TRACE(testing::Message() << c.yyddd << " " << c.hhmmss);
        char text[20];
        int civil[6] = {-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(qgdCodesNameInstant(c.yyddd, c.hhmmss), c.iso ? 1 : 0);
        EXPECT_EQ(qgdCodesToCivil(c.yyddd, c.hhmmss, civil), c.iso ? 1 : 0);
        EXPECT_EQ(qgdCodesToISO(c.yyddd, c.hhmmss, text, sizeof text), c.iso ? 1 : 0);
        EXPECT_STREQ(text, c.iso ? c.iso : "");
        if (!c.iso) {
            EXPECT_EQ(civil[0], -1) << "civil fields are left alone";
            continue;
        }
        // The instant is the day number's: the civil date counts to it again.
        int days = 0;
        ASSERT_EQ(qgdCivilToDays(civil[0], civil[1], civil[2], &days), 1);
        EXPECT_EQ(days, qgdYYDDDtoDays(c.yyddd));
        EXPECT_EQ(civil[3] * 10000 + civil[4] * 100 + civil[5], c.hhmmss);
    }
    char small[19];
    EXPECT_EQ(qgdCodesToISO(24001, 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST(Instants, EveryDayOfEveryYearPartMatchesTheCivilCalendar) {
    for (int part = 0; part <= 200; ++part) {
        const int y = part < 50 ? 2000 + part : 1900 + part;
        const int length = year{y}.is_leap() ? 366 : 365;
        for (int doy = 0; doy <= 367; ++doy) {
            const int code = part * 1000 + doy;
            int civil[6];
            const bool named = qgdCodesToCivil(code, 0, civil) == 1;
            ASSERT_EQ(named, part < 200 && doy >= 1 && doy <= length) << code;
            if (!named) continue;
            const year_month_day ymd{sys_days{year{y} / month{1} / day{1}} + days{doy - 1}};
            ASSERT_EQ(civil[0], y) << code;
            ASSERT_EQ(civil[1], static_cast<int>(static_cast<unsigned>(ymd.month()))) << code;
            ASSERT_EQ(civil[2], static_cast<int>(static_cast<unsigned>(ymd.day()))) << code;
            ASSERT_EQ(day_number(ymd), qgdYYDDDtoDays(code)) << code;
        }
    }
}

// The code of each day: two-digit year parts from 1950 to 2049, year parts
// of 100 or more from 2050 to 2099 when wide; none for the days around them.
TEST(DayCodes, EveryDayHasTheCodeOfItsYearsRule) {
    for (int wide : {0, 1}) {
        SCOPED_TRACE(wide);
        int first = 0, last = 0;
        qgdCodeYears(wide, &first, &last);
        EXPECT_EQ(first, 1950);
        EXPECT_EQ(last, wide ? 2099 : 2049);
        const int from = day_number(year{1940} / month{1} / day{1});
        const int to = day_number(year{2110} / month{12} / day{31});
        for (int n = from; n <= to; ++n) {
            const year_month_day ymd{kDayZero + days{n}};
            const int y = static_cast<int>(ymd.year());
            const sys_days jan1 = sys_days{ymd.year() / month{1} / day{1}};
            const int doy = static_cast<int>((sys_days{ymd} - jan1).count()) + 1;
            const int part = y <= 2049 ? y % 100 : y - 1900;
            const int expected = y >= first && y <= last ? part * 1000 + doy : 0;
            ASSERT_EQ(qgdDayCode(n, wide), expected) << "day " << n;
            if (expected != 0) {
                ASSERT_EQ(qgdYYDDDtoDays(expected), n) << "day " << n;
            }
        }
        for (int n : {INT32_MIN, -1, 0, 1, INT32_MAX}) EXPECT_EQ(qgdDayCode(n, wide), 0) << n;
    }
    int last = 0;
    qgdCodeYears(1, nullptr, &last);
    EXPECT_EQ(last, 2099);
    qgdCodeYears(0, nullptr, nullptr);
}

TEST(Instants, CivilDatesThatDoNotExistHaveNoDayNumber) {
    int days = 7;
    EXPECT_EQ(qgdCivilToDays(1900, 1, 1, &days), 1);
    EXPECT_EQ(days, 1);
    EXPECT_EQ(qgdCivilToDays(1899, 12, 31, &days), 1);
    EXPECT_EQ(days, 0);
    EXPECT_EQ(qgdCivilToDays(1, 1, 1, &days), 1);
    EXPECT_EQ(days, day_number(year{1} / month{1} / day{1}));
    days = 7;
    for (const int *d : {(const int[]){2023, 2, 29}, (const int[]){2024, 2, 30},
                         (const int[]){1900, 2, 29}, (const int[]){2024, 13, 1},
                         (const int[]){2024, 0, 1}, (const int[]){2024, 4, 31},
                         (const int[]){2024, 1, 0}}) {
        EXPECT_EQ(qgdCivilToDays(d[0], d[1], d[2], &days), 0) << d[0] << "-" << d[1] << "-" << d[2];
        EXPECT_EQ(days, 7);
    }
}

}  // namespace
