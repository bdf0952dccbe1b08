/*
 * Uses the public headers from C99 (and, compiled again, from C++): every
 * declaration must resolve to an unmangled definition of the library, and
 * the record must have the same layout on both sides of the interface.
 */
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L /* mkstemp, unlink, lseek under -std=c99 */
#endif

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "binio.h"
#include "qgd.h"

#if !defined(ATMORA_VERSION_MAJOR) || !defined(ATMORA_VERSION_NUMBER)
#error "version macros missing"
#endif

/* A common type for functions of every signature. The pointers are compared with null and not
   called, since a call through the wrong type would be undefined. */
typedef void (*entry_point)(void);

/* Taking every address makes the link fail for a missing or mangled name. */
static const entry_point entry_points[] = {
    (entry_point)qgdInitStruct,
    (entry_point)qgdNewStruct,
    (entry_point)qgdFreeStruct,
    (entry_point)qgdSizeofGrid,
    (entry_point)qgdGetQuarvogrid,
    (entry_point)qgdSetQuarvogrid,
    (entry_point)qgdYYDDDtoDays,
    (entry_point)qgdDaysToYYDDD,
    (entry_point)qgdHHMMSStoSeconds,
    (entry_point)qgdSecondsToHHMMSS,
    (entry_point)qgdCodesNameInstant,
    (entry_point)qgdCodesToCivil,
    (entry_point)qgdCodesToISO,
    (entry_point)qgdCivilToDays,
    (entry_point)qgdCodeYears,
    (entry_point)qgdDayCode,
    (entry_point)pressure_to_height,
    (entry_point)height_to_pressure,
    (entry_point)qgdVerifyStruct,
    (entry_point)qgdPrintStruct,
    (entry_point)qgdCompressGrid,
    (entry_point)qgdDecompressGrid,
    (entry_point)qgdOpenFile,
    (entry_point)qgdReadCompressedGrid,
    (entry_point)qgdReadGrid,
    (entry_point)qgdReadLevels,
    (entry_point)qgdReadLevelsFill,
    (entry_point)qgdReadLevelsScratch,
    (entry_point)qgdCreateFile,
    (entry_point)qgdUpdateFile,
    (entry_point)qgdWriteCompressedGrid,
    (entry_point)qgdWriteGrid,
    (entry_point)qgdSyncFile,
    (entry_point)qgdRepairFile,
    (entry_point)qgdCloseFile,
    (entry_point)qgdIdentifyFile,
    (entry_point)qgdGridExtent,
    (entry_point)qgdStoredForm,
    (entry_point)qgdStoredFormName,
    (entry_point)qgdStoredGridSize,
    (entry_point)qgdDecodeStoredGrid,
    (entry_point)qgdCheckLimits,
    (entry_point)qgdProjectionName,
    (entry_point)qgdProjectionArg,
    (entry_point)qgdProjectionSlot,
    (entry_point)qgdVerticalSystemName,
    (entry_point)qgdCheckFile,
    (entry_point)qgdCaptureMessages,
    (entry_point)qgdTakeMessages,
    (entry_point)qgdCreate,
    (entry_point)qgdCreateSimple,
    (entry_point)qgdSetLowLev,
    (entry_point)qgdSetUnits,
    (entry_point)qgdWrite,
    (entry_point)qgdClose,
    (entry_point)qgdcreate,
    (entry_point)qgdcreatesimple,
    (entry_point)qgdsetlowlev,
    (entry_point)qgdsetunits,
    (entry_point)qgdwrite,
    (entry_point)qgdquarvofile,
    (entry_point)qgdclose,
    (entry_point)flip2,
    (entry_point)flip4,
    (entry_point)read_bytes,
    (entry_point)read_int2_array,
    (entry_point)read_uint2_array,
    (entry_point)read_int4,
    (entry_point)read_int4_array,
    (entry_point)read_float4,
    (entry_point)read_float4_array,
    (entry_point)read_block,
    (entry_point)write_bytes,
    (entry_point)write_int2_array,
    (entry_point)write_uint2_array,
    (entry_point)write_int4,
    (entry_point)write_int4_array,
    (entry_point)write_float4,
    (entry_point)write_float4_array,
    (entry_point)write_block,
};

/* Raised by expect; main turns it into the exit status. */
static int failures = 0;

/* Reports a failed check and carries on, so one run shows each mismatch instead of stopping at the
   first. The text is what identifies the check in the output. */
