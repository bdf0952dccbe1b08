// Record validation: every violation one exact line, in order; 1 only for a
// clean record.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "model/model_internal.h"
#include "processor.h"
#include "qgd.h"
#if defined(__x86_64__)
#include "model/x86/step_order_avx2.h"
#endif

namespace {

using atmora_test::captured;

// Builds records, runs qgdVerifyStruct on them with standard output captured, and compares the
// printed text and the return value exactly. Tests start from a known good record, or a freshly
// initialised one, and alter it, so the lines drawn come from the alteration alone. A table covers
// the single rules and their bounds; random step sequences are checked against expectations
// recomputed from the exported date and time conversions. The remaining tests cover NaN arguments,
// counts larger than the arrays and, on x86-64, the AVX2 conversions against the scalar ones.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A consistent two-variable, three-step record on a cylindrical map.
qgdstruct valid_record() {
    qgdstruct v;
    qgdInitStruct(&v);
    v.NumVars = 2;
    std::strcpy(v.VarName[0], "T");
    std::strcpy(v.VarName[1], "RH");
    std::strcpy(v.Units[0], "K");
    v.Nl[0] = 5;
    v.Nl[1] = 3;
    // Low level plus level count gives the top a variable reaches: 0 + 5 for T and 2 + 3 for RH.
    // Both come to 5, so the height and pressure cases below compare VertArgs[0] to VertArgs[4]
    // unless they change these numbers.
    v.LowLev[1] = 2;
    v.NumTimes = 3;
    // Dates are coded as year and day of year, times as hours, minutes and seconds: midnight and
    // noon of day 24001, then midnight of 24002. Step order cases often change a single stamp and
    // lean on the others, such as noon at step 1.
    v.DateStamp[0] = 24001;
    v.TimeStamp[0] = 0;
    v.DateStamp[1] = 24001;
    v.TimeStamp[1] = 120000;
    v.DateStamp[2] = 24002;
    v.TimeStamp[2] = 0;
    v.Nr = 20;
    v.Nc = 30;
    v.CompressMode = 2;
    v.VerticalSystem = 1;
    v.VertArgs[0] = 0.0f;
    v.VertArgs[1] = 0.5f;
    v.Projection = 1;
    v.ProjArgs[0] = 60.0f;
    v.ProjArgs[1] = -120.0f;
    v.ProjArgs[2] = 0.5f;
    v.ProjArgs[3] = 0.5f;
    return v;
}

// Keeps the return value together with the text of the same call, so a test can check that the two
// agree.
struct Verdict {
    int result;
    std::string out;
};

Verdict verify(const qgdstruct &v) {
    // The -1 is neither of the results the tests expect, so a result that was never assigned
    // cannot pass for a 0 or a 1.
    Verdict r{-1, ""};
    r.out = captured([&] { r.result = qgdVerifyStruct(&v); });
    return r;
}

// The record is refused with exactly the lines of `expected`.
void expect_rejected(const qgdstruct &v, const std::string &expected) {
    const Verdict r = verify(v);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, expected);
}

// Writes from slot 0 upward with no bound of its own, so the caller must keep the list within the
// array. Slots past the list keep what valid_record put there, which matters when a check reads
// further than the list goes.
void set_args(float *args, std::initializer_list<float> values) {
    int i = 0;
    for (float x : values) args[i++] = x;
}

TEST(VerifyStruct, ValidRecordPassesSilently) {
    const Verdict r = verify(valid_record());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "");
}

TEST(VerifyStruct, NullRecordFailsSilently) {
    int result = -1;
    EXPECT_EQ(captured([&] { result = qgdVerifyStruct(nullptr); }), "");
    EXPECT_EQ(result, 0);
}

// An initialised record has no variables and no steps, and neither absence draws a line. The
// dimensions of 0 and the two selectors of -1 do, so a caller has to set these four before the
// record can pass.
TEST(VerifyStruct, FreshRecordDrawsFourMessages) {
    qgdstruct v;
    qgdInitStruct(&v);
    expect_rejected(v,
                    "Too few rows: 0 (2 is minimum)\n"
                    "Too few columns: 0 (2 is minimum)\n"
                    "VerticalSystem = -1, must be in 0..3\n"
                    "Projection = -1, must be in 0..4\n");
}

using Change = std::function<void(qgdstruct &)>;

