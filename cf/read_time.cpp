// CF time coordinates to the record's date and time codes.
#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "cf_read.h"

namespace atmora_cf {

namespace {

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

// "<unit> since <YYYY-MM-DD>[( |T)hh:mm[:ss[.f]]][Z| UTC| +00:00]" as the unit's
// seconds and the reference's seconds since 1900-01-01 00:00:00.
void parse_units(const std::string &text, double &unit, double &reference) {
    const std::string::size_type since = text.find(" since ");
    unit = since == std::string::npos ? 0 : unit_seconds(text.substr(0, since));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, n = 0;
    double s = 0;
    const char *date = since == std::string::npos ? "" : text.c_str() + since + 7;
    while (*date == ' ') ++date;
    if (unit == 0 || std::sscanf(date, "%d-%d-%d%n", &y, &mo, &d, &n) < 3 || mo < 1 || mo > 12 ||
        d < 1 || d > 31)
        throw CfError(fmt::format("time units \"{}\" are not \"<unit> since <date>\"", text));
    // A day past its month's end (February 30) is no date.
    int day_number = 0;
    if (!qgdCivilToDays(y, mo, d, &day_number))
        throw CfError(fmt::format("time units \"{}\" name a day that does not exist", text));
    const char *rest = date + n;
    if (*rest == 'T' || *rest == ' ') {
        int m = 0;
        if (std::sscanf(rest + 1, "%d:%d%n", &h, &mi, &m) == 2) {
            rest += 1 + m;
            if (*rest == ':' && std::sscanf(rest + 1, "%lf%n", &s, &m) == 1) rest += 1 + m;
        }
    }
    while (*rest == ' ') ++rest;
    const std::string zone = rest;
    if (!zone.empty() && zone != "Z" && zone != "UTC" && zone != "GMT" && zone != "+00:00" &&
        zone != "+0000" && zone != "0" && zone != "00:00" && zone != "+0" && zone != "+00")
        throw CfError(fmt::format("time units \"{}\": only UTC is understood", text));
    reference = (day_number - 1) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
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
    if (n > 0) {
        if (!time.attrs.contains("units") || !time.attrs.at("units").is_string())
            throw CfError(fmt::format("time coordinate {} has no units", time.name));
        parse_units(time.attrs.at("units").get<std::string>(), unit, reference);
    }
    v.NumTimes = static_cast<int>(n);
    long long previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double at = reference + time.values[i] * unit;
        const long long seconds = std::isfinite(at) ? std::llround(at) : -1;
        const long long days = seconds >= 0 ? seconds / 86400 + 1 : 0;
        // 1 January 1950 is day 18263 and 31 December 2049 day 54787.
        if (days < 18263 || days > 54787)
            // Named by its value, which the tool and Python count alike.
            throw CfError(
                fmt::format("time {} {} lies outside 1950-2049, the years the format can hold",
                            time.values[i], time.attrs.at("units").get<std::string>()));
        if (i > 0 && seconds <= previous)
            throw CfError(
                fmt::format("Timestamp for step {} must be later than step {}", i, i - 1));
        previous = seconds;
        v.DateStamp[i] = qgdDaysToYYDDD(static_cast<int>(days));
        v.TimeStamp[i] = qgdSecondsToHHMMSS(static_cast<int>(seconds % 86400));
    }
}

}  // namespace atmora_cf
