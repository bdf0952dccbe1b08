// CF time coordinates to the record's date and time codes.
#include <fmt/format.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

#include "cf_read.h"

namespace atmora_cf {

namespace {

// Turns a time coordinate, or one date given as text, into the record's DateStamp and TimeStamp
// entries, passing through seconds since 1900-01-01 00:00:00. A coordinate counts either units
// from a reference date or absolute days written as YYYYMMDD, and read_times picks the path by the
// units text. Both entry points end in set_step, which rounds to whole seconds, checks the range
// and must be called in step order, because each step is compared with the one before. A unit of 0
// seconds stands for an unknown unit while parsing, and later for the absolute form.
double unit_seconds(const std::string &unit) {
    static const struct {
        const char *name;
        double seconds;
    } units[] = {{"seconds", 1},  {"second", 1},  {"secs", 1},  {"sec", 1},  {"s", 1},
                 {"minutes", 60}, {"minute", 60}, {"mins", 60}, {"min", 60}, {"hours", 3600},
                 {"hour", 3600},  {"hrs", 3600},  {"hr", 3600}, {"h", 3600}, {"days", 86400},
                 {"day", 86400},  {"d", 86400}};
    for (const auto &u : units)
        if (unit == u.name) return u.seconds;
    return 0;
}

// Seconds from 1900-01-01 00:00:00 to a day of the standard calendar, or
// false when the day does not exist (February 30).
bool day_seconds(int y, int mo, int d, double &seconds) {
    int day = 0;
    if (!qgdCivilToDays(y, mo, d, &day)) return false;
    // Day number 1 is 1900-01-01, so that day starts at 0 seconds; set_step adds the 1 back.
    seconds = (day - 1) * 86400.0;
    return true;
}

// "<YYYY-MM-DD>[( |T)hh:mm[:ss[.f]]]" at `text`: the instant in seconds since
// 1900-01-01 00:00:00 and where the text after it begins; false when it is no date.
bool parse_instant(const char *text, double &seconds, const char *&rest, bool &real_day) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, n = 0;
    double s = 0;
    // Turns false only for a date in range that the calendar lacks, so callers can tell February
    // 30 from text that is no date.
    real_day = true;
    if (std::sscanf(text, "%d-%d-%d%n", &y, &mo, &d, &n) < 3 || mo < 1 || mo > 12 || d < 1 ||
        d > 31)
        return false;
    if (!day_seconds(y, mo, d, seconds)) {
        real_day = false;
        return false;
    }
    rest = text + n;
    if (*rest == 'T' || *rest == ' ') {
        int m = 0;
        // When no hh:mm follows, rest stays on the separator: parse_units goes on to look for a
        // zone there, and read_date refuses the text.
        if (std::sscanf(rest + 1, "%d:%d%n", &h, &mi, &m) == 2) {
            rest += 1 + m;
            if (*rest == ':' && std::sscanf(rest + 1, "%lf%n", &s, &m) == 1) rest += 1 + m;
        }
    }
    seconds += h * 3600.0 + mi * 60.0 + s;
    return true;
}

// "<unit> since <date>[Z| UTC| +00:00]" as the unit's seconds and the
// reference's seconds since 1900-01-01 00:00:00.
void parse_units(const std::string &text, double &unit, double &reference) {
    const std::string::size_type since = text.find(kSince);
    // The unit keeps its case, so it must match the lower-case table exactly; a 0 stops the date
    // from being parsed at all.
    unit = since == std::string::npos ? 0 : unit_seconds(text.substr(0, since));
    const char *date = since == std::string::npos ? "" : text.c_str() + since + sizeof kSince - 1;
    while (*date == ' ') ++date;
    const char *rest = date;
    bool real_day = true;
    const bool ok = unit != 0 && parse_instant(date, reference, rest, real_day);
    if (!ok && !real_day)
        throw CfError(fmt::format("time units \"{}\" name a day that does not exist", text));
    if (!ok) throw CfError(fmt::format("time units \"{}\" are not \"<unit> since <date>\"", text));
    while (*rest == ' ') ++rest;
    const std::string zone = rest;
    // Another offset, such as +01:00, would shift every step, so only spellings of zero pass.
    if (!zone.empty() && zone != "Z" && zone != "UTC" && zone != "GMT" && zone != "+00:00" &&
        zone != "+0000" && zone != "0" && zone != "00:00" && zone != "+0" && zone != "+00")
        throw CfError(fmt::format("time units \"{}\": only UTC is understood", text));
}

// cdo's absolute time axis: the day as a number YYYYMMDD, its fraction after the point.
bool absolute_days(const std::string &units) {
    return units.rfind("day as %y%m%d", 0) == 0 || units.rfind("days as %y%m%d", 0) == 0;
}

double absolute_seconds(double value, const std::string &units) {
    const double day = std::floor(value);
    // A NaN or infinity must not reach the cast to an integer; -1 fails the range test below.
    const long long ymd = std::isfinite(day) ? static_cast<long long>(day) : -1;
    double seconds = 0;
    // 20240115.5 splits into 2024, 1 and 15, and its 0.5 adds 43200 seconds.
    if (ymd < 0 || ymd > 99991231 ||
        !day_seconds(static_cast<int>(ymd / 10000), static_cast<int>(ymd / 100 % 100),
                     static_cast<int>(ymd % 100), seconds))
        throw CfError(fmt::format("time {} {} is no date", value, units));
    return seconds + (value - day) * 86400.0;
}

// Step i at `at` seconds since 1900-01-01, later than the step before.
void set_step(qgdstruct &v, std::size_t i, double at, long long &previous,
              const std::string &what) {
    const long long seconds = std::isfinite(at) ? std::llround(at) : -1;
    // Day numbers start at 1, so 86400 seconds is day 2; 0 marks a time before 1900, not finite or
    // too large for an int.
    const long long days = seconds >= 0 && seconds / 86400 < INT_MAX ? seconds / 86400 + 1 : 0;
    // Two-digit year parts, as every writer of the format spells dates.
    const int code = days == 0 ? 0 : qgdDayCode(static_cast<int>(days), 0);
    if (code == 0) {
        int first = 0, last = 0;
        qgdCodeYears(0, &first, &last);
        throw CfError(fmt::format("{} lies outside {}-{}, the years the format can hold", what,
                                  first, last));
    }
    // Compared after rounding, so two steps that round to the same second are refused. Step 0 has
    // nothing before it.
    if (i > 0 && seconds <= previous)
        throw CfError(fmt::format("Timestamp for step {} must be later than step {}", i, i - 1));
    previous = seconds;
    v.DateStamp[i] = code;
    v.TimeStamp[i] = qgdSecondsToHHMMSS(static_cast<int>(seconds % 86400));
}

}  // namespace