// NumVars set to n, with a name and one level in every slot of the record.
Change variables(int n) {
    return [n](qgdstruct &v) {
        v.NumVars = n;
        // Fills all MAXVARS slots whatever n is: with n = 31 a loop up to n would write past the
        // arrays, and a gap in the names would add lines to the expected one.
        for (int i = 0; i < MAXVARS; ++i) {
            std::snprintf(v.VarName[i], sizeof v.VarName[i], "V%d", i);
            v.Nl[i] = 1;
        }
    };
}

// Four steps, two on day 24001 and two on day 24002, at the given times.
Change two_steps_a_day(std::array<int, 4> times) {
    return [times](qgdstruct &v) {
        // With times 0, 200000, 300000, 250000 the last pair is 30 hours, then 25 hours on the
        // same day, and is refused. A check still holding 200000 from the first day would let it
        // pass. With 100000 and 150000 the same mistake would refuse a good step.
        v.NumTimes = 4;
        const int dates[] = {24001, 24001, 24002, 24002};
        for (int i = 0; i < 4; ++i) v.DateStamp[i] = dates[i], v.TimeStamp[i] = times[i];
    };
}

// One row of the table. The expected text also decides the expected return value, so a row cannot
// ask for a message and a result of 1 at once.
struct Case {
    const char *name;
    Change change;
    std::string expected;  // empty: the record stays valid
};

