/*
 * Uses the CF header from C99 (and, compiled again, from C++): every
 * declaration resolves to an unmangled definition of libatmora_cf, and the
 * texts it returns are released by its own free function.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qgd_cf.h"

typedef void (*entry_point)(void);

/* Functions with unlike signatures share one pointer type here; that is allowed because the table
   is only compared with null and no call goes through it. */
static const entry_point entry_points[] = {
    (entry_point)qgdDescribeCF,    (entry_point)qgdFreeCF,
    (entry_point)qgdDescribeCRS,   (entry_point)qgdComputeGridAxes,
    (entry_point)qgdComputeLatLon, (entry_point)qgdComputeGeoTransform,
    (entry_point)qgdRecordFromCF,  (entry_point)qgdCFCheckAxisSize,
    (entry_point)qgdCFTimeUnits,   (entry_point)qgdCFGridMappingCandidate,
};

int main(void) {
    qgdstruct v;
    char message[128];
    char *text;
    double y[2], x[3], lat[6], lon[6], gt[6];
    int failures = 0;
    size_t i;

    for (i = 0; i < sizeof entry_points / sizeof entry_points[0]; ++i)
        if (!entry_points[i]) ++failures;

    /* The defaults leave no time steps and no variables, so the record that follows describes a
       bare grid; the fields set next are the ones this grid changes. */
    qgdInitStruct(&v);
    v.Nr = 2;
    v.Nc = 3;
    v.VerticalSystem = 1;
    v.VertArgs[1] = 1.0f;
    v.Projection = 1;
    v.ProjArgs[0] = 50.0f;
    v.ProjArgs[2] = 1.0f;
    v.ProjArgs[3] = 2.0f;
    text = qgdDescribeCF(&v, message, (int)sizeof message);
    if (!text || !strstr(text, "\"latitude_longitude\"")) {
        fprintf(stderr, "FAILED: description (%s)\n", message);
        ++failures;
    }
    qgdFreeCF(text);
    text = qgdDescribeCRS(&v, NULL, 0);
    if (!text || strncmp(text, "GEOGCRS", 7) != 0) ++failures;
    qgdFreeCF(text);
    /* Row 1 lies one step of 1 south of 50, giving 49, and column 2 lies two steps of 2 east of 0,
       giving 4. */
    if (qgdComputeGridAxes(&v, y, x, NULL, 0) != 1 || y[1] != 49.0 || x[2] != 4.0) ++failures;
    if (qgdComputeLatLon(&v, lat, lon, NULL, 0) != 1 || lat[5] != 49.0 || lon[5] != 4.0) ++failures;
    /* The origin is the outer corner of the first cell, half a step beyond its centre: 0 - 2/2 =
       -1 and 50 + 1/2 = 50.5. */
    if (qgdComputeGeoTransform(&v, gt, NULL, 0) != 1 || gt[0] != -1.0 || gt[3] != 50.5) ++failures;
    return failures == 0 ? 0 : 1;
}