void read_times(const AxisIn &time, qgdstruct &v) {
    const std::size_t n = time.values.size();
    if (n > MAXTIMES)
        throw CfError(fmt::format("Too many timesteps: {}  (Maximum is {})", n, MAXTIMES));
    const std::string calendar = text_attr(time.attrs, "calendar");
    if (!calendar.empty() && calendar != "standard" && calendar != "gregorian" &&
        calendar != "proleptic_gregorian")
        throw CfError(fmt::format("time calendar {} is not the standard calendar", calendar));
    double unit = 0, reference = 0;
    std::string units;
    if (n > 0) {
        if (!time.attrs.contains("units") || !time.attrs.at("units").is_string())
            throw CfError(fmt::format("time coordinate {} has no units", time.name));
        units = time.attrs.at("units").get<std::string>();
        // An absolute axis leaves unit at 0, which the loop below takes as its sign; parse_units
        // throws rather than return 0.
        if (!absolute_days(text_attr(time.attrs, "units")))
            parse_units(units, unit, reference);
    }
    v.NumTimes = static_cast<int>(n);
    long long previous = 0;
    for (std::size_t i = 0; i < n; ++i)
        set_step(v, i,
                 unit != 0 ? reference + time.values[i] * unit
                           : absolute_seconds(time.values[i], units),
                 previous, fmt::format("time {} {}", time.values[i], units));
}

void read_date(const std::string &date, qgdstruct &v) {
    double at = 0;
    const char *rest = date.c_str();
    bool real_day = true;
    // The whole text must be used up, so even a trailing Z is refused here.
    if (!parse_instant(date.c_str(), at, rest, real_day) || *rest != '\0')
        throw CfError(fmt::format(
            "the date \"{}\" given for fields without a time axis is not "
            "YYYY-MM-DD[THH:MM]{}",
            date, real_day ? "" : " of a day that exists"));
    v.NumTimes = 1;
    long long previous = 0;
    set_step(v, 0, at, previous, fmt::format("date {}", date));
}

}  // namespace atmora_cf
