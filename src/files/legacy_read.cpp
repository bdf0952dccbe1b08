// Reader of the legacy cgrid files (their variants in format/legacy.h). Counts are bounded by the record's limits before they size
// anything, and a header that ends early is refused.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binio.h"
#include "files/files_internal.h"
#include "format/legacy.h"
#include "messages.h"
#include "format/grid_layout.h"
#include "format/limits.h"
#include "qgd.h"

namespace atmora {
namespace {

void report_short_file() {
    atmora::say("Error:  Unexpected end of file, ");
    atmora::say("file may be corrupted.\n");
}

bool count_ok(const char *what, int value, int limit) {
    if (value < 0) {
        atmora::say("Error: bad cgrid header, negative number of %s: %d\n", what, value);
        return false;
    }
    if (value > limit) {
        atmora::say("Error: bad cgrid header, too many %s: %d (%d is maximum)\n", what, value,
                    limit);
        return false;
    }
    return true;
}

// A legacy header is read at the fits strength, as a tagged one is (its
// variables all start at level 0).
bool dimensions_ok(int numtimes, int numvars, int nr, int nc, int levels) {
    using format::Strength;
    return count_ok("time steps", numtimes, format::times_bounds().high) &&
           count_ok("variables", numvars, format::vars_bounds().high) &&
           count_ok("rows", nr, format::rows_bounds(Strength::fits).high) &&
           count_ok("columns", nc, format::columns_bounds(Strength::fits).high) &&
           count_ok("levels", levels, format::levels_bounds(Strength::fits).high);
}

// Trailing blanks and NULs go, the first byte always stays.
void store_name(char *dst, const char *raw, int width) {
    char b[8];
    std::memcpy(b, raw, static_cast<std::size_t>(width));
    for (int i = width - 1; i >= 1; --i) {
        if (b[i] != ' ' && b[i] != '\0') break;
        b[i] = '\0';
    }
    int i = 0;
    for (; i < width && b[i] != '\0'; ++i) dst[i] = b[i];
    for (; i <= width; ++i) dst[i] = '\0';
}

bool read_all_int4(int fd, int *a, int n) {
    return n == 0 || read_int4_array(fd, a, n) == n;
}
bool read_all_float4(int fd, float *a, int n) {
    return n == 0 || read_float4_array(fd, a, n) == n;
}
bool read_all_bytes(int fd, char *a, int n) {
    return n == 0 || read_bytes(fd, a, n) == n;
}

// Dimensions are within the limits here, so a grid's bytes fit an int.
int grid_bytes(const format::LegacyVariant &k, const qgdstruct *v, int levels) {
    return static_cast<int>(
        format::legacy_grid_bytes(k, format::grid_points(v->Nr, v->Nc, levels), levels));
}

int read_fixed_tables(int fd, qgdstruct *v, const format::LegacyVariant &k) {
    const int T = k.table_steps;
    const int V = k.table_vars;
    v->GridAreaStart = format::fixed_table_grid_area(k);

    int counts[5];
    if (!read_all_int4(fd, counts, 5)) {
        report_short_file();
        return 0;
    }
    const int levels = counts[4];
    if (!dimensions_ok(counts[0], counts[1], counts[2], counts[3], levels)) return 0;
    v->NumTimes = counts[0];
    v->NumVars = counts[1];
    v->Nr = counts[2];
    v->Nc = counts[3];
    for (int i = 0; i < v->NumVars; ++i) {
        v->Nl[i] = levels;
        v->LowLev[i] = 0;
    }

    float f[6];
    int table[MAXTIMES];
    char names[4 * MAXVARS];
    if (!read_all_float4(fd, f, 6)) {
        report_short_file();
        return 0;
    }
    v->ProjArgs[0] = f[0];
    v->ProjArgs[1] = f[1];
    v->ProjArgs[2] = f[3];
    v->ProjArgs[3] = f[4];
    const float top = f[2];
    const float increment = f[5];
    v->VerticalSystem = QGD_VERT_KM;
    const float below = increment * static_cast<float>(levels - 1);
    v->VertArgs[0] = top - below;
    v->VertArgs[1] = increment;

    if (!read_all_int4(fd, table, T)) {
        report_short_file();
        return 0;
    }
    for (int i = 0; i < T; ++i) v->DateStamp[i] = qgdDaysToYYDDD(table[i]);
    if (!read_all_int4(fd, table, T)) {
        report_short_file();
        return 0;
    }
    for (int i = 0; i < T; ++i) v->TimeStamp[i] = qgdSecondsToHHMMSS(table[i]);
    if (!read_all_bytes(fd, names, 4 * V)) {
        report_short_file();
        return 0;
    }
    for (int i = 0; i < V; ++i) store_name(v->VarName[i], names + 4 * i, 4);

    const int bytes = grid_bytes(k, v, levels);
    const int P = bytes - 8;  // the codes with their filler, behind the pair
    for (int i = 0; i < v->NumVars; ++i) v->GridBytes[i] = bytes;
    v->StepBytes = bytes * v->NumVars;
    for (int i = 0; i < v->NumVars; ++i) {
        v->MinVal[i] = 999999.9f;
        v->MaxVal[i] = -999999.9f;
    }

    // Range scan: each grid's pair, codes skipped. A pair that is not all
    // there means the file ends early; a last grid short of filler still passes.
    for (int t = 0; t < v->NumTimes; ++t) {
        for (int var = 0; var < v->NumVars; ++var) {
            float ab[2];
            if (read_float4_array(fd, ab, 2) != 2 || lseek(fd, P, SEEK_CUR) < 0) {
                report_short_file();
                return 0;
            }
            const double a = ab[0];
            const double b = ab[1];
            const float low = static_cast<float>(-(125.0 + b) / a);
            const float high = static_cast<float>((125.0 - b) / a);
            if (low < v->MinVal[var]) v->MinVal[var] = low;
            if (high > v->MaxVal[var]) v->MaxVal[var] = high;
        }
    }
    return 1;
}

int read_per_level(int fd, qgdstruct *v, const format::LegacyVariant &k) {
    int counts[6];  // G, NumVars, NumTimes, Nr, Nc, L
    if (!read_all_int4(fd, counts, 6)) {
        report_short_file();
        return 0;
    }
    const int G = counts[0];
    const int levels = counts[5];
    if (!count_ok("time entries", G, MAXTIMES) ||
        !dimensions_ok(counts[2], counts[1], counts[3], counts[4], levels))
        return 0;
    v->NumVars = counts[1];
    v->NumTimes = counts[2];
    v->Nr = counts[3];
    v->Nc = counts[4];
    for (int i = 0; i < v->NumVars; ++i) v->Nl[i] = levels;

    float incs[2];
    if (!read_all_float4(fd, incs, 2) || !read_all_float4(fd, v->VertArgs, levels)) {
        report_short_file();
        return 0;
    }
    v->ProjArgs[2] = incs[0];
    v->ProjArgs[3] = incs[1];

    v->VerticalSystem = QGD_VERT_KM;
    if (levels >= 2) {
        const float d = v->VertArgs[1] - v->VertArgs[0];
        for (int i = 2; i < levels; ++i)
            if (v->VertArgs[i] - v->VertArgs[i - 1] != d) v->VerticalSystem = QGD_VERT_KM_LEVELS;
        if (v->VerticalSystem == QGD_VERT_KM) v->VertArgs[1] = d;
    } else {
        // One level or none defines no spacing; a unit step keeps the record valid.
        v->VertArgs[1] = 1.0f;
    }

    char names[8 * MAXVARS];
    if (!read_all_bytes(fd, names, 8 * v->NumVars) || !read_all_float4(fd, v->MinVal, v->NumVars) ||
        !read_all_float4(fd, v->MaxVal, v->NumVars)) {
        report_short_file();
        return 0;
    }
    for (int i = 0; i < v->NumVars; ++i) store_name(v->VarName[i], names + 8 * i, 8);

    int table[MAXTIMES];
    if (!read_all_int4(fd, table, G)) {
        report_short_file();
        return 0;
    }
    for (int i = 0; i < G; ++i) v->TimeStamp[i] = qgdSecondsToHHMMSS(table[i]);
    if (!read_all_int4(fd, table, G)) {
        report_short_file();
        return 0;
    }
    for (int i = 0; i < G; ++i) v->DateStamp[i] = qgdDaysToYYDDD(table[i]);
    float bounds[MAXTIMES];
    if (!read_all_float4(fd, bounds, G)) {
        report_short_file();
        return 0;
    }
    if (G > 0) v->ProjArgs[0] = bounds[0];
    if (!read_all_float4(fd, bounds, G)) {
        report_short_file();
        return 0;
    }
    if (G > 0) v->ProjArgs[1] = bounds[0];

    const int bytes = grid_bytes(k, v, levels);
    for (int i = 0; i < v->NumVars; ++i) v->GridBytes[i] = bytes;
    v->StepBytes = v->NumVars * bytes;
    v->GridAreaStart = format::per_level_grid_area(levels, v->NumVars, G);
    return 1;
}

}  // namespace

int read_comp_header(int fd, qgdstruct *v) {
    int word;
    if (lseek(fd, 0, SEEK_SET) < 0 || !read_int4(fd, &word)) {
        report_short_file();
        return 0;
    }
    const format::LegacyVariant &k = format::legacy_layout(word);
    const int ok = k.one_pair ? read_fixed_tables(fd, v, k) : read_per_level(fd, v, k);
    if (!ok) return 0;
    v->CompressMode = 1;
    v->Projection = QGD_PROJ_LATLON;
    v->FileVersion[0] = '\0';
    return 1;
}

int read_comp_grid(qgdstruct *v, int time, int var, float *ga, float *gb, unsigned char *compdata) {
    // Every read must arrive whole: one that fails short of the end of the file
    // would leave the offset behind and the codes would come from elsewhere.
    const int fd = v->FileHandle;
    const format::GridExtent e = format::grid_extent(v, time, var);
    const std::int64_t start = e.quarvo_at >= 0 ? e.quarvo_at : e.pairs_at;
    if (lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return 0;
    if (e.quarvo_at >= 0) {
        int numbers[2] = {0, 0};
        if (read_int4_array(fd, numbers, 2) != 2) return 0;
        v->QuarvoFile[time][var] = static_cast<short>(numbers[0] & 0xFFFF);
        v->QuarvoGrid[time][var] = static_cast<short>(numbers[1] & 0xFFFF);
    }
    const int levels = v->Nl[var];
    // A one-pair grid reads its pair into ab, a per-level grid its pairs into ga and gb.
    const bool one_pair = e.form == format::Form::cgrid_grid;
    float ab[2] = {0.0f, 0.0f};
    float *a = one_pair ? &ab[0] : ga;
    float *b = one_pair ? &ab[1] : gb;
    if (one_pair ? read_float4_array(fd, ab, 2) != 2
                     : read_float4_array(fd, ga, levels) != levels ||
                           read_float4_array(fd, gb, levels) != levels)
        return 0;
    format::convert_pairs(format::legacy_layout(v->FileFormat), a, b, levels, ga, gb);
    // The counts of a record altered after the open may not multiply in an int.
    const std::int64_t n64 = e.code_bytes;
    if (n64 < 0 || n64 > INT32_MAX) return 0;
    const int n = static_cast<int>(n64);
    if (n > 0 && read_bytes(fd, compdata, n) != n) return 0;
    format::convert_codes(compdata, n);
    return 1;
}

}  // namespace atmora
