// Entry points for Fortran callers: every argument by reference, texts
// blank-padded, numbers counted from 1. They drive the simple writer.
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "format/grid_layout.h"
#include "format/limits.h"
#include "format/projections.h"
#include "qgd.h"
#include "writers/simple_writer.h"

namespace {

// Width of a file-name text and of one variable-name cell.
constexpr int kFilenameWidth = 100;
constexpr int kNameWidth = 10;

// A file name ends at its first blank (Fortran pads with blanks); a zero
// character ends it too, so a text from C is not read past its end.
int copy_string(char *dest, const char *src, int m) {
    int i = 0;
    while (i < m - 1 && src[i] != ' ' && src[i] != '\0') {
        dest[i] = src[i];
        ++i;
    }
    dest[i] = '\0';
    return i;
}

// A name cell keeps at most m - 1 characters with the trailing blanks
// dropped; inner blanks stay.
int copy_string2(char *dest, const char *src, int m) {
    int i = 0;
    for (; i < m && src[i] != '\0'; ++i) dest[i] = src[i];
    for (; i < m; ++i) dest[i] = '\0';
    dest[m - 1] = '\0';
    for (int k = m - 2; k >= 0 && dest[k] == ' '; --k) dest[k] = '\0';
    return static_cast<int>(std::strlen(dest));
}

// An argument at or above MISSING was not set by the caller.
bool unset(float x) {
    return static_cast<double>(x) >= 1.0e30;
}

// 1-based index of the first unset argument among the first n, or 0.
int first_unset(const float *args, int n) {
    for (int i = 0; i < n; ++i)
        if (unset(args[i])) return i + 1;
    return 0;
}

bool check_projection(int projection, const float *proj_args) {
    const atmora::format::ProjectionKind *kind = atmora::format::projection_kind(projection);
    if (kind == nullptr) {
        atmora::say("Error: projection invalid\n");
        return false;
    }
    if (projection == QGD_PROJ_LATLON) {
        // The simple writer's own argument names.
        static const char *const names[4] = {"northlat", "westlon", "latinc", "loninc"};
        for (int i = 0; i < kind->nargs; ++i) {
            if (unset(proj_args[i])) {
                atmora::say("Error: %s (proj_args(%d)) invalid\n", names[i], i + 1);
                return false;
            }
        }
        return true;
    }
    const int bad = first_unset(proj_args, kind->nargs);
    if (bad != 0) {
        atmora::say("Error: proj_args(%d) invalid\n", bad);
        return false;
    }
    return true;
}

bool check_vertical(int vertical, const float *vert_args, int maxnl) {
    switch (vertical) {
        case QGD_VERT_GENERIC:
        case QGD_VERT_KM:
            if (unset(vert_args[0])) {
                atmora::say("Error: bottomhgt (vert_args(1)) invalid\n");
                return false;
            }
            if (unset(vert_args[1])) {
                atmora::say("Error: hgtinc (vert_args(2)) invalid\n");
                return false;
            }
            return true;
        case QGD_VERT_KM_LEVELS:
        case QGD_VERT_MB_LEVELS: {
            // The caller's array has MAXVERTARGS entries; more levels than
            // that are refused by the record validation anyway.
            const int n = maxnl < MAXVERTARGS ? maxnl : MAXVERTARGS;
            const int bad = first_unset(vert_args, n);
            if (bad != 0) {
                atmora::say("Error: vert_args(%d) invalid\n", bad);
                return false;
            }
            return true;
        }
        default:
            atmora::say("Error: vertical invalid\n");
            return false;
    }
}

}  // namespace