// Rows do not depend on each other, because the test that walks them applies every change to a new
// valid record. Fields a row leaves alone therefore have the values set in valid_record.
const Case kCases[] = {
    // Counts and names.
    {"negative variable count", [](qgdstruct &v) { v.NumVars = -1; },
     "Invalid number of variables: -1\n"},
    {"too many variables", variables(31), "Too many variables: 31  (Maximum is 30)\n"},
    {"thirty variables are allowed", variables(MAXVARS), ""},
    {"missing names", [](qgdstruct &v) { v.VarName[1][0] = '\0'; },
     "Missing variable name: VarName[1]=\"\"\n"},
    {"names beyond NumVars are not checked", [](qgdstruct &v) { v.NumVars = 1; }, ""},
    {"negative step count", [](qgdstruct &v) { v.NumTimes = -5; },
     "Invalid number of timesteps: -5\n"},
    {"too many steps",
     [](qgdstruct &v) {
         v.NumTimes = 401;
         // The dates rise from 24001 to 24400 over the 400 slots, so no pair is out of order and
         // the count is the sole violation.
         for (int i = 0; i < MAXTIMES; ++i) v.DateStamp[i] = 24001 + i;
     },
     "Too many timesteps: 401  (Maximum is 400)\n"},
    {"no steps, no variables",
     [](qgdstruct &v) {
         v.NumTimes = 0;
         v.NumVars = 0;
     },
     ""},
    // Step order.
    {"equal steps",
     [](qgdstruct &v) {
         v.DateStamp[2] = 24001;
         v.TimeStamp[2] = 120000;
     },
     "Timestamp for step 2 must be later than step 1\n"},
    {"same date, earlier time", [](qgdstruct &v) { v.TimeStamp[2] = 0, v.DateStamp[2] = 24001; },
     "Timestamp for step 2 must be later than step 1\n"},
    {"earlier date, later time",
     [](qgdstruct &v) {
         // Step 1 moves to the year before step 0, and its late time must not make up for that.
         // Step 2 on 24002 is still later than step 1, so a single line is expected.
         v.DateStamp[1] = 23365;
         v.TimeStamp[1] = 235959;
     },
     "Timestamp for step 1 must be later than step 0\n"},
    {"later date, earlier time passes",
     [](qgdstruct &v) {
         v.TimeStamp[1] = 235959;
         v.TimeStamp[2] = 1;
     },
     ""},
    {"every out-of-order step is reported",
     [](qgdstruct &v) {
         // Both pairs fall, and both are reported: the step check goes on after an offender, while
         // the height check further down stops at its first.
         v.DateStamp[0] = 24003;
         v.DateStamp[1] = 24002;
         v.DateStamp[2] = 24001;
     },
     "Timestamp for step 1 must be later than step 0\n"
     "Timestamp for step 2 must be later than step 1\n"},
    {"different codes of one day compare the times",
     [](qgdstruct &v) {
         v.DateStamp[0] = 99365;
         v.TimeStamp[0] = 120000;
         v.DateStamp[1] = 0;  // also 31 December 1999
         v.TimeStamp[1] = 120000;
         v.DateStamp[2] = 100001;  // 1 January 2000, as is code 1
         v.TimeStamp[2] = 0;
     },
     "Timestamp for step 1 must be later than step 0\n"},
    {"different time codes of one second",
     [](qgdstruct &v) {
         // Codes cannot be compared as plain numbers. 100 is larger than 60, yet both are 60
         // seconds, so step 1 is refused; 99 is smaller than 100, yet it is 99 seconds against 60,
         // so step 2 passes.
         v.TimeStamp[0] = 60;
         v.DateStamp[1] = 24001;
         v.TimeStamp[1] = 100;  // 1 minute: the same 60 seconds
         v.DateStamp[2] = 24001;
         v.TimeStamp[2] = 99;  // 99 seconds
     },
     "Timestamp for step 1 must be later than step 0\n"},
    {"a new day does not carry the old day's time (later)",
     two_steps_a_day({0, 200000, 100000, 150000}), ""},
    {"a new day does not carry the old day's time (earlier)",
     two_steps_a_day({0, 200000, 300000, 250000}),
     "Timestamp for step 3 must be later than step 2\n"},
    {"1999 to 2000 is later",
     [](qgdstruct &v) {
         // The code drops from 99365 to 1 while the day goes forward from the end of 1999 to the
         // start of 2000, so the order has to come from the converted days.
         v.DateStamp[0] = 99365;
         v.DateStamp[1] = 1;
         v.DateStamp[2] = 2;
     },
     ""},
    // Dimensions.
    {"too few rows", [](qgdstruct &v) { v.Nr = 1; }, "Too few rows: 1 (2 is minimum)\n"},
    {"negative rows: only the lower bound", [](qgdstruct &v) { v.Nr = -3; },
     "Too few rows: -3 (2 is minimum)\n"},
    {"too many rows", [](qgdstruct &v) { v.Nr = 201; }, "Too many rows: 201 (200 is maximum)\n"},
    {"too few columns", [](qgdstruct &v) { v.Nc = 1; }, "Too few columns: 1 (2 is minimum)\n"},
    {"too many columns", [](qgdstruct &v) { v.Nc = 201; },
     "Too many columns: 201 (200 is maximum)\n"},
    {"extreme dimensions pass",
     [](qgdstruct &v) {
         // Both bounds are inclusive: 2 is the smallest row count that passes and MAXCOLUMNS the
         // largest column count.
         v.Nr = 2;
         v.Nc = MAXCOLUMNS;
     },
     ""},
    // Levels.
    {"negative low level and no levels",
     [](qgdstruct &v) {
         // Both level checks run for the same variable, the low level first; a failure of one does
         // not skip the other.
         v.LowLev[0] = -1;
         v.Nl[0] = 0;
     },
     "Low level cannot be negative for var T: -1\n"
     "Too few levels for var T: 0 (1 is minimum)\n"},
    {"too many levels", [](qgdstruct &v) { v.Nl[1] = 60, v.LowLev[1] = 50; },
     "Too many levels for var RH: 110 (100 is maximum)\n"},
    {"negative low level and too many levels",
     [](qgdstruct &v) {
         // The upper limit applies to the low level plus the count, and the message prints that
         // sum: -5 + 200 = 195. A negative low level does not stop this second check.
         v.LowLev[0] = -5;
         v.Nl[0] = 200;
     },
     "Low level cannot be negative for var T: -5\n"
     "Too many levels for var T: 195 (100 is maximum)\n"},
    {"levels up to the top pass", [](qgdstruct &v) { v.Nl[1] = 98; }, ""},
    // Compression.
    {"compress mode 3", [](qgdstruct &v) { v.CompressMode = 3; },
     "Bad CompressMode: 3 (must be 1, 2 or 4)\n"},
    {"compress mode 0", [](qgdstruct &v) { v.CompressMode = 0; },
     "Bad CompressMode: 0 (must be 1, 2 or 4)\n"},
    {"compress mode 4", [](qgdstruct &v) { v.CompressMode = 4; }, ""},
    // Vertical systems.
    {"linear system, zero increment",
     [](qgdstruct &v) {
         v.VerticalSystem = 0;
         v.VertArgs[1] = 0.0f;
     },
     "Vertical level increment is zero, must be non-zero\n"},
    {"km system, negative zero increment", [](qgdstruct &v) { v.VertArgs[1] = -0.0f; },
     "Vertical level increment is zero, must be non-zero\n"},
    {"negative increment passes", [](qgdstruct &v) { v.VertArgs[1] = -1.0f; }, ""},
    {"heights 1 2 2 1: only the first offender",
     [](qgdstruct &v) {
         // The tops are 0 + 4 and 2 + 1, so four heights are compared. Slot 2 equals slot 1 and is
         // reported; slot 3 falls from 2 to 1 but draws no line, because the check ends at the
         // first offender.
         v.VerticalSystem = 2;
         v.Nl[0] = 4;
         v.Nl[1] = 1;
         set_args(v.VertArgs, {1, 2, 2, 1});
     },
     "Height[2]=2.000000 <= Height[1]=2.000000, level heights must increase\n"},
    {"heights beyond the level span are not checked",
     [](qgdstruct &v) {
         v.VerticalSystem = 2;
         v.Nl[0] = 2;
         v.Nl[1] = 1;
         // Without this reset RH would reach 2 + 1 = 3 levels, the 0 in slot 2 would be compared
         // with the 2 before it, and the record would be refused.
         v.LowLev[1] = 0;
         set_args(v.VertArgs, {1, 2, 0});
     },
     ""},
    {"level span 1 checks nothing",
     [](qgdstruct &v) {
         v.VerticalSystem = 2;
         // Leaving RH out of the count matters: its top of 5 would otherwise set the span and
         // bring the falling pair 5, 0 into the check.
         v.NumVars = 1;
         v.Nl[0] = 1;
         set_args(v.VertArgs, {5, 0});
     },
     ""},
    {"level span 0 checks nothing",
     [](qgdstruct &v) {
         v.VerticalSystem = 3;
         v.NumVars = 0;
         set_args(v.VertArgs, {5, 0});
     },
     ""},
    {"pressures must decrease",
     [](qgdstruct &v) {
         v.VerticalSystem = 3;
         v.NumVars = 1;
         v.Nl[0] = 3;
         // The arguments are heights even in the pressure system. Going from -1 to 0 lowers the
         // pressure and passes; going from 0 to 0 leaves it at 1012.5, so the offender is slot 2
         // and not slot 1.
         set_args(v.VertArgs, {-1, 0, 0});
     },
     "Pressure[2]=1012.500000 >= Pressure[1]=1012.500000, level pressures must decrease\n"},
    {"vertical system 4", [](qgdstruct &v) { v.VerticalSystem = 4; },
     "VerticalSystem = 4, must be in 0..3\n"},
    // Projections.
    {"linear map, zero increments",
     [](qgdstruct &v) {
         v.Projection = 0;
         v.ProjArgs[2] = 0.0f;
         v.ProjArgs[3] = 0.0f;
     },
     "Row Increment (ProjArgs[2]) can't be zero\n"
     "Column increment (ProjArgs[3]) can't be zero\n"},
    {"linear map, negative increments pass",
     [](qgdstruct &v) {
         v.Projection = 0;
         v.ProjArgs[2] = -1.0f;
         v.ProjArgs[3] = -1.0f;
     },
     ""},
    {"cylindrical, negative row increment", [](qgdstruct &v) { v.ProjArgs[2] = -0.5f; },
     "Row Increment (ProjArgs[2]) = -0.5  (must be >=0.0)\n"},
    {"cylindrical, zero row increment passes", [](qgdstruct &v) { v.ProjArgs[2] = 0.0f; }, ""},
    {"cylindrical, zero column increment", [](qgdstruct &v) { v.ProjArgs[3] = 0.0f; },
     "Column Increment (ProjArgs[3]) = 0  (must be >=0.0)\n"},
    {"lambert, all three checks",
     [](qgdstruct &v) {
         v.Projection = 2;
         set_args(v.ProjArgs, {91, -90.5, 1, 1, 1, 0});
     },
     "Lat1 (ProjArgs[0]) out of range: 91\n"
     "Lat2 (ProjArgs[1] out of range: -90.5\n"
     "ColInc (ProjArgs[5]) = 0  (must be >=0.0)\n"},
    {"lambert, bounds pass and slots 2 to 4 are free",
     [](qgdstruct &v) {
         v.Projection = 2;
         set_args(v.ProjArgs, {90, -90, -999, -999, -999, 40});
     },
     ""},
    {"stereographic, all three checks",
     [](qgdstruct &v) {
         v.Projection = 3;
         set_args(v.ProjArgs, {-91, 181, 0, 0, -1});
     },
     "Central Latitude (ProjArgs[0]) out of range: -91  (must be in +/-90)\n"
     "Central Longitude (ProjArgs[1]) out of range: 181  (must be in +/-180)\n"
     "Column spacing (ProjArgs[4]) = -1  (must be positive)\n"},
    {"stereographic, bounds and zero spacing pass",
     [](qgdstruct &v) {
         v.Projection = 3;
         set_args(v.ProjArgs, {90, -180, -5, -5, 0});
     },
     ""},
    {"rotated, all five checks",
     [](qgdstruct &v) {
         v.Projection = 4;
         // The zeros in slots 2 and 3 each draw a line here. The cylindrical map differs: it
         // accepts a zero row increment, as an earlier row shows.
         set_args(v.ProjArgs, {0, 0, 0, 0, 90.25, -180.5, 200});
     },
     "Row Increment (ProjArgs[2]) = 0  (must be >=0.0)\n"
     "Column Increment = (ProjArgs[3]) 0  (must be >=0.0)\n"
     "Central Latitude (ProjArgs[4]) out of range: 90.25  (must be in +/-90)\n"
     "Central Longitude (ProjArgs[5]) out of range: -180.5  (must be in +/-180)\n"
     "Central Longitude (ProjArgs[6]) out of range: 200  (must be in +/-180)\n"},
    {"rotated, bounds pass",
     [](qgdstruct &v) {
         v.Projection = 4;
         set_args(v.ProjArgs, {0, 0, 0.1f, 0.1f, -90, 180, -180});
     },
     ""},
    {"projection 5", [](qgdstruct &v) { v.Projection = 5; }, "Projection = 5, must be in 0..4\n"},
    // Everything at once, in the order of the checks.
    {"one line per violation, in order",
     [](qgdstruct &v) {
         // The emptied name comes back in the level message, which then has nothing between "var "
         // and the colon. One violation per group of checks fixes the order: names, steps,
         // dimensions, levels, compression, vertical system, projection.
         v.VarName[0][0] = '\0';
         v.NumTimes = -1;
         v.Nr = 1;
         v.LowLev[0] = -1;
         v.CompressMode = 0;
         v.VerticalSystem = 9;
         v.Projection = -2;
     },
     "Missing variable name: VarName[0]=\"\"\n"
     "Invalid number of timesteps: -1\n"
     "Too few rows: 1 (2 is minimum)\n"
     "Low level cannot be negative for var : -1\n"
     "Bad CompressMode: 0 (must be 1, 2 or 4)\n"
     "VerticalSystem = 9, must be in 0..3\n"
     "Projection = -2, must be in 0..4\n"},
};

