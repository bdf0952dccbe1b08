/*
 * libatmora: gridded geophysical data files.
 *
 * The record `qgdstruct` describes one file: every variable at every time
 * step is one grid of Nr x Nc x Nl[var] points, stored per level as 1- or
 * 2-byte codes with a float scale and offset, or as the floats themselves.
 *
 * Results: 1 (or a record pointer) on success, 0 (or NULL) on failure.
 * Every diagnostic is a line on standard output, unless the calling thread
 * has asked to keep its messages (qgdCaptureMessages).
 *
 * Threads: a record and its open descriptor belong to one thread at a time,
 * except that threads may share a record opened for reading through
 * qgdReadLevels (see there). Functions that only transform memory
 * (compression, decompression, the conversions, the byte reversers) are
 * reentrant. Message capture is per thread. The simple writer keeps one
 * process-wide file and serves one thread.
 *
 * What a reader can and cannot tell: the format has no per-grid marker, so
 * these are limits of the format, not faults of the library.
 *  - A grid never written reads as zeros, with success (its bytes are a hole
 *    or zeros in the file), as long as the file reaches past it.
 *  - A grid cut off by a crash while grids were written out of file order
 *    can read as a success with wrong values.
 *  - A reader running while another process writes the same file can see a
 *    mix of old and new header and grids. Readers alone, each on its own
 *    record (or sharing one through qgdReadLevels), are safe.
 *  - Value ranges and appended steps reach the header only at qgdSyncFile or
 *    qgdCloseFile; a writer killed before either leaves the header it had.
 */
#ifndef ATMORA_QGD_H
#define ATMORA_QGD_H

#define ATMORA_VERSION_MAJOR 1
#define ATMORA_VERSION_MINOR 0
#define ATMORA_VERSION_PATCH 0
#define ATMORA_VERSION_NUMBER \
    (ATMORA_VERSION_MAJOR * 10000 + ATMORA_VERSION_MINOR * 100 + ATMORA_VERSION_PATCH)

#include "atmora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Limits: every array of the record is sized by them. */
#define MAXVARS 30
#define MAXTIMES 400
#define MAXROWS 200
#define MAXCOLUMNS 200
#define MAXLEVELS 100
#define MAXVERTARGS 101
#define MAXPROJARGS 100

/* A grid value of MISSING or more is missing. */
#define MISSING 1.0e30f
/* The value the decoder gives a missing point (qgdDecompressGrid, the grid readers). */
#define QGD_MISSING_DECODED 1.0e35f

/* FileFormat of a file in the tagged format; any other value is a legacy word. */
#define QGD_FORMAT_TAGGED 0

/* Values of the record's Projection: valid ones are 0 .. QGD_PROJECTIONS - 1. */
#define QGD_PROJ_GENERIC 0       /* generic linear */
#define QGD_PROJ_LATLON 1        /* cylindrical equidistant */
#define QGD_PROJ_LAMBERT 2       /* Lambert conformal */
#define QGD_PROJ_STEREOGRAPHIC 3 /* stereographic */
#define QGD_PROJ_ROTATED 4       /* rotated equidistant */
#define QGD_PROJECTIONS 5
/* Values of the record's VerticalSystem: valid ones are 0 .. QGD_VERTICAL_SYSTEMS - 1. */
#define QGD_VERT_GENERIC 0   /* generic linear: VertArgs[0] bottom, [1] increment */
#define QGD_VERT_KM 1        /* equally spaced km: [0] bottom, [1] increment */
#define QGD_VERT_KM_LEVELS 2 /* unequally spaced km: [k] height of level k */
#define QGD_VERT_MB_LEVELS 3 /* unequally spaced mb: [k] pressure_to_height of level k's mb */
#define QGD_VERTICAL_SYSTEMS 4

