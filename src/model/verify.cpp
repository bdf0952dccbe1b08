// Validation of a record: one printed line per violation, 1 when none.
//
// A record may come from a bad file, so its counts are not trusted as
// array bounds: the per-variable and per-step checks stop at the end of the
// arrays (the counts themselves have been reported by then), and the level
// order is checked over at most MAXVERTARGS heights.
#include <cstdint>
#include <cstdio>

#include "format/grid_layout.h"
#include "format/limits.h"
#include "messages.h"
#include "model/model_internal.h"
#include "processor.h"
#include "qgd.h"
#if defined(__x86_64__)
#include "model/x86/step_order_avx2.h"
#endif

namespace {

// Validation applies the bounds of a record valid to write.
constexpr atmora::format::Strength kStrength = atmora::format::Strength::valid;
using atmora::format::Bounds;

// Names from a file need not be terminated; never print past the field.
constexpr int kNameField = static_cast<int>(sizeof(qgdstruct::VarName[0]));

bool check_counts_and_names(const qgdstruct *v) {
    bool ok = true;
    if (v->NumVars < 0) {
        atmora::say("Invalid number of variables: %d\n", v->NumVars);
        ok = false;
    } else if (v->NumVars > atmora::format::vars_bounds().high) {
        atmora::say("Too many variables: %d  (Maximum is %d)\n", v->NumVars,
                    atmora::format::vars_bounds().high);
        ok = false;
    }
    const int nvars = atmora::format::in_array(v->NumVars, MAXVARS);
    for (int i = 0; i < nvars; ++i) {
        if (v->VarName[i][0] == '\0') {
            atmora::say("Missing variable name: VarName[%d]=\"\"\n", i);
            ok = false;
        }
    }
    return ok;
}

// The conversion of codes, remembered for the last code met in each of 64
// slots. Every slot starts as code 0 with its value.
template <int (*kConvert)(int)>
class CodeTable {
public:
    CodeTable() {
        const Slot zero{0, kConvert(0)};
        for (Slot &s : slots_) s = zero;
    }
    int operator()(int code) {
        Slot &s = slots_[static_cast<std::uint32_t>(code) * 2654435761u >> 26];
        if (s.code != code) s = Slot{code, kConvert(code)};
        return s.value;
    }

private:
    struct Slot {
        int code, value;
    };
    Slot slots_[64];
};

bool check_steps(const qgdstruct *v) {
    bool ok = true;
    if (v->NumTimes < 0) {
        atmora::say("Invalid number of timesteps: %d\n", v->NumTimes);
        ok = false;
    } else if (v->NumTimes > atmora::format::times_bounds().high) {
        atmora::say("Too many timesteps: %d  (Maximum is %d)\n", v->NumTimes,
                    atmora::format::times_bounds().high);
        ok = false;
    }
    const int ntimes = atmora::format::in_array(v->NumTimes, MAXTIMES);
    if (ntimes < 2) return ok;
#if defined(__x86_64__)
    // Steps in order, as they nearly always are: nothing to report.
    if (atmora::processor_has_avx2() && atmora::x86::steps_rise(v->DateStamp, v->TimeStamp, ntimes))
        return ok;
#endif
    // A step is later exactly when its instant, days times 2^32 plus seconds,
    // is larger (any two counts of seconds differ by less than 2^32). Dates
    // change slowly, so a date code like the one before keeps its count; the
    // times of day go through a table of those met so far, since a file's
    // steps repeat a few of them: nearly no code is converted twice.
    CodeTable<atmora::hhmmss_to_seconds> seconds;
    int date = v->DateStamp[0];
    std::int64_t day = atmora::yyddd_to_days(date);
    std::int64_t previous = day * (std::int64_t{1} << 32) + seconds(v->TimeStamp[0]);
    for (int i = 1; i < ntimes; ++i) {
        if (v->DateStamp[i] != date) {
            date = v->DateStamp[i];
            day = atmora::yyddd_to_days(date);
        }
        const std::int64_t current = day * (std::int64_t{1} << 32) + seconds(v->TimeStamp[i]);
        if (current <= previous) {
            atmora::say("Timestamp for step %d must be later than step %d\n", i, i - 1);
            ok = false;
        }
        previous = current;
    }
    return ok;
}

bool check_grid_shape(const qgdstruct *v) {
    bool ok = true;
    const Bounds rows = atmora::format::rows_bounds(kStrength);
    const Bounds columns = atmora::format::columns_bounds(kStrength);
    if (v->Nr < rows.low) {
        atmora::say("Too few rows: %d (%d is minimum)\n", v->Nr, rows.low);
        ok = false;
    } else if (v->Nr > rows.high) {
        atmora::say("Too many rows: %d (%d is maximum)\n", v->Nr, rows.high);
        ok = false;
    }
    if (v->Nc < columns.low) {
        atmora::say("Too few columns: %d (%d is minimum)\n", v->Nc, columns.low);
        ok = false;
    } else if (v->Nc > columns.high) {
        atmora::say("Too many columns: %d (%d is maximum)\n", v->Nc, columns.high);
        ok = false;
    }
    return ok;
}

bool check_levels(const qgdstruct *v) {
    bool ok = true;
    const int nvars = atmora::format::in_array(v->NumVars, MAXVARS);
    for (int i = 0; i < nvars; ++i) {
        // Summed in 64 bits: huge counts from a file must not wrap into range.
        const std::int64_t top = atmora::format::level_top(v->Nl[i], v->LowLev[i], kStrength);
        if (v->LowLev[i] < atmora::format::low_level_bounds(kStrength).low) {
            atmora::say("Low level cannot be negative for var %.*s: %d\n", kNameField,
                        v->VarName[i], v->LowLev[i]);
            ok = false;
        }
        const int min_levels = atmora::format::levels_bounds(kStrength).low;
        if (v->Nl[i] < min_levels) {
            atmora::say("Too few levels for var %.*s: %d (%d is minimum)\n", kNameField,
                        v->VarName[i], v->Nl[i], min_levels);
            ok = false;
        }
        if (top > atmora::format::top_bounds().high) {
            atmora::say("Too many levels for var %.*s: %lld (%d is maximum)\n", kNameField,
                        v->VarName[i], static_cast<long long>(top),
                        atmora::format::top_bounds().high);
            ok = false;
        }
    }
    return ok;
}

bool check_vertical(const qgdstruct *v) {
    const int nargs = atmora::vertical_levels(v);
    switch (v->VerticalSystem) {
        case QGD_VERT_GENERIC:
        case QGD_VERT_KM:
            if (static_cast<double>(v->VertArgs[1]) == 0.0) {
                atmora::say("Vertical level increment is zero, must be non-zero\n");
                return false;
            }
            return true;
        case QGD_VERT_KM_LEVELS:
            for (int k = 1; k < nargs; ++k) {
                const double hk = v->VertArgs[k];
                const double hprev = v->VertArgs[k - 1];
                if (hk <= hprev) {
                    atmora::say("Height[%d]=%f <= Height[%d]=%f, level heights must increase\n", k,
                                hk, k - 1, hprev);
                    return false;
                }
            }
            return true;
        case QGD_VERT_MB_LEVELS:
            for (int k = 1; k < nargs; ++k) {
                if (static_cast<double>(v->VertArgs[k]) <=
                    static_cast<double>(v->VertArgs[k - 1])) {
                    atmora::say(
                        "Pressure[%d]=%f >= Pressure[%d]=%f, level pressures must decrease\n", k,
                        static_cast<double>(height_to_pressure(v->VertArgs[k])), k - 1,
                        static_cast<double>(height_to_pressure(v->VertArgs[k - 1])));
                    return false;
                }
            }
            return true;
        default:
            atmora::say("VerticalSystem = %d, must be in 0..3\n", v->VerticalSystem);
            return false;
    }
}

// Comparisons with a NaN are false, so a NaN argument passes every range test.
bool outside(double x, double limit) {
    return x < -limit || x > limit;
}

bool check_projection(const qgdstruct *v) {
    const double a0 = v->ProjArgs[0];
    const double a1 = v->ProjArgs[1];
    const double a2 = v->ProjArgs[2];
    const double a3 = v->ProjArgs[3];
    const double a4 = v->ProjArgs[4];
    const double a5 = v->ProjArgs[5];
    const double a6 = v->ProjArgs[6];
    bool ok = true;
    switch (v->Projection) {
        case QGD_PROJ_GENERIC:
            if (a2 == 0.0) {
                atmora::say("Row Increment (ProjArgs[2]) can't be zero\n");
                ok = false;
            }
            if (a3 == 0.0) {
                atmora::say("Column increment (ProjArgs[3]) can't be zero\n");
                ok = false;
            }
            break;
        case QGD_PROJ_LATLON:
            if (a2 < 0.0) {
                atmora::say("Row Increment (ProjArgs[2]) = %g  (must be >=0.0)\n", a2);
                ok = false;
            }
            if (a3 <= 0.0) {
                atmora::say("Column Increment (ProjArgs[3]) = %g  (must be >=0.0)\n", a3);
                ok = false;
            }
            break;
        case QGD_PROJ_LAMBERT:
            if (outside(a0, 90.0)) {
                atmora::say("Lat1 (ProjArgs[0]) out of range: %g\n", a0);
                ok = false;
            }
            if (outside(a1, 90.0)) {
                atmora::say("Lat2 (ProjArgs[1] out of range: %g\n", a1);
                ok = false;
            }
            if (a5 <= 0.0) {
                atmora::say("ColInc (ProjArgs[5]) = %g  (must be >=0.0)\n", a5);
                ok = false;
            }
            break;
        case QGD_PROJ_STEREOGRAPHIC:
            if (outside(a0, 90.0)) {
                atmora::say("Central Latitude (ProjArgs[0]) out of range: ");
                atmora::say("%g  (must be in +/-90)\n", a0);
                ok = false;
            }
            if (outside(a1, 180.0)) {
                atmora::say("Central Longitude (ProjArgs[1]) out of range: ");
                atmora::say("%g  (must be in +/-180)\n", a1);
                ok = false;
            }
            if (a4 < 0.0) {
                atmora::say("Column spacing (ProjArgs[4]) = %g  (must be positive)\n", a4);
                ok = false;
            }
            break;
        case QGD_PROJ_ROTATED:
            if (a2 <= 0.0) {
                atmora::say("Row Increment (ProjArgs[2]) = %g  (must be >=0.0)\n", a2);
                ok = false;
            }
            if (a3 <= 0.0) {
                atmora::say("Column Increment = (ProjArgs[3]) %g  (must be >=0.0)\n", a3);
                ok = false;
            }
            if (outside(a4, 90.0)) {
                atmora::say("Central Latitude (ProjArgs[4]) out of range: ");
                atmora::say("%g  (must be in +/-90)\n", a4);
                ok = false;
            }
            if (outside(a5, 180.0)) {
                atmora::say("Central Longitude (ProjArgs[5]) out of range: ");
                atmora::say("%g  (must be in +/-180)\n", a5);
                ok = false;
            }
            if (outside(a6, 180.0)) {
                atmora::say("Central Longitude (ProjArgs[6]) out of range: ");
                atmora::say("%g  (must be in +/-180)\n", a6);
                ok = false;
            }
            break;
        default:
            atmora::say("Projection = %d, must be in 0..4\n", v->Projection);
            ok = false;
            break;
    }
    return ok;
}

}  // namespace

extern "C" ATMORA_API int qgdVerifyStruct(const qgdstruct *v) {
    if (v == nullptr) return 0;
    bool ok = check_counts_and_names(v);
    ok = check_steps(v) && ok;
    ok = check_grid_shape(v) && ok;
    ok = check_levels(v) && ok;
    if (!atmora::format::is_compress_mode(v->CompressMode)) {
        atmora::say("Bad CompressMode: %d (must be 1, 2 or 4)\n", v->CompressMode);
        ok = false;
    }
    ok = check_vertical(v) && ok;
    ok = check_projection(v) && ok;
    return ok ? 1 : 0;
}