TEST(VerifyStruct, BrokenRecordsDrawTheirMessagesInOrder) {
    for (const Case &c : kCases) {
        qgdstruct v = valid_record();
        c.change(v);
        // Copied after the change, so the byte comparison below shows what the check itself did to
        // the record and not what the row did.
        const qgdstruct before = v;
        const Verdict r = verify(v);
        EXPECT_EQ(r.out, c.expected) << c.name;
        EXPECT_EQ(r.result, c.expected.empty() ? 1 : 0) << c.name;
        EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0) << c.name << ": record changed";
    }
}

TEST(VerifyStruct, PressureMessagePrintsPressuresOfTheHeights) {
    qgdstruct v = valid_record();
    v.VerticalSystem = 3;
    // The height falls from 3 to 1 at slot 2, so the pressure rises there. The expected text is
    // built from height_to_pressure, which makes the test fail if the raw heights were printed.
    set_args(v.VertArgs, {0.5f, 3.0f, 1.0f, 4.0f, 5.0f});
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Pressure[2]=%f >= Pressure[1]=%f, level pressures must decrease\n",
                  static_cast<double>(height_to_pressure(1.0f)),
                  static_cast<double>(height_to_pressure(3.0f)));
    expect_rejected(v, expected);
}

// Comparisons such as <, <= and == are false when an operand is NaN, so a check that asks whether
// a value is bad lets NaN through. Turning one round, from x <= y to !(x > y), would start
// refusing these records.
TEST(VerifyStruct, NaNNeverFailsACheck) {
    const Change nan_cases[] = {
        [](qgdstruct &v) { v.VerticalSystem = 0, v.VertArgs[1] = kNaN; },
        [](qgdstruct &v) { v.VertArgs[1] = kNaN; },
        [](qgdstruct &v) {
            // 0.5 is below the 1 two slots earlier, but each is compared with the NaN between them
            // and not with the other, so no line is drawn.
            v.VerticalSystem = 2, set_args(v.VertArgs, {1, kNaN, 0.5f, 2, 3});
        },
        [](qgdstruct &v) {
            v.VerticalSystem = 3, set_args(v.VertArgs, {kNaN, kNaN, kNaN, 1, 2});
        },
        [](qgdstruct &v) {
            v.Projection = 0, set_args(v.ProjArgs, {0, 0, kNaN, kNaN});
        },
        [](qgdstruct &v) {
            v.Projection = 1, set_args(v.ProjArgs, {0, 0, kNaN, kNaN});
        },
        [](qgdstruct &v) {
            v.Projection = 2, set_args(v.ProjArgs, {kNaN, kNaN, 0, 0, 0, kNaN});
        },
        [](qgdstruct &v) {
            v.Projection = 3, set_args(v.ProjArgs, {kNaN, kNaN, 0, 0, kNaN});
        },
        [](qgdstruct &v) {
            v.Projection = 4;
            set_args(v.ProjArgs, {0, 0, kNaN, kNaN, kNaN, kNaN, kNaN});
        },
    };
    int index = 0;
    for (const auto &change : nan_cases) {
        qgdstruct v = valid_record();
        change(v);
        const Verdict r = verify(v);
        EXPECT_EQ(r.out, "") << "case " << index;
        EXPECT_EQ(r.result, 1) << "case " << index;
        ++index;
    }
}