typedef struct qgdstruct {
    int NumTimes;                      /* time steps, 0..MAXTIMES */
    int NumVars;                       /* variables, 0..MAXVARS */
    int Nr;                            /* rows of every grid */
    int Nc;                            /* columns of every grid */
    int Nl[MAXVARS];                   /* levels of each variable */
    int LowLev[MAXVARS];               /* vertical level of each variable's level 0 */
    /* Names and units are NUL-terminated when the library writes them; a field
       read from a file may fill all its bytes, so bound reads by the width. */
    char VarName[MAXVARS][10];         /* at most 9 characters */
    char Units[MAXVARS][20];           /* at most 19 characters */
    int TimeStamp[MAXTIMES];           /* HHMMSS */
    int DateStamp[MAXTIMES];           /* YYDDD */
    float MinVal[MAXVARS];             /* MinVal > MaxVal: no value known */
    float MaxVal[MAXVARS];
    short QuarvoFile[MAXTIMES][MAXVARS];
    short QuarvoGrid[MAXTIMES][MAXVARS];
    int VerticalSystem;                /* 0..3, -1 while unset */
    float VertArgs[MAXVERTARGS];
    int Projection;                    /* 0..4, -1 while unset */
    float ProjArgs[MAXPROJARGS];
    int CompressMode;                  /* bytes per stored point: 1, 2 or 4 */
    char FileVersion[10];              /* "4.3" in a new record, "" for a legacy file */
    int FileFormat;                    /* QGD_FORMAT_TAGGED, else the legacy identification word */
    int FileHandle;                    /* descriptor, -1 when no file is open */
    char AccessMode;                   /* 'r', 'w' or 0 */
    int FilePos;                       /* header bytes written so far */
    int GridAreaStart;                 /* offset of the first grid; the header size */
    int GridBytes[MAXVARS];            /* bytes of one grid of each variable */
    int StepBytes;                     /* bytes of one time step */
} qgdstruct;

/* ---- Record services ---------------------------------------------------- */

/* Sets every field of *v to its default. */
ATMORA_API void qgdInitStruct(qgdstruct *v);
/* A new initialised heap record, or NULL (silently) when memory is short. */
ATMORA_API qgdstruct *qgdNewStruct(void);
/* Releases a record from qgdNewStruct; does not close its file. */
ATMORA_API void qgdFreeStruct(qgdstruct *v);
/* Bytes of the compressed values of one grid of `var`: Nr*Nc*Nl[var]*CompressMode
   (0 for a var outside 0..MAXVARS-1). `time` plays no part. */
ATMORA_API int qgdSizeofGrid(const qgdstruct *v, int time, int var);
/* Quarvo file and grid numbers of grid (time, var); 0 with a message on a bad index. */
ATMORA_API int qgdGetQuarvogrid(const qgdstruct *v, int time, int var, int *file, int *grid);
/* Stores the low 16 bits of `file` and `grid`; 0 with a message on a bad index. */
ATMORA_API int qgdSetQuarvogrid(qgdstruct *v, int time, int var, int file, int grid);

/* ---- Calendar and vertical conversions (reentrant) ----------------------- */

/* YYDDD date code to a day number (1 January 1900 is day 1). */
ATMORA_API int qgdYYDDDtoDays(int yyddd);
/* Day number to a YYDDD date code. */
ATMORA_API int qgdDaysToYYDDD(int days);
/* HHMMSS time code to seconds of the day. */
ATMORA_API int qgdHHMMSStoSeconds(int hhmmss);
/* Seconds to an HHMMSS time code; hours do not wrap. */
ATMORA_API int qgdSecondsToHHMMSS(int seconds);
/* 1 when a date code and a time code name an instant, else 0: the day part is a
   day of its year (1 to 365, or 366 in a leap year; the year as qgdYYDDDtoDays
   reads the year part, 1950 to 2099), the hour below 24, minute and second below 60. */
ATMORA_API int qgdCodesNameInstant(int yyddd, int hhmmss);
/* The instant the codes name as year, month (1-12), day, hour, minute and
   second in civil[0..5]; 0, civil untouched, when they name none. */
