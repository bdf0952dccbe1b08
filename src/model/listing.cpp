// The readable listing of a record.
#include <cstdio>

#include "format/limits.h"
#include "format/projections.h"
#include "messages.h"
#include "model/model_internal.h"
#include "qgd.h"

namespace {

// The order is tied to yyddd_to_days, whose count leaves remainder 0 on a Sunday. Date code 00001
// (1 January 2000) counts 36525 days, remainder 6, Saturday.
const char kWeekdays[7][10] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};

// Days before day 0 count back through the week too.
const char *weekday(int yyddd) {
    int d = atmora::yyddd_to_days(yyddd) % 7;
    // The remainder takes the sign of the count, so a negative one would index before the table:
    // code -200000 counts -36525 days, remainder -6, which becomes 1, Monday.
    if (d < 0) d += 7;
    return kWeekdays[d];
}

// The evenly spaced systems read just the first two VertArgs; the level lists read span of them,
// so span must not exceed MAXVERTARGS.
void print_vertical(const qgdstruct *v, int span) {
    switch (v->VerticalSystem) {
        case QGD_VERT_GENERIC:
            atmora::say("Generic linear vertical coordinate system:\n");
            atmora::say("\tBottom Bound: %f\n", static_cast<double>(v->VertArgs[0]));
            atmora::say("\tIncrement between levels:  %f\n", static_cast<double>(v->VertArgs[1]));
            break;
        case QGD_VERT_KM:
            atmora::say("Equally spaced levels in km:\n");
            atmora::say("\tBottom Bound: %f\n", static_cast<double>(v->VertArgs[0]));
            atmora::say("\tIncrement: %f\n", static_cast<double>(v->VertArgs[1]));
            break;
        case QGD_VERT_KM_LEVELS:
            atmora::say("Unequally spaced levels in km:\n");
            atmora::say("Level\tHeight(km)\n");
            // The span includes LowLev: a variable with Nl 10 and LowLev 5 needs 15 heights
            // listed.
            for (int k = 0; k < span; ++k)
                atmora::say("%3d     %10.3f\n", k + 1, static_cast<double>(v->VertArgs[k]));
            break;
        case QGD_VERT_MB_LEVELS:
            atmora::say("Unequally spaced levels in mb:\n");
            atmora::say("Level\tPressure(mb)\n");
            // VertArgs holds heights in km for this system too, converted here for display: 0 km
            // prints as 1012.500 mb.
            for (int k = 0; k < span; ++k)
                atmora::say("%3d     %10.3f\n", k + 1,
                            static_cast<double>(height_to_pressure(v->VertArgs[k])));
            break;
        // Also reached by the -1 that qgdInitStruct sets.
        default:
            atmora::say("Bad VerticalSystem value: %d\n", v->VerticalSystem);
            break;
    }
}

void print_projection(const qgdstruct *v) {
    const atmora::format::ProjectionKind *kind = atmora::format::projection_kind(v->Projection);
    if (kind == nullptr) {
        atmora::say("Bad projection number: %d\n", v->Projection);
        return;
    }
    atmora::say("%s", kind->heading);
    // Each argument is fetched through its slot, so the listing order need not be the order in
    // ProjArgs.
    for (int i = 0; i < kind->nargs; ++i) {
        const atmora::format::ProjectionArg &arg = kind->args[i];
        atmora::say("\t%s: %f%s\n", arg.label, static_cast<double>(v->ProjArgs[arg.slot]),
                    arg.unit);
    }
}

}  // namespace

extern "C" ATMORA_API void qgdPrintStruct(const qgdstruct *v) {
    // Loops stop at the array sizes, so an invalid record is listed as far as
    // the record can hold it.
    const int numvars = atmora::format::in_array(v->NumVars, MAXVARS);
    const int numtimes = atmora::format::in_array(v->NumTimes, MAXTIMES);
    const int span = atmora::vertical_levels(v);

    if (v->FileFormat != QGD_FORMAT_TAGGED)
        atmora::say("File format: cgrid  (ATMORA 3.3 or older)\n");
    else if (v->FileVersion[0] == '\0')
        atmora::say("File format: qgd  version: (4.0 or 4.1)\n");
    else
        atmora::say("File format: qgd  version: %.10s\n", v->FileVersion);
    if (v->CompressMode == 1)
        atmora::say("Compression:  1 byte per gridpoint.\n");
    else
        atmora::say("Compression:  %d bytes per gridpoint.\n", v->CompressMode);
    atmora::say("header size=%d\n", v->GridAreaStart);
    atmora::say("sizeof(qgdstruct)=%d\n", static_cast<int>(sizeof(qgdstruct)));
    atmora::say("\n");

    // The stored count is printed unclamped, so it can differ from the number of rows below; a
    // negative count lists none.
    atmora::say("NumVars = %d\n", v->NumVars);
    atmora::say("Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n");
    for (int i = 0; i < numvars; ++i) {
        // Precision at the field width: a name without its NUL stays in its field.
        atmora::say("%3d  %-10.10s %-10.20s %3d   %3d   %3d    %3d", i + 1, v->VarName[i],
                    v->Units[i], v->Nr, v->Nc, v->Nl[i], v->LowLev[i]);
        // qgdInitStruct starts MinVal at 1.0e35 and MaxVal at -1.0e35, so a range never filled in
        // is still inverted and shows as MISSING.
        if (v->MinVal[i] > v->MaxVal[i])
            atmora::say("     MISSING      MISSING\n");
        else
            atmora::say("     %-12g %-12g\n", static_cast<double>(v->MinVal[i]),
                        static_cast<double>(v->MaxVal[i]));
    }
    atmora::say("\n");

    atmora::say("NumTimes = %d\n", v->NumTimes);
    atmora::say("Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n");
    for (int i = 0; i < numtimes; ++i) {
        // The code packs HHMMSS in decimal digits: 93015 splits into 9, 30 and 15, printed as
        // 9:30:15.
        const int t = v->TimeStamp[i];
        atmora::say("%3d        %05d       %5d:%02d:%02d     %s\n", i + 1, v->DateStamp[i],
                    t / 10000, (t / 100) % 100, t % 100, weekday(v->DateStamp[i]));
    }
    atmora::say("\n");

    // Takes the clamped span, while the system number is passed on unchecked, since the switch
    // reports a bad one itself.
    print_vertical(v, span);
    atmora::say("\n");
    print_projection(v);
}
