/*
 * libatmora_cf: a grid file's record described in the terms of the netCDF
 * Climate and Forecast (CF) conventions, and the coordinates of its points.
 *
 * One description serves every exporter: the netCDF writer, the tool and the
 * Python package all read it, so the mapping from a record to CF lives here
 * alone. Projection arithmetic is done by PROJ on one spherical earth of
 * radius QGD_CF_EARTH_RADIUS metres.
 *
 * Grid order: point (row r, column c) of a level plane is element r*Nc + c.
 * Row 0 lies at the north boundary and rows run south; columns run east.
 *
 * Results: 1 (or a pointer) on success, 0 (or NULL) on failure. A failing call
 * writes one line saying why into `message` (at most `message_size` bytes,
 * always NUL-terminated; pass NULL and 0 to do without). Nothing is printed.
 *
 * Threads: every function is reentrant; calls may run at the same time on
 * different records, or on one record that no thread changes meanwhile.
 */
#ifndef ATMORA_QGD_CF_H
#define ATMORA_QGD_CF_H

#include "qgd.h"

#if defined(ATMORA_CF_BUILDING_LIBRARY)
#define ATMORA_CF_API __attribute__((visibility("default")))
#else
#define ATMORA_CF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Radius of the one spherical earth, in metres (the `earth_radius` attribute). */
#define QGD_CF_EARTH_RADIUS 6371229.0
/* The fill value written for missing points (a grid value >= MISSING): the
   value they decode to. */
#define QGD_CF_FILL_VALUE QGD_MISSING_DECODED

/* The whole CF description of the record's data fields as JSON text (UTF-8,
   NUL-terminated): conventions, dimensions, coordinate variables with their
   attributes and values (2-D latitude/longitude without values: see
   qgdComputeLatLon), the grid mapping with its CF attributes and `crs_wkt`,
   the time axis, the vertical axes and every variable with its attributes.
   Release the text with qgdFreeCF. NULL when the record cannot be described
   (an invalid record, a projection PROJ refuses, memory short).
   Keys: "global_attributes"; "dimensions" [{"name", "size"}] in the order
   time, vertical axes, y, x; "coordinates" [{"name", "dimensions", "type",
   "attributes", "values"}]; "time_axis"; "vertical_axes" [{"name", "system",
   "low_level", "levels"}]; "grid_mapping" (null for projection 0, else
   {"name", "attributes"}); "geotransform" (as qgdComputeGeoTransform);
   "variables" [{"name", "record_name", "record_index", "dimensions", "type",
   "vertical_axis", "attributes"}]. Numbers are doubles; a coordinate's "type"
   says how to store it ("double", or "int64" for the time in whole seconds);
   the fill value and actual_range belong in the variable's own type (float). */
ATMORA_CF_API char *qgdDescribeCF(const qgdstruct *v, char *message, int message_size);

/* Releases a text returned by this library; NULL is accepted. */
ATMORA_CF_API void qgdFreeCF(char *text);

/* The CRS of the grid's projection as WKT2 (2019) text, to be released with
   qgdFreeCF; NULL for projection 0, which has no earth location, or on failure. */
ATMORA_CF_API char *qgdDescribeCRS(const qgdstruct *v, char *message, int message_size);

/* Fills y[Nr] and x[Nc] with the 1-D grid axes as the description names them:
   projection 0 y, x in the caller's units; 1 lat, lon in degrees; 2 and 3 y, x
   in metres of the projection plane; 4 rlat, rlon in rotated degrees. */
ATMORA_CF_API int qgdComputeGridAxes(const qgdstruct *v, double *y, double *x, char *message,
                                     int message_size);

/* Fills lat[Nr*Nc] and lon[Nr*Nc] with the geographic latitude (degrees north)
   and longitude (degrees east, within -180..180 except where the grid's own
   longitudes run past it, as in projection 1) of every point, in grid order.
   0 for projection 0, which has no earth location. */
ATMORA_CF_API int qgdComputeLatLon(const qgdstruct *v, double *lat, double *lon, char *message,
                                   int message_size);

/* Fills gt[6] with the affine transform from (column, row) of cell corners to
   the grid axes' coordinates: x = gt[0] + col*gt[1] + row*gt[2],
   y = gt[3] + col*gt[4] + row*gt[5]; gt[0], gt[3] are the outer corner of
   point (0, 0). The CRS is qgdDescribeCRS's. */
ATMORA_CF_API int qgdComputeGeoTransform(const qgdstruct *v, double *gt, char *message,
                                         int message_size);

/* The inverse of qgdDescribeCF, for writing a grid file from CF data. Reads a
   description in the same JSON form, as a netCDF reader finds it: "dimensions"
   ([{"name", "size"}]), "coordinates" (the 1-D coordinate variables, each
   {"name", "dimensions": [name], "attributes", "values"}, a value that is not
   finite given as text such as "nan"; a dimension without one counts 0, 1, 2,
   ...), the grid mapping, either as "grid_mapping" (null or {"name",
   "attributes"}) or as "grid_mappings" ({variable name: attributes}, looked up
   by each variable's grid_mapping attribute), and "variables" ([{"name",
   "dimensions", "attributes"}], all on one (time, [level], y, x) layout). With
   "date": "YYYY-MM-DD[THH:MM]" the variables have no time axis (on ([level],
   y, x)) and are one step at that date; "sphere": true a grid mapping on an
   ellipsoid or another sphere, whose points move when read on the one sphere,
   is taken (else refused naming the earth and the largest move) and the
   result gains "earth": {"moved" (metres), "text"}. 2-D coordinates on (y, x)
   with "values" (row by row) are the points' latitudes and longitudes: with
   no coordinate variable for y and x, the grid's axes are derived from them
   through the mapping and must be regular. A variable's "reverse" has no
   time entry when the variables have no time axis.
   "any_dimension_order": true a variable's dimensions may come in any order,
   each known by its coordinate's attributes. Sets *v (reset first; left alone
   on failure) to the record's description; CompressMode is the default and
   MinVal/MaxVal are unknown. Returns JSON text, released with qgdFreeCF, with
   one entry per record variable in record order: {"variables": [{"name",
   "record_index", "dimensions": [the variable's dimensions in record order],
   "reverse": [per dimension of that order, true where the file runs opposite
   to the record]}]}. NULL, naming the limit or the unknown mapping, when the
   format cannot hold it. */
ATMORA_CF_API char *qgdRecordFromCF(const char *description, qgdstruct *v, char *message,
                                    int message_size);

/* 1 when dimension `name` of `size` entries is not far beyond every axis the
   format holds, so a reader may read its coordinate; else 0 with the line
   qgdRecordFromCF would give it ("dimension t has ... entries, more than ..."). */
ATMORA_CF_API int qgdCFCheckAxisSize(const char *name, unsigned long long size, char *message,
                                     int message_size);

/* 1 when CF units text names a time unit, "<unit> since <date>": the test
   that makes a coordinate a time axis for every reader; 0 otherwise or for NULL. */
ATMORA_CF_API int qgdCFTimeUnits(const char *units);

/* 1 when a variable of `ndims` dimensions with these attributes (a JSON
   object's text, NULL for none) may be the grid mapping a variable names, and
   so belongs in a description's "grid_mappings": a scalar, or one with a
   grid_mapping_name; 0 otherwise, or for text that is not JSON. */
ATMORA_CF_API int qgdCFGridMappingCandidate(const char *attributes, int ndims);

#ifdef __cplusplus
}
#endif

#endif /* ATMORA_QGD_CF_H */