ATMORA_API int qgdCodesToCivil(int yyddd, int hhmmss, int *civil);
/* The instant as ISO 8601 text "YYYY-MM-DDThh:mm:ss" (20 bytes with the NUL);
   0, and "" where size allows, when the codes name none or size is below 20. */
ATMORA_API int qgdCodesToISO(int yyddd, int hhmmss, char *text, int size);
/* Day number (1 January 1900 is day 1) of a date of the proleptic Gregorian
   calendar in *days; 0, *days untouched, for a month or day that does not exist. */
ATMORA_API int qgdCivilToDays(int year, int month, int day, int *days);
/* The first and last years date codes name (NULL allowed): 1950 to 2049 with
   two-digit year parts, as qgdDaysToYYDDD writes them, or to 2099 when wide
   is 1 (year parts of 100 or more, counted from 1900). Reentrant. */
ATMORA_API void qgdCodeYears(int wide, int *first, int *last);
/* The date code of day number `days` (1 January 1900 is day 1) in the years
   qgdCodeYears gives for `wide`, 150001 for 1 January 2050 when wide is 1;
   0 for a day outside them. Reentrant. */
ATMORA_API int qgdDayCode(int days, int wide);
/* Pressure in mb to height in km (scale height 7.2 km, surface 1012.5 mb). */
ATMORA_API float pressure_to_height(float pressure);
/* Height in km to pressure in mb. */
ATMORA_API float height_to_pressure(float height);

/* ---- Validation and listing ---------------------------------------------- */

/* 1 when the record is consistent; prints one line per violation, 0 otherwise or for NULL. */
ATMORA_API int qgdVerifyStruct(const qgdstruct *v);
/* Prints a readable summary of the record. */
ATMORA_API void qgdPrintStruct(const qgdstruct *v);

/* ---- Grid codec (reentrant) ---------------------------------------------- */

/* Compresses nr*nc*nl floats into per-level ga/gb and codes of `compressmode` bytes. */
ATMORA_API void qgdCompressGrid(int nr, int nc, int nl, int compressmode, const float *data,
                                void *compdata, float *ga, float *gb, float *minval,
                                float *maxval);
/* Expands a compressed grid into nr*nc*nl floats; missing codes become QGD_MISSING_DECODED. */
ATMORA_API void qgdDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                                  const float *ga, const float *gb, float *data);

/* ---- Files --------------------------------------------------------------- */

/* Opens a file of either format for reading into *v (reset first) or a new record; NULL on failure. */
ATMORA_API qgdstruct *qgdOpenFile(const char *filename, qgdstruct *v);
/* Reads grid (time, var) as stored: ga, gb and the codes. 1 or 0. */
ATMORA_API int qgdReadCompressedGrid(qgdstruct *v, int time, int var, float *ga, float *gb,
                                     void *compdata);
/* Reads grid (time, var) as Nr*Nc*Nl[var] floats. 1 or 0. */
ATMORA_API int qgdReadGrid(qgdstruct *v, int time, int var, float *data);
/* Reads levels first .. first+count-1 of grid (time, var) of a file of either
   format as count*Nr*Nc floats, exactly the values qgdReadGrid gives for those
   levels; only their bytes are read and decoded. 1, or 0 with one message
   (bad arguments included). count 0 reads nothing and succeeds. It uses
   positioned reads and only reads the record: the descriptor's offset stays
   where it was, and for the legacy variant whose grids carry Quarvo numbers
   they are not recorded. Threads may share one record opened by qgdOpenFile as long as
   every thread calls only the level readers, qgdSizeofGrid and qgdGetQuarvogrid on it,
   and none closes or changes it meanwhile. */
ATMORA_API int qgdReadLevels(qgdstruct *v, int time, int var, int first, int count, float *data);
/* As qgdReadLevels, with every missing value (1.0e30 or more) written as
   fill (NaN, say) by the decoding pass itself; every other value keeps its
   bits. 1 or 0 with one message, as there; threads share as there. */