// Each pair of neighbouring steps is judged on its own, by the day and
// second counts of the exported conversions; codes are drawn from small
// pools with aliases (codes of one day, time codes of one second) and runs.
TEST(VerifyStruct, StepOrderFollowsThePairwiseRule) {
    // The extremes of an int among them, and times that share a slot of the
    // checker's table of conversions (34 with 0; 149 with 60 and 120000).
    const int dates[] = {0,     99365, 1,     100001, 24001,   24002,
                         23366, -5,    50001, 49365,  INT_MAX, INT_MIN};
    const int times[] = {0, 60,     100, 99, 159, 200,     235959,  -1,
                         5, 120000, 999, 34, 149, INT_MAX, INT_MIN, -235959};
    // The seed is fixed and the draws use plain remainders instead of library distributions, so a
    // failing round number leads back to the same record on every run.
    std::mt19937 random(20240501);
    for (int round = 0; round < 300; ++round) {
        qgdstruct v = valid_record();
        v.NumTimes = 1 + static_cast<int>(random() % MAXTIMES);
        for (int i = 0; i < v.NumTimes; ++i) {
            // Half of the later steps keep the previous date, which makes runs within one day
            // common enough to test the comparison of times. Testing i > 0 first keeps step 0 from
            // reading slot -1.
            const bool repeat = i > 0 && random() % 2 == 0;
            v.DateStamp[i] = repeat ? v.DateStamp[i - 1] : dates[random() % std::size(dates)];
            v.TimeStamp[i] = random() % 3 == 0 && i > 0 ? v.TimeStamp[i - 1]
                                                        : times[random() % std::size(times)];
        }
        std::string expected;
        for (int i = 1; i < v.NumTimes; ++i) {
            const int d0 = qgdYYDDDtoDays(v.DateStamp[i - 1]);
            const int d1 = qgdYYDDDtoDays(v.DateStamp[i]);
            const int s0 = qgdHHMMSStoSeconds(v.TimeStamp[i - 1]);
            const int s1 = qgdHHMMSStoSeconds(v.TimeStamp[i]);
            // Steps are compared with their direct neighbour, even when that neighbour was itself
            // out of order. For days 5, 3, 4 the second step is reported and the third is not.
            if (d1 < d0 || (d1 == d0 && s1 <= s0)) {
                expected += "Timestamp for step " + std::to_string(i) +
                            " must be later than step " + std::to_string(i - 1) + "\n";
            }
        }
        const Verdict r = verify(v);
        ASSERT_EQ(r.out, expected) << "round " << round;
        ASSERT_EQ(r.result, expected.empty() ? 1 : 0) << "round " << round;
    }
}

