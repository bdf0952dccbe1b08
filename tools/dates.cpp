// The tool's one place for dates: step codes as ISO text and back, and the
// instants that --time and edit compare and shift.
#include <climits>
#include <cstdlib>
#include <string>

#include "cli.h"

namespace atmora_cli {

namespace {

// Days in a month of the civil calendar, from the library's day numbers.
int month_length(int year, int month) {
    int first = 0, next = 0;
    qgdCivilToDays(year, month, 1, &first);
    // December rolls over to January of the next year. For February 2024 the two first days lie 29
    // apart.
    qgdCivilToDays(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1, &next);
    return next - first;
}

// Exactly `n` digits at `at`, or -1.
int digits(const std::string &s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        // Signs and spaces are refused too, so a result of 0 or more means that digits alone stood
        // there.
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

}  // namespace

std::string time_text(int hhmmss) {
    // The code packs decimal pairs: 63000 splits into 6, 30 and 0 and gives "6:30:00".
    return format("%d:%02d:%02d", hhmmss / 10000, (hhmmss / 100) % 100, hhmmss % 100);
}

std::string iso_datetime(int yyddd, int hhmmss) {
    int c[6];
    if (!qgdCodesToCivil(yyddd, hhmmss, c)) return {};
    // Seconds appear only when they are not zero, so whole minutes read as "06:30".
    return format("%04d-%02d-%02d", c[0], c[1], c[2]) +
           (c[5] ? format(" %02d:%02d:%02d", c[3], c[4], c[5]) : format(" %02d:%02d", c[3], c[4]));
}

std::string iso_date(int yyddd) {
    int c[6];
    if (!qgdCodesToCivil(yyddd, 0, c)) return {};
    return format("%04d-%02d-%02d", c[0], c[1], c[2]);
}

std::string step_when(const qgdstruct &r, int t) {
    const std::string iso = iso_datetime(r.DateStamp[t], r.TimeStamp[t]);
    return iso.empty() ? format("%05d %06d (no instant)", r.DateStamp[t], r.TimeStamp[t]) : iso;
}

std::string no_instant(const qgdstruct &r, int t) {
    if (qgdCodesNameInstant(r.DateStamp[t], r.TimeStamp[t])) return {};
    return format("step %d: date code %05d and time code %06d name no instant", t + 1,
                  r.DateStamp[t], r.TimeStamp[t]);
}

std::string iso_instant(int yyddd, int hhmmss) {
    char text[20];
    return qgdCodesToISO(yyddd, hhmmss, text, sizeof text) ? text : "";
}

std::string iso_stamp(int yyddd, int hhmmss) {
    const std::string when = iso_datetime(yyddd, hhmmss);
    if (when.empty()) return {};
    const int hh = hhmmss / 10000, mm = (hhmmss / 100) % 100, ss = hhmmss % 100;
    std::string s = when.substr(0, 10) + format("T%02d", hh);
    // Minutes are written whenever seconds follow, even if zero: 60000 gives "T06", 63000 "T06:30"
    // and 15 "T00:00:15".
    if (mm || ss) s += format(":%02d", mm);
    if (ss) s += format(":%02d", ss);
    return s;
}

bool step_instant(const qgdstruct &r, int t, std::int64_t &seconds) {
    if (!qgdCodesNameInstant(r.DateStamp[t], r.TimeStamp[t])) return false;
    // The cast comes before the multiplication because 30000 days are already 2592000000 seconds,
    // more than a 32-bit int holds.
    seconds = static_cast<std::int64_t>(qgdYYDDDtoDays(r.DateStamp[t])) * 86400 +
              qgdHHMMSStoSeconds(r.TimeStamp[t]);
    return true;
}

// Wide codes: year parts of 100 or more name the years two digits cannot.
bool instant_codes(std::int64_t seconds, int &yyddd, int &hhmmss) {
    // Negative values are refused because division rounds toward zero and would put them in the
    // wrong day; the second test protects the cast to int.
    if (seconds < 0 || seconds / 86400 > INT_MAX) return false;
    const int days = static_cast<int>(seconds / 86400);
    const int code = qgdDayCode(days, 1);
    if (code == 0) return false;
    // Both outputs are set before the last check, so they mean something only when the function
    // returns true.
    yyddd = code;
    hhmmss = qgdSecondsToHHMMSS(static_cast<int>(seconds % 86400));
    return qgdCodesNameInstant(yyddd, hhmmss);
}

std::string code_years() {
    int first = 0, last = 0;
    qgdCodeYears(1, &first, &last);
    return format("%d to %d", first, last);
}

std::string instant_text(std::int64_t seconds) {
    int yyddd = 0, hhmmss = 0;
    // An instant that the codes cannot express is still shown, as a plain count of seconds.
    if (!instant_codes(seconds, yyddd, hhmmss)) return format("%lld s", static_cast<long long>(seconds));
    return iso_datetime(yyddd, hhmmss);
}

bool looks_like_date(const std::string &text) {
    // Tests only the shape, four digits and a dash; "2024-13" passes here and is refused by
    // parse_iso.
    return digits(text, 0, 4) >= 0 && text.size() >= 5 && text[4] == '-';
}

bool parse_iso(const std::string &text, std::int64_t &from, std::int64_t &to, std::string &why) {
    // The general message is set first so that each plain return false below already has its
    // reason. It remains set on success too, so only the return value tells the outcome.
    why = "'" + text + "' is not a date such as 2024-01-01 or 2024-01-01T06:30";
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    // digits gives -1 for missing or wrong characters, which the tests below 1 catch. The size
    // test comes before text[4] and text[7] are read.
    if (year < 0 || text.size() < 10 || text[4] != '-' || text[7] != '-' || month < 1 ||
        month > 12 || day < 1)
        return false;
    // For "2024-02-30" the reason becomes "2024-02 has 29 days".
    if (day > month_length(year, month)) {
        why = format("'%s': %04d-%02d has %d days", text.c_str(), year, month,
                     month_length(year, month));
        return false;
    }
    int days = 0, code = 0, time = 0;
    qgdCivilToDays(year, month, day, &days);
    // The codes themselves are not used afterwards; the conversion only proves that the day can be
    // expressed in them.
    if (!instant_codes(static_cast<std::int64_t>(days) * 86400, code, time)) {
        why = format("'%s': the file's date codes name the years %s only", text.c_str(),
                     code_years().c_str());
        return false;
    }
    int hh = 0, mm = 0, ss = 0;
    std::int64_t length = 86400;  // a date alone is the whole day
    if (text.size() > 10) {
        if (text[10] != 'T' && text[10] != ' ') return false;
        hh = digits(text, 11, 2);
        // Marks the end of what has been read: 13 after the hour, 16 after minutes, 19 after
        // seconds. Minutes and seconds are optional, but each must be a colon and two digits.
        std::size_t at = 13;
        if (hh < 0) return false;
        if (text.size() > at) {
            if (text[at] != ':' || (mm = digits(text, at + 1, 2)) < 0) return false;
            at += 3;
        }
        if (text.size() > at) {
            if (text[at] != ':' || (ss = digits(text, at + 1, 2)) < 0) return false;
            at += 3;
        }
        // Anything left after the seconds makes the text invalid.
        if (text.size() != at) return false;
        if (hh > 23 || mm > 59 || ss > 59) {
            why = "'" + text + "' is no time of day";
            return false;
        }
        length = 1;
    }
    from = static_cast<std::int64_t>(days) * 86400 + hh * 3600 + mm * 60 + ss;
    // The end is inclusive: a date alone covers from to from + 86399, while a text with a time has
    // to equal to from.
    to = from + length - 1;
    return true;
}

}  // namespace atmora_cli