ATMORA_API int qgdReadLevelsFill(qgdstruct *v, int time, int var, int first, int count,
                                 float fill, float *data);
/* As qgdReadLevels (fill NULL) or qgdReadLevelsFill (*fill), with the codes
   read into the caller's scratch, of scratch_size bytes, instead of memory of
   its own: count*Nr*Nc*CompressMode bytes at least (qgdSizeofGrid of the grid
   always suffices); a smaller or NULL one is a bad argument. 1 or 0 with one
   message, as there; the scratch's contents afterwards mean nothing. Threads
   share the record as there, each with a scratch of its own. */
ATMORA_API int qgdReadLevelsScratch(qgdstruct *v, int time, int var, int first, int count,
                                    const float *fill, float *data, void *scratch,
                                    long long scratch_size);
/* Creates a tagged file described by *v and writes its header. 1 or 0; the
   record is checked before the path is touched, and after a failure it holds
   no file (AccessMode 0, FileHandle -1), whatever it held before. */
ATMORA_API int qgdCreateFile(const char *filename, qgdstruct *v);
/* Opens an existing tagged file for writing into *v (not reset) or a new record; NULL on failure. */
ATMORA_API qgdstruct *qgdUpdateFile(const char *filename, qgdstruct *v);
/* Both grid writers refuse, with a message, a file whose header was never
   written, and a record whose grid layout differs from the file's header. */
/* Stores an already compressed grid; MinVal/MaxVal are left alone. 1 or 0. */
ATMORA_API int qgdWriteCompressedGrid(qgdstruct *v, int time, int var, const float *ga,
                                      const float *gb, const void *compdata);
/* Compresses and stores a float grid, widening MinVal/MaxVal of `var`. 1 or 0. */
ATMORA_API int qgdWriteGrid(qgdstruct *v, int time, int var, const float *data);
/* Makes what was written so far safe while the file stays open for writing:
   rewrites the header in place with the current counts and value ranges, as
   qgdCloseFile would, then flushes the file to the disk (fsync). 1, or 0 with
   a message; the fsync is made even when the header could not be written. */
ATMORA_API int qgdSyncFile(qgdstruct *v);
/* Closes the file; a file open for writing gets its header rewritten first
   (refused, with the old header kept, where it would move grids). 1 or 0. */
ATMORA_API int qgdCloseFile(qgdstruct *v);
/* Mends a tagged file that a crash left in the middle of rewriting a header
   too large to be copied into its reserved space (no reader opens such a
   file): puts back the new header from the copy kept past the grids, and
   removes such a copy left behind by a rewrite that was whole. 1 when the
   file's header is whole afterwards, *repaired (may be NULL) then 1 when
   something was mended; 0 with a message. Not while a record has the file
   open for writing. */
ATMORA_API int qgdRepairFile(const char *path, int *repaired);

/* ---- The format's facts, asked rather than recomputed -------------------- */

/* 1 when the first n bytes of a file begin a grid file, and then *file_format
   (may be NULL) gets what FileFormat holds for it: 0 for the tagged format,
   else the file's legacy identification word; 0 for anything else (n < 4
   included). The first four bytes decide; the tagged magic's zero length
   word is checked when 8 bytes are given. Reentrant. */
ATMORA_API int qgdIdentifyFile(const void *bytes, long long n, int *file_format);

/* How one grid's bytes are stored (qgdGridExtent, qgdDecodeStoredGrid). */
#define QGD_STORED_TAGGED 0       /* Nl ga, Nl gb (big-endian floats), codes big-endian */
#define QGD_STORED_CGRID_LEVELS 1 /* legacy: Nl a, Nl b, signed 1-byte codes */
#define QGD_STORED_CGRID_GRID 2   /* legacy: one a and one b for all levels, signed codes */