// Steps that rise by the pairwise rule, drawn from codes near the ends of
// their ranges, codes out of their digits' ranges and aliases of one instant
// (49001 and 149001 are one day, 60 and 100 one second), with at most one
// step out of order at a random place, over counts of every remainder by
// eight: judged as the rule says.
TEST(VerifyStruct, RisingStepsWithOneOutOfOrder) {
    const int dates[] = {24001, 49001, 149001, 49365, 99365, -99999, INT_MIN + 7, INT_MAX - 9000};
    const int times[] = {0, 60, 99, 100, 3000, 235959, 236000, -235959, INT_MIN + 5, INT_MAX - 99};
    std::mt19937 random(20261222);
    auto instant = [](int date, int time) {
        // Day and seconds become one sortable number. Two int second counts differ by less than
        // 2^32, so any difference in days outweighs them. Multiplying rather than shifting the day
        // keeps negative days well defined.
        return std::int64_t{qgdYYDDDtoDays(date)} * (std::int64_t{1} << 32) +
               qgdHHMMSStoSeconds(time);
    };
    int rising = 0;
    for (int round = 0; round < 400; ++round) {
        qgdstruct v = valid_record();
        v.NumTimes = 2 + static_cast<int>(random() % (MAXTIMES - 1));
        int date = dates[random() % std::size(dates)], time = times[random() % std::size(times)];
        for (int i = 0; i < v.NumTimes; ++i) {
            v.DateStamp[i] = date;
            v.TimeStamp[i] = time;
            // A later step: the same date and a later time, or a later date.
            for (int attempt = 0; attempt < 16; ++attempt) {
                // Candidates are formed in 64 bits because the pools hold values close to INT_MAX,
                // where adding in int would overflow. Those that no longer fit an int are dropped
                // below.
                std::int64_t d = date, t = time;
                switch (random() % 3) {
                    case 0:
                        t = std::int64_t{time} + 1 + static_cast<std::int64_t>(random() % 90);
                        break;
                    case 1:
                        d = std::int64_t{date} + 1 + static_cast<std::int64_t>(random() % 3);
                        break;
                    default:
                        // From 49001 the jump goes to the other code of the same day, so the time
                        // alone decides whether the step is later. Other codes move on by 1000, as
                        // from 24001 to 25001.
                        d = date == 49001 ? 149001 : std::int64_t{date} + 1000;
                        t = times[random() % std::size(times)];
                        break;
                }
                if (d > INT_MAX || t > INT_MAX) continue;
                // A larger code need not be later: from 99 to 100 the time drops from 99 seconds
                // to 60. If all 16 tries fail, date and time stay as they are, the next step
                // repeats this one, and the expected text below counts that pair.
                if (instant(static_cast<int>(d), static_cast<int>(t)) > instant(date, time)) {
                    date = static_cast<int>(d);
                    time = static_cast<int>(t);
                    break;
                }
            }
        }
        // Every fourth round is left as drawn. In the others a step is copied from its neighbour
        // or swapped with it; in a rising run either change breaks just the pair i - 1, i. The
        // count is at least 2, so the remainder below never divides by zero.
        if (round % 4 != 0) {
            const int i = 1 + static_cast<int>(random() % (v.NumTimes - 1));
            if (random() % 2 == 0) {
                v.DateStamp[i] = v.DateStamp[i - 1];
                v.TimeStamp[i] = v.TimeStamp[i - 1];
            } else {
                std::swap(v.DateStamp[i], v.DateStamp[i - 1]);
                std::swap(v.TimeStamp[i], v.TimeStamp[i - 1]);
            }
        }
        std::string expected;
        for (int i = 1; i < v.NumTimes; ++i) {
            if (instant(v.DateStamp[i], v.TimeStamp[i]) <=
                instant(v.DateStamp[i - 1], v.TimeStamp[i - 1]))
                expected += "Timestamp for step " + std::to_string(i) +
                            " must be later than step " + std::to_string(i - 1) + "\n";
        }
        // Counts rounds with nothing to report. 100 of the 400 are left unbroken, so the floor of
        // 50 allows for walks that got stuck on an equal step.
        rising += expected.empty();
        const Verdict r = verify(v);
        ASSERT_EQ(r.out, expected) << "round " << round;
        ASSERT_EQ(r.result, expected.empty() ? 1 : 0) << "round " << round;
    }
    EXPECT_GT(rising, 50);  // the rule is met in many rounds, not only broken
}

