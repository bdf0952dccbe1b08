// The simple writer: one file in progress per process, numbers counted from 1.
#include "writers/simple_writer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "qgd.h"

namespace {

// The record of the file in progress; null when none is.
qgdstruct *Simple = nullptr;

// Whether the current record's file was created. A failed qgdCreate leaves
// its record current (qgdClose releases it), but its counts, levels or
// compression mode may be invalid, so grids must not be compressed for it.
bool SimpleCreated = false;

// Closes the current file (rewriting its header) and releases its record.
int finish_simple() {
    const int result = qgdCloseFile(Simple);
    qgdFreeStruct(Simple);
    Simple = nullptr;
    SimpleCreated = false;
    return result;
}

// A record whose create failed took no grids and has no header worth
// writing: it is let go without a close, so nothing is printed for it again.
void release_uncreated() {
    if (Simple->AccessMode != 0 && Simple->FileHandle >= 0) close(Simple->FileHandle);
    qgdFreeStruct(Simple);
    Simple = nullptr;
}

}  // namespace

namespace atmora {

qgdstruct *simple_record() {
    return Simple;
}

bool simple_counts_fit(int numtimes, int numvars) {
    if (numtimes > MAXTIMES) {
        atmora::say("Error: too many time steps: %d (%d is maximum)\n", numtimes, MAXTIMES);
        return false;
    }
    if (numvars > MAXVARS) {
        atmora::say("Error: too many variables: %d (%d is maximum)\n", numvars, MAXVARS);
        return false;
    }
    return true;
}

}  // namespace atmora

extern "C" {

ATMORA_API int qgdCreate(const char *filename, int numtimes, int numvars, int nr, int nc,
                         const int *nl, const char *varname, const int *times, const int *dates,
                         int compressmode, int projection, const float *proj_args, int vertical,
                         const float *vert_args) {
    // Refused before anything changes: the record's arrays cannot hold more.
    if (!atmora::simple_counts_fit(numtimes, numvars)) return 0;

    qgdstruct *rec = qgdNewStruct();
    if (rec == nullptr) {
        atmora::say("Error: qgdCreate: out of memory for the file record (needed %d bytes)\n",
                    static_cast<int>(sizeof(qgdstruct)));
        return 0;
    }
    // An earlier file still in progress is finished first, so its grids and
    // header reach the disk and its record is not leaked.
    if (Simple != nullptr) {
        if (SimpleCreated)
            finish_simple();
        else
            release_uncreated();
    }
    Simple = rec;

    rec->NumTimes = numtimes;
    rec->NumVars = numvars;
    rec->Nr = nr;
    rec->Nc = nc;
    for (int i = 0; i < numvars; ++i) {
        rec->Nl[i] = nl[i];
        rec->LowLev[i] = 0;
        const char *cell = varname + 10 * i;
        for (int j = 0; j < 9 && cell[j] != '\0'; ++j) rec->VarName[i][j] = cell[j];
        rec->VarName[i][9] = '\0';
    }
    for (int i = 0; i < numtimes; ++i) {
        rec->TimeStamp[i] = times[i];
        rec->DateStamp[i] = dates[i];
    }
    rec->CompressMode = compressmode;
    rec->Projection = projection;
    std::memcpy(rec->ProjArgs, proj_args, sizeof rec->ProjArgs);
    rec->VerticalSystem = vertical;
    if (vertical == QGD_VERT_MB_LEVELS) {
        // Pressures in mb are kept as heights in km; 1012.5 mb becomes -0.0.
        for (int i = 0; i < MAXVERTARGS; ++i) {
            const float p = vert_args[i];
            rec->VertArgs[i] = static_cast<double>(p) > 1.0e-6 ? pressure_to_height(p) : 0.0f;
        }
    } else {
        std::memcpy(rec->VertArgs, vert_args, sizeof rec->VertArgs);
    }

    if (!qgdCreateFile(filename, rec)) {
        atmora::say("Error in qgdCreateSimpleFile: unable to create %s\n",
                    filename != nullptr ? filename : "(null)");
        return 0;
    }
    SimpleCreated = true;
    return 1;
}

ATMORA_API int qgdCreateSimple(const char *filename, int numtimes, int numvars, int nr, int nc,
                               int nl, const char *varname, const int *times, const int *dates,
                               float northlat, float latinc, float westlon, float loninc,
                               float bottomhgt, float hgtinc) {
    int levels[MAXVARS];
    for (int &n : levels) n = nl;
    // The row increment arrives second but is stored third.
    float proj_args[MAXPROJARGS] = {northlat, westlon, latinc, loninc};
    float vert_args[MAXVERTARGS] = {bottomhgt, hgtinc};
    return qgdCreate(filename, numtimes, numvars, nr, nc, levels, varname, times, dates, 1, 1,
                     proj_args, 1, vert_args);
}

ATMORA_API int qgdSetLowLev(const int *lowlev) {
    if (Simple == nullptr) {
        atmora::say("Error: must call qgdCreate before qgdSetLowLev\n");
        return 0;
    }
    for (int i = 0; i < Simple->NumVars; ++i) Simple->LowLev[i] = lowlev[i];
    return 1;
}

ATMORA_API int qgdSetUnits(int var, const char *units) {
    if (Simple == nullptr) {
        atmora::say("Error: must call qgdCreate before qgdSetUnits\n");
        return 0;
    }
    if (var < 1 || var > Simple->NumVars) {
        atmora::say("Error: bad variable number in qgdSetUnits\n");
        return 0;
    }
    // The whole field is cleared, since the header stores all 20 bytes.
    char *field = Simple->Units[var - 1];
    std::memset(field, 0, sizeof Simple->Units[0]);
    for (int j = 0; j < 19 && units[j] != '\0'; ++j) field[j] = units[j];
    return 1;
}

ATMORA_API int qgdWrite(int time, int var, const float *data) {
    if (Simple == nullptr) {
        atmora::say("Error: must call qgdCreate before qgdWrite\n");
        return 0;
    }
    if (time < 1 || time > Simple->NumTimes) {
        atmora::say("Error in qgdWrite: bad timestep number: %d\n", time);
        return 0;
    }
    if (var < 1 || var > Simple->NumVars) {
        atmora::say("Error in qgdWrite: bad variable number: %d\n", var);
        return 0;
    }
    if (!SimpleCreated) {
        atmora::say("Error in qgdWrite: no file was created (qgdCreate failed)\n");
        return 0;
    }
    return qgdWriteGrid(Simple, time - 1, var - 1, data);
}

ATMORA_API int qgdClose(void) {
    if (Simple == nullptr) {
        atmora::say("Error: qgdClose: no file to close\n");
        return 0;
    }
    return finish_simple();
}

}  // extern "C"
