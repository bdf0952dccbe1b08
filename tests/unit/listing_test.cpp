// The listing of a record: exact text of a fresh and a filled record, each
// vertical and projection section, and invalid records kept inside bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "qgd.h"

namespace {

using atmora_test::captured;

// qgdPrintStruct writes to standard output, so the text is obtained by capturing that stream
// during the call.
std::string listing(const qgdstruct &r) {
    return captured([&] { qgdPrintStruct(&r); });
}

// getline drops the line ends and gives no extra entry for the final newline, while blank lines
// inside the text stay as empty strings. The tests rely on this when they pick lines by index.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Computed, not written out, because the size of the struct depends on the compiler and platform.
const std::string kSize = "sizeof(qgdstruct)=" + std::to_string(sizeof(qgdstruct)) + "\n";

// Fixes the defaults and the line order the other tests count on. The first variable line would be
// at index 7; with no variables the step title is at index 9 and the first step at 10. The values
// -1 for the vertical system and projection are reported as bad, not skipped.
TEST(Listing, FreshRecord) {
    qgdstruct r;
    qgdInitStruct(&r);
    EXPECT_EQ(listing(r),
              "File format: qgd  version: 4.3\n"
              "Compression:  1 byte per gridpoint.\n"
              "header size=0\n" +
                  kSize +
                  "\n"
                  "NumVars = 0\n"
                  "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
                  "\n"
                  "NumTimes = 0\n"
                  "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n"
                  "\n"
                  "Bad VerticalSystem value: -1\n"
                  "\n"
                  "Bad projection number: -1\n");
}

// Builds a record in which each section has something to show, including units wider than their
// column, a range with equal ends, and times with and without leading zeros.
qgdstruct filled() {
    qgdstruct r;
    qgdInitStruct(&r);
    r.CompressMode = 2;
    r.GridAreaStart = 11406;
    r.NumVars = 2;
    r.Nr = 20;
    r.Nc = 30;
    std::strcpy(r.VarName[0], "T");
    std::strcpy(r.Units[0], "K");
    r.Nl[0] = 5;
    r.MinVal[0] = -3.5f;
    r.MaxVal[0] = 12.25f;
    std::strcpy(r.VarName[1], "Wind");
    std::strcpy(r.Units[1], "metres per second");
    r.Nl[1] = 3;
    // Three levels starting at 2 reach as far as the five levels of the first variable: 2 + 3 = 5
    // and 0 + 5 = 5.
    r.LowLev[1] = 2;
    r.MinVal[1] = 7.0f;
    r.MaxVal[1] = 7.0f;
    r.NumTimes = 3;
    // Times are packed as HHMMSS, so 5 prints as 0:00:05 and 123456 as 12:34:56. Dates are padded
    // to five digits: 1 prints as 00001.
    const int dates[] = {0, 50001, 1}, times[] = {5, 123456, 235959};
    for (int i = 0; i < 3; ++i) {
        r.DateStamp[i] = dates[i];
        r.TimeStamp[i] = times[i];
    }
    r.VerticalSystem = 2;
    // Six heights are set but the variables span five levels, so 99.0 must not appear in the
    // listing.
    const float heights[] = {0.5f, 1.0f, 2.0f, 3.25f, 4.125f, 99.0f};
    std::memcpy(r.VertArgs, heights, sizeof heights);
    r.Projection = 4;
    const float proj[] = {10.5f, -20.25f, 0.5f, 0.75f, 45.0f, -90.0f, 12.5f};
    std::memcpy(r.ProjArgs, proj, sizeof proj);
    return r;
}

// Compares the whole text byte for byte, trailing blanks included. The long units of the second
// variable are printed in full and push the later columns to the right.
TEST(Listing, FilledRecord) {
    EXPECT_EQ(
        listing(filled()),
        "File format: qgd  version: 4.3\n"
        "Compression:  2 bytes per gridpoint.\n"
        "header size=11406\n" +
            kSize +
            "\n"
            "NumVars = 2\n"
            "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
            "  1  T          K           20    30     5      0     -3.5         12.25       \n"
            "  2  Wind       metres per second  20    30     3      2     7            7  "
            "         \n"
            "\n"
            "NumTimes = 3\n"
            "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n"
            "  1        00000           0:00:05     Friday\n"
            "  2        50001          12:34:56     Sunday\n"
            "  3        00001          23:59:59     Saturday\n"
            "\n"
            "Unequally spaced levels in km:\n"
            "Level\tHeight(km)\n"
            "  1          0.500\n"
            "  2          1.000\n"
            "  3          2.000\n"
            "  4          3.250\n"
            "  5          4.125\n"
            "\n"
            "Rotated equidistant projection:\n"
            "\tLatitude of grid(0,0): 10.500000\n"
            "\tLongitude of grid(0,0): -20.250000\n"
            "\tRow Increment: 0.500000 degress\n"
            "\tColumn Increment: 0.750000 degrees\n"
            "\tCenter Latitude: 45.000000\n"
            "\tCenter Longitude: -90.000000\n"
            "\tRotation: 12.500000 degrees\n");
}

// For format 0 the line shows the version, with a fixed phrase when it is empty. The other two
// formats give the cgrid line, and the last case shows that a version set in the record does not
// alter it.
TEST(Listing, FormatLineFollowsFormatAndVersion) {
    qgdstruct r;
    qgdInitStruct(&r);
    struct Case {
        int format;
        const char *version;
        std::string line;
    } cases[] = {
        {0, "", "File format: qgd  version: (4.0 or 4.1)"},
        {0, "4.1", "File format: qgd  version: 4.1"},
        {static_cast<int>(0x80808082u), "", "File format: cgrid  (ATMORA 3.3 or older)"},
        {static_cast<int>(0x80808080u), "4.3", "File format: cgrid  (ATMORA 3.3 or older)"},
    };
    for (const Case &c : cases) {
        r.FileFormat = c.format;
        std::strcpy(r.FileVersion, c.version);
        EXPECT_EQ(lines_of(listing(r))[0], c.line);
    }
    // The record still has the format of the last case; the compression line follows CompressMode
    // alone.
    r.CompressMode = 4;
    EXPECT_EQ(lines_of(listing(r))[1], "Compression:  4 bytes per gridpoint.");
}

// The lines after the step section's blank line.
std::vector<std::string> tail_sections(const qgdstruct &r) {
    // Finds the step title by its prefix, then skips the title, NumTimes step lines and one blank
    // line, hence the + 2. For a fresh record the title is at index 9 and the tail starts at 11.
    // NumTimes must match the number of step lines printed, so this does not suit negative or
    // excessive counts.
    std::vector<std::string> l = lines_of(listing(r));
    std::size_t i = 0;
    while (l[i].rfind("Step ", 0) != 0) ++i;
    i += static_cast<std::size_t>(r.NumTimes) + 2;
    return {l.begin() + static_cast<long>(i), l.end()};
}

// Goes through the vertical systems with one record. Systems 2 and 3 list one line per level, and
// with Nl 1 and LowLev 1 that makes two lines although the variable itself has a single level.
TEST(Listing, VerticalSections) {
    qgdstruct r;
    qgdInitStruct(&r);
    r.VertArgs[0] = 0.0f;
    r.VertArgs[1] = 1.5f;
    r.NumVars = 1;
    r.Nl[0] = 1;
    r.LowLev[0] = 1;  // level span 2
    struct Case {
        int system;
        std::vector<std::string> lines;
    } cases[] = {
        {0,
         {"Generic linear vertical coordinate system:", "\tBottom Bound: 0.000000",
          "\tIncrement between levels:  1.500000"}},
        {1, {"Equally spaced levels in km:", "\tBottom Bound: 0.000000", "\tIncrement: 1.500000"}},
        {2,
         {"Unequally spaced levels in km:", "Level\tHeight(km)", "  1          0.000",
          "  2          1.500"}},
        {3, {"Unequally spaced levels in mb:", "Level\tPressure(mb)", "  1       1012.500"}},
        {7, {"Bad VerticalSystem value: 7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system);
        r.VerticalSystem = c.system;
        const std::vector<std::string> t = tail_sections(r);
        // Asks for one line more than the case lists, the blank line that closes the section,
        // before t is indexed.
        ASSERT_GE(t.size(), c.lines.size() + 1);
        for (std::size_t k = 0; k < c.lines.size(); ++k) EXPECT_EQ(t[k], c.lines[k]);
        // For pressures the case fixes the number of the first level only. The second line is
        // checked for its level number and padding, and the blank line therefore comes one place
        // later, at index 4.
        if (c.system == 3) {
            EXPECT_EQ(t[3].substr(0, 8), "  2     ");
            EXPECT_EQ(t[4], "");
        } else {
            EXPECT_EQ(t[c.lines.size()], "");
        }
    }
    // No variables: systems 2 and 3 list no level.
    r.NumVars = 0;
    r.VerticalSystem = 3;
    const std::vector<std::string> t = tail_sections(r);
    EXPECT_EQ(t[1], "Level\tPressure(mb)");
    EXPECT_EQ(t[2], "");
}

TEST(Listing, ProjectionSections) {
    qgdstruct r;
    qgdInitStruct(&r);
    // The arguments are 1 to 7 in order, so each printed value shows which element it was taken
    // from; a swapped pair would be seen at once.
    for (int i = 0; i < 7; ++i) r.ProjArgs[i] = static_cast<float>(i + 1);
    struct Case {
        int projection;
        std::vector<std::string> lines;
    } cases[] = {
        {0,
         {"Generic linear projection:", "\tNorth Boundary: 1.000000", "\tWest Boundary: 2.000000",
          "\tRow Increment: 3.000000", "\tColumn Increment: 4.000000"}},
        {1,
         {"Cylindrical Equidistant projection:", "\tNorth Boundary: 1.000000 degrees",
          "\tWest Boundary: 2.000000 degrees", "\tRow Increment: 3.000000 degrees",
          "\tColumn Increment: 4.000000 degrees"}},
        {2,
         {"Lambert Conformal projection:", "\tStandard Latitude 1: 1.000000",
          "\tStandard Latitude 2: 2.000000", "\tNorth/South Pole Row: 3.000000",
          "\tNorth/South Pole Column: 4.000000", "\tCentral Longitude: 5.000000",
          "\tColumn Increment: 6.000000 km"}},
        {3,
         {"Stereographic:", "\tCenter Latitude: 1.000000", "\tCenter Longitude: 2.000000",
          "\tCenter Row: 3.000000", "\tCenter Column: 4.000000", "\tColumn Spacing: 5.000000"}},
        {-7, {"Bad projection number: -7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.projection);
        r.Projection = c.projection;
        const std::vector<std::string> t = tail_sections(r);
        // Bad vertical line, blank line, then the projection to the very end.
        ASSERT_EQ(t.size(), 2 + c.lines.size());
        // The record's vertical system is still -1, which takes one line plus a blank, so the
        // projection starts at index 2. The exact size check before this loop also rules out
        // anything after the last projection line.
        for (std::size_t k = 0; k < c.lines.size(); ++k) EXPECT_EQ(t[2 + k], c.lines[k]);
    }
}

// Variable A keeps the range qgdInitStruct gave it and B gets equal ends. Equal ends are a valid
// range and print as numbers; they must not be taken for an unset one.
TEST(Listing, EqualRangePrintsNumbersAndUnsetRangePrintsMissing) {
    qgdstruct r;
    qgdInitStruct(&r);
    r.NumVars = 2;
    std::strcpy(r.VarName[0], "A");
    std::strcpy(r.VarName[1], "B");
    r.MinVal[1] = r.MaxVal[1] = -0.5f;
    const std::vector<std::string> l = lines_of(listing(r));
    EXPECT_EQ(l[7], "  1  A                       0     0     0      0     MISSING      MISSING");
    EXPECT_EQ(l[8],
              "  2  B                       0     0     0      0     -0.5         -0.5        ");
}

// Day numbers before day 0 (31 December 1899, a Sunday) keep counting back
// through the week, as the civil calendar does.
TEST(Listing, StepLinesAndWeekdaysOfNegativeDayNumbers) {
    using namespace std::chrono;
    const sys_days day_zero = sys_days{year{1899} / December / 31};
    const char *names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                           "Thursday", "Friday", "Saturday"};
    struct Case {
        int date, time;
        std::string line;
    };
    // Day -7 is a whole week before day 0 and so a Sunday again, and day -8 a Saturday. Day 36523
    // leaves 4 when divided by 7, a Thursday. The time -10203 splits by truncating division into
    // -1, -2 and -3, each part keeping its sign.
    const Case cases[] = {
        {-100001, 5, "  1        -100001           0:00:05     Saturday"},       // day -1
        {-100007, 123456, "  2        -100007          12:34:56     Sunday"},    // day -7
        {-100008, -10203, "  3        -100008          -1:-2:-3     Saturday"},  // day -8
        {-1, 0, "  4        -0001           0:00:00     Thursday"},              // day 36523
    };
    qgdstruct r;
    qgdInitStruct(&r);
    r.NumTimes = static_cast<int>(std::size(cases));
    for (int i = 0; i < r.NumTimes; ++i) {
        r.DateStamp[i] = cases[i].date;
        r.TimeStamp[i] = cases[i].time;
    }
    const std::vector<std::string> l = lines_of(listing(r));
    for (int i = 0; i < r.NumTimes; ++i) {
        SCOPED_TRACE(cases[i].date);
        // The day number comes from the library under test, but the weekday is worked out by
        // std::chrono, so the expected name does not rest on the listing's own arithmetic.
        // c_encoding gives 0 for Sunday, matching the order of names.
        const weekday civil{day_zero + days{qgdYYDDDtoDays(cases[i].date)}};
        EXPECT_EQ(cases[i].line.substr(cases[i].line.rfind(' ') + 1), names[civil.c_encoding()]);
        EXPECT_EQ(l[10 + static_cast<std::size_t>(i)], cases[i].line);
    }
    // Extreme codes still name a day of the table.
    for (int date : {INT_MIN, INT_MIN + 1, -1000000, INT_MAX}) {
        r.NumTimes = 1;
        r.DateStamp[0] = date;
        const weekday civil{day_zero + days{qgdYYDDDtoDays(date)}};
        const std::string line = lines_of(listing(r))[10];
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), names[civil.c_encoding()]) << date;
    }
}

// Fills the record with counts and text that would lead a trusting printer beyond its arrays, then
// counts the lines to see that each section stops at its capacity.
TEST(Listing, InvalidRecordsStayInsideTheRecord) {
    qgdstruct r;
    qgdInitStruct(&r);
    r.NumVars = 1000;
    r.NumTimes = 100000;
    for (int i = 0; i < MAXVARS; ++i) {
        std::memset(r.VarName[i], 'x', sizeof r.VarName[i]);  // no terminating zero
        std::memset(r.Units[i], 'u', sizeof r.Units[i]);
        // Adding Nl and LowLev would overflow an int here, yet the level list must still come out
        // at exactly MAXVERTARGS lines.
        r.Nl[i] = INT_MAX;
        r.LowLev[i] = INT_MAX;
    }
    for (int i = 0; i < MAXTIMES; ++i) r.DateStamp[i] = -2000000 + 997 * i;  // negative days
    r.VerticalSystem = 2;
    const std::vector<std::string> l = lines_of(listing(r));
    int vars = 0, steps = 0, levels = 0;
    const char *days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
    for (const std::string &s : l) {
        if (s.find("xxxxxxxxxx uuuuuuuuuuuuuuuuuuuu") != std::string::npos) ++vars;
        // Step and level lines have a number three wide followed by at least five blanks, while a
        // variable line has only two blanks there. A colon then marks a step; a decimal point
        // without a colon marks a level.
        if (s.find(':') != std::string::npos && s.find("     ") == 3) {
            ++steps;
            bool named = false;
            for (const char *d : days) named |= s.size() > 5 && s.substr(s.rfind(' ') + 1) == d;
            EXPECT_TRUE(named) << s;
        }
        if (s.find("     ") == 3 && s.find('.') != std::string::npos &&
            s.find(':') == std::string::npos)
            ++levels;
    }
    EXPECT_EQ(vars, MAXVARS);
    EXPECT_EQ(steps, MAXTIMES);
    EXPECT_EQ(levels, MAXVERTARGS);

    // Negative counts are shown as they are but give no rows, so each blank line directly follows
    // its title. The lines are indexed directly because tail_sections would add the -1 to its
    // offset. The vertical system is still 2, and without variables it lists no level.
    r.NumVars = -4;
    r.NumTimes = -1;
    const std::vector<std::string> n = lines_of(listing(r));
    EXPECT_EQ(n[5], "NumVars = -4");
    EXPECT_EQ(n[7], "");
    EXPECT_EQ(n[8], "NumTimes = -1");
    EXPECT_EQ(n[10], "");
    EXPECT_EQ(n[11], "Unequally spaced levels in km:");
    EXPECT_EQ(n[13], "");
}

}  // namespace