#if defined(__x86_64__)
// The lanes of the AVX2 step-order pass convert every code as the plain
// rules do: the ends of an int, negative codes, codes past their digits'
// ranges, random ones, at every lane.
__attribute__((target("avx2"))) void expect_lanes_convert_as_the_rules(
    const std::vector<int> &codes) {
    // Full groups of eight are compared and a shorter tail is left out. The caller's 175429 codes
    // make 21928 groups and leave five, all from the random part at the end of its list.
    for (std::size_t i = 0; i + 8 <= codes.size(); i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes.data() + i));
        // The aligned stores below need 32-byte alignment; the vector's data carries no such
        // promise, hence the unaligned load above.
        alignas(32) int day[8], sec[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(day), atmora::x86::days(x));
        _mm256_store_si256(reinterpret_cast<__m256i *>(sec), atmora::x86::seconds(x));
        for (std::size_t k = 0; k < 8; ++k) {
            ASSERT_EQ(day[k], atmora::yyddd_to_days(codes[i + k])) << codes[i + k];
            ASSERT_EQ(sec[k], atmora::hhmmss_to_seconds(codes[i + k])) << codes[i + k];
        }
    }
}

TEST(VerifyStruct, StepOrderLanesConvertAsThePlainRules) {
    // Must come before the helper is called: that function is compiled for AVX2, and running it on
    // a processor without it would stop the whole test program.
    if (!atmora::processor_has_avx2()) GTEST_SKIP() << "skipped: no AVX2 on this processor";
    std::vector<int> codes;
    for (int k = 0; k < 2000; ++k) {
        codes.push_back(INT_MIN + k);
        codes.push_back(INT_MAX - k);
    }
    // A stride of 7 shares no factor with 10 or 60, so the walk meets every ending of the digit
    // groups, valid or not, on both sides of zero and past 235959.
    for (int x = -250000; x <= 250000; x += 7) codes.push_back(x);
    std::mt19937 random(20261223);
    for (int k = 0; k < 100000; ++k) codes.push_back(static_cast<int>(random()));
    expect_lanes_convert_as_the_rules(codes);
}
#endif

