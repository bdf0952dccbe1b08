// atmora demo: a sample file of analytic weather fields for a first look.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Builds a small weather file from closed formulas, so the same options give the same values on
// each run. run_demo fills a record through describe(), creates the file under a temporary path,
// writes one grid per step and variable from value(), then syncs, closes and commits it. The order
// matters: the record must be complete before the file is created from it, and the commit comes
// last so that a failed run does not replace the target. Options reach run_demo through g_opt,
// which demo_command binds to the command line.
struct DemoOptions {
    std::string out;
    int bytes_per_point = 2;
} g_opt;

// A 2.5-degree latitude/longitude grid over the North Atlantic and Europe,
// six pressure levels, a day in 6-hour steps.
constexpr int kRows = 17, kCols = 25, kSteps = 8;
// Row 0 is the northern edge and rows run south: 80 - 2.5 * 16 gives 40N for the last of 17 rows,
// and -40 + 2.5 * 24 gives 20E for the last of 25 columns.
constexpr float kNorth = 80.0f, kWest = -40.0f, kStep = 2.5f;
constexpr float kPressure[] = {1000.0f, 850.0f, 700.0f, 500.0f, 300.0f, 200.0f};
constexpr int kLevels = 6;
constexpr double kPi = 3.14159265358979323846;

struct Var {
    const char *name;
    const char *units;
    int levels;
};
// The position in this table is the variable number that value() switches on, so entries and cases
// must be reordered together, and kNumVars must match the length. A variable with fewer levels
// takes the first ones of kPressure: RH covers 1000 to 500 mb.
constexpr Var kVars[] = {
    {"T", "K", kLevels}, {"U", "m/s", kLevels}, {"V", "m/s", kLevels},
    {"PSL", "mb", 1},    {"RH", "%", 4},  // moisture matters in the lower troposphere only
};
constexpr int kNumVars = 5;

// A wave train drifting east by 5 degrees per step, 40 degrees long.
double phase(double lon, int t) {
    // Eight steps of 5 degrees make one full wavelength, so a step 8 would repeat step 0; the last
    // one written is 7.
    return 2.0 * kPi * (lon - 5.0 * t) / 40.0;
}

double sea_level_pressure(double lat, double lon, int t) {
    const double low = std::exp(-std::pow((lat - 60.0) / 10.0, 2.0));
    return 1013.0 - 24.0 * low * std::cos(phase(lon, t)) +
           6.0 * std::sin(kPi * (lat - 40.0) / 40.0);
}

double value(int var, int level, double lat, double lon, int t) {
    const double p = kPressure[level];
    const double sigma = 1.0 - p / 1000.0;  // 0 at the surface, 0.8 at 200 mb
    const double ph = phase(lon, t);
    switch (var) {
        case 0: {  // temperature: colder poleward and aloft, with the wave's warm sectors
            const double surface = 300.0 - 0.6 * (lat - 20.0);
            return surface * std::pow(p / 1000.0, 0.19) +
                   4.0 * std::cos(ph) * std::sin(kPi * (lat - 40.0) / 40.0);
        }
        case 1: {  // westerly jet, strongest aloft near 55N
            const double jet = std::exp(-std::pow((lat - 55.0) / 10.0, 2.0));
            return (5.0 + 40.0 * sigma) * jet + 6.0 * std::sin(ph) * jet;
        }
        case 2:  // meridional wind of the wave
            return 14.0 * (0.3 + sigma) * std::sin(ph) *
                   std::exp(-std::pow((lat - 55.0) / 12.0, 2.0));
        case 3:
            return sea_level_pressure(lat, lon, t);
        default: {  // relative humidity, missing where the level lies below the surface
            // At 60N, 40W and step 0 the phase is a whole turn, so the pressure is 1013 - 24 + 6 =
            // 995 mb and the 1000 mb point is missing. The level at 850 mb stays above ground
            // throughout.
            if (p > sea_level_pressure(lat, lon, t)) return MISSING;
            const double rh = 65.0 + 30.0 * std::sin(ph + 0.8) - 8.0 * level;
            return rh < 0.0 ? 0.0 : (rh > 100.0 ? 100.0 : rh);
        }
    }
}