extern "C" {

ATMORA_API int qgdcreate(const char *filename, const int *numtimes, const int *numvars,
                         const int *nr, const int *nc, const int *nl, const char *varname,
                         const int *times, const int *dates, const int *compressmode,
                         const int *projection, const float *proj_args, const int *vertical,
                         const float *vert_args) {
    char name[kFilenameWidth];
    copy_string(name, filename, kFilenameWidth);

    if (*numtimes < 1) {
        atmora::say("Error: numtimes invalid\n");
        return 0;
    }
    if (*numvars < 1) {
        atmora::say("Error: numvars invalid\n");
        return 0;
    }
    // Before any array is walked: the names go into MAXVARS cells.
    if (!atmora::simple_counts_fit(*numtimes, *numvars)) return 0;
    if (*nr < 2) {
        atmora::say("Error: nr invalid\n");
        return 0;
    }
    if (*nc < 2) {
        atmora::say("Error: nc invalid\n");
        return 0;
    }
    int maxnl = 0;
    for (int i = 0; i < *numvars; ++i) {
        if (nl[i] < 1) {
            atmora::say("Error: nl(%d) invalid\n", i + 1);
            return 0;
        }
        if (nl[i] > maxnl) maxnl = nl[i];
    }
    char names[MAXVARS][kNameWidth] = {};
    for (int i = 0; i < *numvars; ++i) {
        if (copy_string2(names[i], varname + kNameWidth * i, kNameWidth) == 0) {
            atmora::say("Error: unitialized varname(%d)\n", i + 1);
            return 0;
        }
    }
    for (int i = 0; i < *numtimes; ++i) {
        if (times[i] < 0) {
            atmora::say("Error: times(%d) invalid\n", i + 1);
            return 0;
        }
        if (dates[i] < 0) {
            atmora::say("Error: dates(%d) invalid\n", i + 1);
            return 0;
        }
    }
    if (!atmora::format::is_compress_mode(*compressmode)) {
        atmora::say("Error: compressmode invalid\n");
        return 0;
    }
    if (!check_projection(*projection, proj_args)) return 0;
    if (!check_vertical(*vertical, vert_args, maxnl)) return 0;

    return qgdCreate(name, *numtimes, *numvars, *nr, *nc, nl, &names[0][0], times, dates,
                     *compressmode, *projection, proj_args, *vertical, vert_args);
}

ATMORA_API int qgdcreatesimple(const char *filename, const int *numtimes, const int *numvars,
                               const int *nr, const int *nc, const int *nl, const char *varname,
                               const int *times, const int *dates, const float *northlat,
                               const float *latinc, const float *westlon, const float *loninc,
                               const float *bottomhgt, const float *hgtinc) {
    int levels[MAXVARS];
    for (int &n : levels) n = *nl;
    // The row increment arrives second but is stored third.
    const float proj_args[MAXPROJARGS] = {*northlat, *westlon, *latinc, *loninc};
    const float vert_args[MAXVERTARGS] = {*bottomhgt, *hgtinc};
    const int compressmode = 1;
    const int projection = QGD_PROJ_LATLON;
    const int vertical = QGD_VERT_KM;
    return qgdcreate(filename, numtimes, numvars, nr, nc, levels, varname, times, dates,
                     &compressmode, &projection, proj_args, &vertical, vert_args);
}

ATMORA_API int qgdsetlowlev(const int *lowlev) {
    return qgdSetLowLev(lowlev);
}

ATMORA_API int qgdsetunits(const int *var, const char *units) {
    return qgdSetUnits(*var, units);
}

ATMORA_API int qgdwrite(const int *time, const int *var, const float *data) {
    return qgdWrite(*time, *var, data);
}

ATMORA_API int qgdquarvofile(const int *time, const int *var, const int *filenum,
                             const int *gridnum) {
    qgdstruct *rec = atmora::simple_record();
    if (rec == nullptr) {
        atmora::say("Error: must call qgdCreate before qgdquarvofile\n");
        return 0;
    }
    if (*time < 1 || *time > rec->NumTimes) {
        atmora::say("Bad time argument to qgdSetQuarvogrid: %d\n", *time);
        return 0;
    }
    if (*var < 1 || *var > rec->NumVars) {
        atmora::say("Bad var argument to qgdSetQuarvogrid: %d\n", *var);
        return 0;
    }
    // Only the low 16 bits fit; the conversion wraps modulo 2^16.
    rec->QuarvoFile[*time - 1][*var - 1] = static_cast<short>(*filenum);
    rec->QuarvoGrid[*time - 1][*var - 1] = static_cast<short>(*gridnum);
    return 1;
}

ATMORA_API int qgdclose(void) {
    return qgdClose();
}

}  // extern "C"