// Counts from a bad file can exceed the arrays: the element checks stop at
// the array ends instead of reading the fields behind them.
TEST(VerifyStruct, NameAndLevelChecksStopAtTheArrayEnd) {
    qgdstruct v = valid_record();
    v.NumVars = 40;
    // Every real slot has an empty name and good levels, so it draws exactly one line. A line for
    // a slot 30 would break the exact match.
    for (int i = 0; i < MAXVARS; ++i) {
        v.VarName[i][0] = '\0';
        v.Nl[i] = 1;
        v.LowLev[i] = 0;
    }
    std::string expected = "Too many variables: 40  (Maximum is 30)\n";
    for (int i = 0; i < MAXVARS; ++i) {
        expected += "Missing variable name: VarName[" + std::to_string(i) + "]=\"\"\n";
    }
    expect_rejected(v, expected);
}

TEST(VerifyStruct, StepChecksStopAtTheArrayEnd) {
    qgdstruct v = valid_record();
    v.NumTimes = 100000;
    // All steps are equal, so each of the 399 pairs inside the array must be reported; stopping
    // early would show as clearly as running past the end.
    for (int i = 0; i < MAXTIMES; ++i) v.DateStamp[i] = v.TimeStamp[i] = 0;
    std::string expected = "Too many timesteps: 100000  (Maximum is 400)\n";
    for (int i = 1; i < MAXTIMES; ++i) {
        expected += "Timestamp for step " + std::to_string(i) + " must be later than step " +
                    std::to_string(i - 1) + "\n";
    }
    expect_rejected(v, expected);
}

TEST(VerifyStruct, LevelOrderStopsAtTheLastVerticalArgument) {
    qgdstruct v = valid_record();
    v.VerticalSystem = 2;
    v.Nl[0] = 150;  // level span 150, past the 101 arguments
    // The heights 0 to 100 rise strictly, so no pair inside the array can draw a message.
    for (int k = 0; k < MAXVERTARGS; ++k) v.VertArgs[k] = static_cast<float>(k);
    // The field behind VertArgs is Projection; its bit pattern as a height
    // would be below VertArgs[100] and draw a height message if it were read.
    expect_rejected(v, "Too many levels for var T: 150 (100 is maximum)\n");
}

TEST(VerifyStruct, HugeLevelCountsDoNotWrapIntoRange) {
    qgdstruct v = valid_record();
    // INT_MAX + 1 wraps to a negative number in 32 bits, which would pass as below 100. The
    // expected 2147483648 requires a wider sum, both for the comparison and for the printed value.
    v.Nl[0] = INT_MAX;
    v.LowLev[0] = 1;
    expect_rejected(v, "Too many levels for var T: 2147483648 (100 is maximum)\n");
}

TEST(VerifyStruct, UnterminatedNameIsPrintedWithinItsField) {
    qgdstruct v = valid_record();
    // The ten letters fill the whole field, so printing up to a NUL would run on into VarName[2]
    // and show the X placed there. The negative low level is what makes the check print this name.
    std::memcpy(v.VarName[1], "ABCDEFGHIJ", 10);  // no terminating NUL
    std::strcpy(v.Units[0], "");
    std::strcpy(v.Units[1], "");
    v.NumVars = 2;
    v.LowLev[1] = -1;
    v.VarName[2][0] = 'X';  // the next field, which must not be printed
    expect_rejected(v, "Low level cannot be negative for var ABCDEFGHIJ: -1\n");
}

}  // namespace