/* Where grid (time, var) of an open file lies: *offset is its first byte of
   scale pairs, *bytes its pairs and codes (legacy Quarvo numbers and filler
   left out), *form its QGD_STORED_* form; NULL pointers are skipped. 1, or 0
   with nothing printed for indices outside the record or a record outside
   QGD_LIMITS_FIT. Only reads the record: threads may share it. */
ATMORA_API int qgdGridExtent(const qgdstruct *v, int time, int var, long long *offset,
                             long long *bytes, int *form);
/* The QGD_STORED_* form of every grid of a file whose FileFormat is
   file_format; -1 for a value that names no format. Reentrant. */
ATMORA_API int qgdStoredForm(int file_format);
/* The name of a QGD_STORED_* form: "tagged", "cgrid-levels" or "cgrid-grid"
   (the names of the Python package's codec); NULL for any other. Reentrant. */
ATMORA_API const char *qgdStoredFormName(int form);
/* Bytes of one stored grid of that form and shape, as qgdGridExtent counts
   them; -1 for a shape outside QGD_LIMITS_FIT or bytes per point the form
   has not (legacy forms: 1 only). Reentrant. */
ATMORA_API long long qgdStoredGridSize(int form, int nr, int nc, int nl, int compressmode);
/* Expands one grid from its `size` stored bytes (exactly those qgdGridExtent
   locates) into nr*nc*nl floats, the values qgdReadGrid gives. 1, or 0 with
   a message for a form, shape or size that do not match. Reentrant. */
ATMORA_API int qgdDecodeStoredGrid(int form, int nr, int nc, int nl, int compressmode,
                                   const void *stored, long long size, float *data);

/* Strengths of qgdCheckLimits. FIT: what the record's arrays and the grid
   readers' buffers hold (counts 0..MAX*, rows and columns 0..200, Nl >= 0,
   Nl + LowLev <= 100 with a negative LowLev taken as 0), the strength
   opening a file applies. VALID: what a file may be written with, the
   bounds qgdVerifyStruct applies (rows and columns 2..200, Nl >= 1,
   LowLev >= 0, Nl + LowLev <= 100, CompressMode 1, 2 or 4). */
#define QGD_LIMITS_FIT 0
#define QGD_LIMITS_VALID 1
/* 1 when the record's counts, dimensions and levels are within `strength`;
   else 0 with the first part outside, such as "Nr = 1 (2 to 200 are valid)",
   in reason[0..size-1] (NUL-terminated, cut to fit; reason may be NULL).
   Prints nothing; only reads the record. */
ATMORA_API int qgdCheckLimits(const qgdstruct *v, int strength, char *reason, int size);
/* The name of projection p (a QGD_PROJ_* value), such as "cylindrical
   equidistant"; NULL for any other p. Reentrant. */
ATMORA_API const char *qgdProjectionName(int projection);
/* Argument i (from 0, in the listing's order) of projection p: its ProjArgs
   slot, with its name in *key (NULL allowed), such as "north" or
   "row_increment"; -1, *key untouched, when p names no projection or has no
   argument i. Reentrant. */
ATMORA_API int qgdProjectionArg(int projection, int i, const char **key);
/* The ProjArgs slot of the argument named key (as qgdProjectionArg names it)
   of projection p; -1 when p names no projection or has no such argument. Reentrant. */
ATMORA_API int qgdProjectionSlot(int projection, const char *key);
/* The name of vertical system s (a QGD_VERT_* value), such as "unequally
   spaced mb"; NULL for any other s. Reentrant. */
ATMORA_API const char *qgdVerticalSystemName(int system);

/* ---- Whole-file check ----------------------------------------------------- */