void describe(qgdstruct &r, int bytes_per_point) {
    r.NumTimes = kSteps;
    r.NumVars = kNumVars;
    r.Nr = kRows;
    r.Nc = kCols;
    for (int v = 0; v < kNumVars; ++v) {
        r.Nl[v] = kVars[v].levels;
        r.LowLev[v] = 0;
        std::snprintf(r.VarName[v], sizeof r.VarName[v], "%s", kVars[v].name);
        std::snprintf(r.Units[v], sizeof r.Units[v], "%s", kVars[v].units);
    }
    int first_day = 0;
    qgdCivilToDays(2024, 1, 1, &first_day);
    for (int t = 0; t < kSteps; ++t) {
        // Step 5 is 108000 seconds, which splits into one whole day and 21600 seconds, so it is
        // stamped 2 January, 06:00.
        const int seconds = t * 6 * 3600;  // every six hours from 1 January 2024
        r.DateStamp[t] = qgdDayCode(first_day + seconds / 86400, 0);
        r.TimeStamp[t] = qgdSecondsToHHMMSS(seconds % 86400);
    }
    r.CompressMode = bytes_per_point;
    r.Projection = QGD_PROJ_LATLON;
    set_proj_arg(r, "north", kNorth);
    set_proj_arg(r, "west", kWest);
    set_proj_arg(r, "row_increment", kStep);
    set_proj_arg(r, "column_increment", kStep);
    r.VerticalSystem = QGD_VERT_MB_LEVELS;
    for (int k = 0; k < kLevels; ++k) r.VertArgs[k] = pressure_to_height(kPressure[k]);
}

int run_demo() {
    const DemoOptions &opt = g_opt;
    Record rec = new_record();
    if (!rec) return kFailed;
    describe(*rec, opt.bytes_per_point);
    OutputFile file(opt.out);
    if (!file.prepare()) return kFailed;
    int ok = 0, err = 0;
    forward(opt.out, capture([&] {
                errno = 0;
                ok = qgdCreateFile(file.temp_path().c_str(), rec.get());
                // Saved inside the lambda, before the work capture does afterwards can change
                // errno.
                err = errno;
            }));
    if (!ok) {
        // A nonzero AccessMode is taken as a record still open after the failed create. The
        // messages of this close are dropped, as the reason to report is that of the create.
        if (rec->AccessMode) capture([&] { qgdCloseFile(rec.get()); });
        error_line(opt.out + ": cannot create the file" + system_reason(err));
        return kFailed;
    }
    std::vector<float> grid;
    for (int t = 0; t < kSteps && ok; ++t) {
        for (int v = 0; v < kNumVars && ok; ++v) {
            const int nl = kVars[v].levels;
            grid.resize(static_cast<std::size_t>(kRows * kCols * nl));
            // Levels vary slowest, then rows, then columns: level 1, row 2, column 3 lands at (17
            // + 2) * 25 + 3 = 478.
            for (int l = 0; l < nl; ++l)
                for (int row = 0; row < kRows; ++row)
                    for (int col = 0; col < kCols; ++col)
                        grid[static_cast<std::size_t>((l * kRows + row) * kCols + col)] =
                            static_cast<float>(
                                value(v, l, kNorth - kStep * row, kWest + kStep * col, t));
            forward(opt.out, capture([&] {
                        errno = 0;
                        ok = qgdWriteGrid(rec.get(), t, v, grid.data());
                        err = errno;
                    }));
        }
    }
    int synced = 0, closed = 0;
    if (ok) forward(opt.out, capture([&] { synced = qgdSyncFile(rec.get()); }));
    // The close also runs after a failed write, so the record is not left open; the sync is
    // skipped in that case.
    forward(opt.out, capture([&] { closed = qgdCloseFile(rec.get()); }));
    if (!ok || !synced || !closed) {
        error_line(opt.out + ": writing failed" + system_reason(err));
        return kFailed;
    }
    if (!file.commit(true)) return kFailed;
    std::fprintf(data(),
                 "%s: %d variables (T, U, V, PSL, RH), %d steps of 6 hours, %d x %d points of "
                 "2.5 degrees, %d pressure levels, %d byte%s per point\n",
                 opt.out.c_str(), kNumVars, kSteps, kRows, kCols, kLevels, opt.bytes_per_point,
                 opt.bytes_per_point == 1 ? "" : "s");
    return kOk;
}

}  // namespace

Command demo_command() {
    Command c{"demo",
              "Write a sample tagged file of analytic fields: temperature T, winds U and V, "
              "sea-level pressure PSL and relative humidity RH (missing below the surface) on a "
              "2.5-degree latitude/longitude grid, 6 pressure levels from 1000 to 200 mb, 8 steps "
              "of 6 hours.",
              {},
              run_demo};
    c.argument("OUT", g_opt.out, "File to write (replaced when it exists, only once complete)")
        .integer("--bytes", g_opt.bytes_per_point, 1, 4, "Bytes per stored point: 1, 2 or 4 (default 2)",
                 {1, 2, 4});
    return c;
}

}  // namespace atmora_cli