static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    qgdstruct *heap;
    qgdstruct v;
    size_t i;
    /* An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
       characters. */
    char path[] = "/tmp/atmora-abi-XXXXXX";
    int fd;
    int x = 0;
    float f = 0.0f;
    unsigned char bytes[8];

    for (i = 0; i < sizeof entry_points / sizeof entry_points[0]; ++i) {
        expect(entry_points[i] != NULL, "entry point resolved");
    }

    /* The library fills the record up to its last field as this side sees it. */
    memset(&v, 0x5A, sizeof v);
    /* The 0x5A filling makes a field that the library leaves unset, or sets at another offset,
       show up as a wrong value in the checks below. */
    qgdInitStruct(&v);
    expect(v.NumTimes == 0 && v.Projection == -1 && v.VerticalSystem == -1, "defaults");
    expect(v.CompressMode == 1 && v.FileHandle == -1 && v.StepBytes == 0, "late fields");
    /* The last element of a long array and a late scalar are looked at because a difference in
       array bounds or field sizes shifts them the most. */
    expect(v.GridBytes[MAXVARS - 1] == 0 && v.AccessMode == 0, "last fields");
    expect(strcmp(v.FileVersion, "4.3") == 0, "version text");

    /* Must come before v is changed below: the comparison covers all bytes of the record, so both
       have to be freshly initialised, with none of the 0x5A filling left in v. */
    heap = qgdNewStruct();
    expect(heap != NULL && memcmp(heap, &v, sizeof v) == 0, "heap record equals a stack record");
    qgdFreeStruct(heap);

    v.Nr = 3;
    v.Nc = 4;
    v.Nl[2] = 5;
    v.CompressMode = 2;
    /* Time 0 of variable 2 has 3 rows x 4 columns x 5 levels = 60 values, and compression mode 2
       stores each in 2 bytes, hence 120. */
    expect(qgdSizeofGrid(&v, 0, 2) == 120, "grid size");
    /* Year 50, day 1: 50 x 365 = 18250 days, 12 leap days from 1904 to 1948, and the day number 1
       give 18263. */
    expect(qgdYYDDDtoDays(50001) == 18263, "date code");
    /* 45296 seconds are 12 x 3600 + 34 x 60 + 56, written as the digits 12 34 56. */
    expect(qgdSecondsToHHMMSS(45296) == 123456, "time code");
    /* Without a matching prototype C would pass the float as a double, and the result would be
       wrong. Height 0 is the reference level, so the answer can be compared exactly. */
    expect(height_to_pressure(0.0f) == 1012.5f, "float passed and returned unwidened");

    /* A message kept for this thread comes back as text, once. */
    expect(qgdCaptureMessages(1) == 0, "capture was off");
    /* Time -1 is refused with a return of 0, and the text goes to the buffer that the next check
       reads. */
    expect(qgdGetQuarvogrid(&v, -1, 0, &x, &x) == 0, "bad time refused");
    expect(strcmp(qgdTakeMessages(), "Bad time argument to qgdGetQuarvogrid: -1\n") == 0,
           "message taken");
    /* Taking the text also empties the buffer, so a second call gives an empty string and not a
       null pointer. */
    expect(strcmp(qgdTakeMessages(), "") == 0, "taken once");
    /* The call returns the setting it replaces: 1 here, where the earlier call that switched
       capture on returned 0. */
    expect(qgdCaptureMessages(0) == 1, "capture was on");

    fd = mkstemp(path);
    expect(fd >= 0, "temporary file");
    if (fd >= 0) {
        /* With its name removed at once, the file lives on through fd and disappears when that is
           closed, even if a later check fails. */
        unlink(path);
        expect(write_int4(fd, 1) == 1 && write_float4(fd, 1.0f) == 1, "writes");
        /* Reads and writes share the descriptor's one file position, which stands at byte 8 after
           the two writes. */
        expect(lseek(fd, 0, SEEK_SET) == 0, "rewind");
        expect(read_bytes(fd, bytes, 8) == 8, "raw read");
        /* The integer 1 is stored as 00 00 00 01, so its set byte is the fourth; 1.0f is 3F 80 00
           00 in IEEE form and starts at byte 4. */
        expect(bytes[3] == 1 && bytes[4] == 0x3F && bytes[5] == 0x80, "big-endian bytes");
        expect(lseek(fd, 0, SEEK_SET) == 0, "rewind");
        /* The same bytes read through the typed functions must come back in the host's own order,
           whichever that is. */
        expect(read_int4(fd, &x) == 1 && x == 1, "int back");
        expect(read_float4(fd, &f) == 1 && f == 1.0f, "float back");
        close(fd);
    }
    return failures == 0 ? 0 : 1;
}