/* What an open file holds against what its header describes. */
typedef struct {
    long long file_bytes;  /* size of the file */
    long long area_start;  /* offset of the grid area (GridAreaStart) */
    long long area_bytes;  /* bytes the described grids take */
    long long missing;     /* bytes of the grid area past the end of the file */
    long long extra;       /* bytes after the grid area */
    long long grids;       /* grids described (NumTimes * NumVars) */
    long long whole_grids; /* grids wholly in the file */
    int second_file;       /* 1 when the extra bytes begin with a header of either format */
} qgdextent;
/* Checks that the file open in *v holds exactly the grids its header describes:
   the header names variables and time steps, no byte of the grid area is
   missing and none follows it (a damaged header or files joined end to end).
   1, or 0 with one message per finding; *extent (NULL allowed) gets the figures
   either way (all 0 when no file is open). Only reads, with positioned reads:
   threads may share the record as for qgdReadLevels. */
ATMORA_API int qgdCheckFile(const qgdstruct *v, qgdextent *extent);

/* ---- Messages ------------------------------------------------------------ */

/* Capture is per thread and off until the thread asks. While it is on, the
   calling thread's messages are kept for it instead of printed; other threads
   print as before. At most 65536 bytes are kept between takes: the first
   message that does not fit ends the text with the line
   "[qgd: further messages dropped]" and later ones are lost until the next
   take. Turning capture off keeps what was kept. A fatal message printed
   just before the process aborts always goes to standard output. */
/* Turns capture on (non-zero) or off for the calling thread; returns the
   previous setting, 1 or 0. */
ATMORA_API int qgdCaptureMessages(int on);
/* The text kept for the calling thread since its last take ("" when none),
   and clears it. The pointer stays valid until the same thread's next
   qgdTakeMessages or its exit. Never NULL. */
ATMORA_API const char *qgdTakeMessages(void);

/* ---- Simple writer: one file at a time, numbers count from 1 -------------- */

/* `varname` holds numvars cells of 10 characters back to back. */
ATMORA_API int qgdCreate(const char *filename, int numtimes, int numvars, int nr, int nc,
                         const int *nl, const char *varname, const int *times, const int *dates,
                         int compressmode, int projection, const float *proj_args, int vertical,
                         const float *vert_args);
/* qgdCreate with 1-byte codes, a cylindrical equidistant map and equally spaced km levels. */
ATMORA_API int qgdCreateSimple(const char *filename, int numtimes, int numvars, int nr, int nc,
                               int nl, const char *varname, const int *times, const int *dates,
                               float northlat, float latinc, float westlon, float loninc,
                               float bottomhgt, float hgtinc);
ATMORA_API int qgdSetLowLev(const int *lowlev);
ATMORA_API int qgdSetUnits(int var, const char *units);
ATMORA_API int qgdWrite(int time, int var, const float *data);
ATMORA_API int qgdClose(void);

/* ---- Fortran entry points: every argument by reference ------------------- */

/* Texts are blank-padded: the file name is cut at its first blank, names are 10-character cells. */
ATMORA_API int qgdcreate(const char *filename, const int *numtimes, const int *numvars,
                         const int *nr, const int *nc, const int *nl, const char *varname,
                         const int *times, const int *dates, const int *compressmode,
                         const int *projection, const float *proj_args, const int *vertical,
                         const float *vert_args);
ATMORA_API int qgdcreatesimple(const char *filename, const int *numtimes, const int *numvars,
                               const int *nr, const int *nc, const int *nl, const char *varname,
                               const int *times, const int *dates, const float *northlat,
                               const float *latinc, const float *westlon, const float *loninc,
                               const float *bottomhgt, const float *hgtinc);
ATMORA_API int qgdsetlowlev(const int *lowlev);
ATMORA_API int qgdsetunits(const int *var, const char *units);
ATMORA_API int qgdwrite(const int *time, const int *var, const float *data);
ATMORA_API int qgdquarvofile(const int *time, const int *var, const int *filenum,
                             const int *gridnum);
ATMORA_API int qgdclose(void);

#ifdef __cplusplus
}
#endif

#endif /* ATMORA_QGD_H */
