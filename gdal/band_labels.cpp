#include "band_labels.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace atmora_gdal {

namespace {

// A name or unit as text: a damaged file's bytes outside printable ASCII
// show as '?', so metadata stays valid text.
std::string field_text(const char *field, std::size_t width) {
    std::string s(field, strnlen(field, width));
    for (char &c : s)
        if (c < 0x20 || c > 0x7e) c = '?';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string number(double x, const char *format = "%.10g") {
    char buf[48];
    std::snprintf(buf, sizeof buf, format, x);
    return buf;
}

// Day number 1 is 1 January 1900; the civil date by the proleptic Gregorian
// calendar (days counted from 1 March of year 0). Seconds past a day's end
// carry into the next. Empty when the codes make no date of years 1..9999.
std::string iso_time(const qgdstruct &r, int time) {
    const long long seconds = qgdHHMMSStoSeconds(r.TimeStamp[time]);
    const long long day_number = qgdYYDDDtoDays(r.DateStamp[time]);
    if (seconds < 0 || seconds > 400LL * 86400 || day_number < -693000 || day_number > 2900000)
        return {};
    const long long z = day_number - 1 + 693901 + seconds / 86400;
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const long long s = seconds % 86400;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", year, month, day,
                  s / 3600, s / 60 % 60, s % 60);
    return buf;
}

}  // namespace

std::string variable_name(const qgdstruct &r, int var) {
    return field_text(r.VarName[var], sizeof r.VarName[var]);
}

std::string variable_units(const qgdstruct &r, int var) {
    return field_text(r.Units[var], sizeof r.Units[var]);
}

BandLabel label_band(const qgdstruct &r, int time, int var, int level) {
    BandLabel b;
    const std::string name = variable_name(r, var);
    const std::string when = iso_time(r, time);
    const int k = r.LowLev[var] + level;  // level of the vertical coordinate
    b.items = {{"VARIABLE", name},
               {"UNITS", variable_units(r, var)},
               {"STEP", std::to_string(time + 1)},
               {"LEVEL", std::to_string(level + 1)}};
    if (!when.empty()) b.items.push_back({"VALID_TIME", when});
    std::string where;
    switch (r.VerticalSystem) {
        case 0:
            where = number(r.VertArgs[0] + k * static_cast<double>(r.VertArgs[1]));
            b.items.push_back({"LEVEL_VALUE", where});
            break;
        case 1:
            where = number(r.VertArgs[0] + k * static_cast<double>(r.VertArgs[1]));
            b.items.push_back({"HEIGHT", where});
            b.items.push_back({"HEIGHT_UNITS", "km"});
            where += " km";
            break;
        case 2:
            where = number(r.VertArgs[k]);
            b.items.push_back({"HEIGHT", where});
            b.items.push_back({"HEIGHT_UNITS", "km"});
            where += " km";
            break;
        case 3:
            where = number(std::round(height_to_pressure(r.VertArgs[k]) * 1000.0) / 1000.0);
            b.items.push_back({"PRESSURE", where});
            b.items.push_back({"PRESSURE_UNITS", "hPa"});
            where += " hPa";
            break;
        default:
            where = "level " + std::to_string(level + 1);
            break;
    }
    b.description = name + " " + where + (when.empty() ? "" : " " + when);
    return b;
}

}  // namespace atmora_gdal
