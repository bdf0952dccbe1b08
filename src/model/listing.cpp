// The readable listing of a record.
#include <cstdio>

#include "model/model_internal.h"
#include "qgd.h"

namespace {

const char kWeekdays[7][10] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};

// Days before day 0 count back through the week too.
const char *weekday(int yyddd) {
    int d = atmora::yyddd_to_days(yyddd) % 7;
    if (d < 0) d += 7;
    return kWeekdays[d];
}

void print_vertical(const qgdstruct *v, int span) {
    switch (v->VerticalSystem) {
        case 0:
            std::printf("Generic linear vertical coordinate system:\n");
            std::printf("\tBottom Bound: %f\n", static_cast<double>(v->VertArgs[0]));
            std::printf("\tIncrement between levels:  %f\n", static_cast<double>(v->VertArgs[1]));
            break;
        case 1:
            std::printf("Equally spaced levels in km:\n");
            std::printf("\tBottom Bound: %f\n", static_cast<double>(v->VertArgs[0]));
            std::printf("\tIncrement: %f\n", static_cast<double>(v->VertArgs[1]));
            break;
        case 2:
            std::printf("Unequally spaced levels in km:\n");
            std::printf("Level\tHeight(km)\n");
            for (int k = 0; k < span; ++k)
                std::printf("%3d     %10.3f\n", k + 1, static_cast<double>(v->VertArgs[k]));
            break;
        case 3:
            std::printf("Unequally spaced levels in mb:\n");
            std::printf("Level\tPressure(mb)\n");
            for (int k = 0; k < span; ++k)
                std::printf("%3d     %10.3f\n", k + 1,
                            static_cast<double>(height_to_pressure(v->VertArgs[k])));
            break;
        default:
            std::printf("Bad VerticalSystem value: %d\n", v->VerticalSystem);
            break;
    }
}

void print_projection(const qgdstruct *v) {
    const float *a = v->ProjArgs;
    auto d = [a](int i) { return static_cast<double>(a[i]); };
    switch (v->Projection) {
        case 0:
            std::printf("Generic linear projection:\n");
            std::printf("\tNorth Boundary: %f\n", d(0));
            std::printf("\tWest Boundary: %f\n", d(1));
            std::printf("\tRow Increment: %f\n", d(2));
            std::printf("\tColumn Increment: %f\n", d(3));
            break;
        case 1:
            std::printf("Cylindrical Equidistant projection:\n");
            std::printf("\tNorth Boundary: %f degrees\n", d(0));
            std::printf("\tWest Boundary: %f degrees\n", d(1));
            std::printf("\tRow Increment: %f degrees\n", d(2));
            std::printf("\tColumn Increment: %f degrees\n", d(3));
            break;
        case 2:
            std::printf("Lambert Conformal projection:\n");
            std::printf("\tStandard Latitude 1: %f\n", d(0));
            std::printf("\tStandard Latitude 2: %f\n", d(1));
            std::printf("\tNorth/South Pole Row: %f\n", d(2));
            std::printf("\tNorth/South Pole Column: %f\n", d(3));
            std::printf("\tCentral Longitude: %f\n", d(4));
            std::printf("\tColumn Increment: %f km\n", d(5));
            break;
        case 3:
            std::printf("Stereographic:\n");
            std::printf("\tCenter Latitude: %f\n", d(0));
            std::printf("\tCenter Longitude: %f\n", d(1));
            std::printf("\tCenter Row: %f\n", d(2));
            std::printf("\tCenter Column: %f\n", d(3));
            std::printf("\tColumn Spacing: %f\n", d(4));
            break;
        case 4:
            std::printf("Rotated equidistant projection:\n");
            std::printf("\tLatitude of grid(0,0): %f\n", d(0));
            std::printf("\tLongitude of grid(0,0): %f\n", d(1));
            std::printf("\tRow Increment: %f degress\n", d(2));
            std::printf("\tColumn Increment: %f degrees\n", d(3));
            std::printf("\tCenter Latitude: %f\n", d(4));
            std::printf("\tCenter Longitude: %f\n", d(5));
            std::printf("\tRotation: %f degrees\n", d(6));
            break;
        default:
            std::printf("Bad projection number: %d\n", v->Projection);
            break;
    }
}

}  // namespace

extern "C" ATMORA_API void qgdPrintStruct(const qgdstruct *v) {
    // Loops stop at the array sizes, so an invalid record is listed as far as
    // the record can hold it.
    const int numvars = atmora::in_array(v->NumVars, MAXVARS);
    const int numtimes = atmora::in_array(v->NumTimes, MAXTIMES);
    const int span = atmora::vertical_levels(v);

    if (v->FileFormat != 0)
        std::printf("File format: cgrid  (ATMORA 3.3 or older)\n");
    else if (v->FileVersion[0] == '\0')
        std::printf("File format: qgd  version: (4.0 or 4.1)\n");
    else
        std::printf("File format: qgd  version: %.10s\n", v->FileVersion);
    if (v->CompressMode == 1)
        std::printf("Compression:  1 byte per gridpoint.\n");
    else
        std::printf("Compression:  %d bytes per gridpoint.\n", v->CompressMode);
    std::printf("header size=%d\n", v->GridAreaStart);
    std::printf("sizeof(qgdstruct)=%d\n", static_cast<int>(sizeof(qgdstruct)));
    std::printf("\n");

    std::printf("NumVars = %d\n", v->NumVars);
    std::printf("Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n");
    for (int i = 0; i < numvars; ++i) {
        // Precision at the field width: a name without its NUL stays in its field.
        std::printf("%3d  %-10.10s %-10.20s %3d   %3d   %3d    %3d", i + 1, v->VarName[i],
                    v->Units[i], v->Nr, v->Nc, v->Nl[i], v->LowLev[i]);
        if (v->MinVal[i] > v->MaxVal[i])
            std::printf("     MISSING      MISSING\n");
        else
            std::printf("     %-12g %-12g\n", static_cast<double>(v->MinVal[i]),
                        static_cast<double>(v->MaxVal[i]));
    }
    std::printf("\n");

    std::printf("NumTimes = %d\n", v->NumTimes);
    std::printf("Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n");
    for (int i = 0; i < numtimes; ++i) {
        const int t = v->TimeStamp[i];
        std::printf("%3d        %05d       %5d:%02d:%02d     %s\n", i + 1, v->DateStamp[i],
                    t / 10000, (t / 100) % 100, t % 100, weekday(v->DateStamp[i]));
    }
    std::printf("\n");

    print_vertical(v, span);
    std::printf("\n");
    print_projection(v);
}
