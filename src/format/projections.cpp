/*
 * Answers questions about map projections from two constant tables. kKinds, indexed by projection
 * number, gives names, labels, units and ProjArgs slots; kOldSlots says where an old
 * single-argument tag puts its value. The exported functions go through projection_kind, whose
 * null result is their one test for a bad projection number. The strings they hand out are
 * literals, so callers may keep the pointers and must not free them.
 */
#include "format/projections.h"

#include <cstring>

#include "format/tags.h"

namespace atmora::format {

namespace {

// The row order is the projection number, and nargs must match the entries filled in: the rest of
// args is zeroed, with null keys, and the lookups below rely on nargs to stop before them.
constexpr ProjectionKind kKinds[kProjections] = {
    {"generic linear",
     "Generic linear projection:\n",
     4,
     {{0, "north", "North Boundary", ""},
      {1, "west", "West Boundary", ""},
      {2, "row_increment", "Row Increment", ""},
      {3, "column_increment", "Column Increment", ""}}},
    {"cylindrical equidistant",
     "Cylindrical Equidistant projection:\n",
     4,
     {{0, "north", "North Boundary", " degrees"},
      {1, "west", "West Boundary", " degrees"},
      {2, "row_increment", "Row Increment", " degrees"},
      {3, "column_increment", "Column Increment", " degrees"}}},
    {"Lambert conformal",
     "Lambert Conformal projection:\n",
     6,
     {{0, "latitude_1", "Standard Latitude 1", ""},
      {1, "latitude_2", "Standard Latitude 2", ""},
      {2, "pole_row", "North/South Pole Row", ""},
      {3, "pole_column", "North/South Pole Column", ""},
      {4, "central_longitude", "Central Longitude", ""},
      {5, "column_increment_km", "Column Increment", " km"}}},
    {"stereographic",
     "Stereographic:\n",
     5,
     {{0, "center_latitude", "Center Latitude", ""},
      {1, "center_longitude", "Center Longitude", ""},
      {2, "center_row", "Center Row", ""},
      {3, "center_column", "Center Column", ""},
      {4, "column_spacing", "Column Spacing", ""}}},
    {"rotated equidistant",
     "Rotated equidistant projection:\n",
     7,
     {{0, "latitude_0_0", "Latitude of grid(0,0)", ""},
      {1, "longitude_0_0", "Longitude of grid(0,0)", ""},
      {2, "row_increment", "Row Increment", " degress"},  // sic: the listing has always spelled it so
      {3, "column_increment", "Column Increment", " degrees"},
      {4, "center_latitude", "Center Latitude", ""},
      {5, "center_longitude", "Center Longitude", ""},
      {6, "rotation", "Rotation", " degrees"}}},
};

// Old tags 3001 .. 3013 by projection: generic, cylindrical, Lambert,
// stereographic, rotated.
constexpr signed char kOldSlots[kOldProjLast - kOldProjFirst + 1][kProjections] = {
    {0, 0, -1, -1, 0},   {1, 1, -1, -1, 1},   {2, 2, -1, -1, 2},   {3, 3, 5, 4, 3},
    {-1, -1, 0, -1, -1}, {-1, -1, 1, -1, -1}, {-1, -1, 2, -1, -1}, {-1, -1, 3, -1, -1},
    {-1, -1, 4, 1, 5},   {-1, -1, -1, 0, 4},  {-1, -1, -1, 2, -1}, {-1, -1, -1, 3, -1},
    {-1, -1, -1, -1, 6},
};

}  // namespace

const ProjectionKind *projection_kind(int p) {
    return p >= 0 && p < kProjections ? &kKinds[p] : nullptr;
}

// The row is the tag's distance from 3001 and the column is the projection. Tag 3004 is row 3, so
// it fills slot 5 (column_increment_km) under Lambert and slot 4 (column_spacing) under
// stereographic. A tag outside the range gives the same -1 as a table cell that skips the value.
int old_tag_slot(int p, int tag) {
    if (p < 0 || p >= kProjections || tag < static_cast<int>(kOldProjFirst) ||
        tag > static_cast<int>(kOldProjLast))
        return -1;
    return kOldSlots[tag - static_cast<int>(kOldProjFirst)][p];
}

}  // namespace atmora::format

extern "C" ATMORA_API const char *qgdProjectionName(int projection) {
    const atmora::format::ProjectionKind *kind = atmora::format::projection_kind(projection);
    return kind != nullptr ? kind->name : nullptr;
}

// Walking i up from 0 until -1 comes back lists a projection's arguments. On -1 the caller's key
// is not written.
extern "C" ATMORA_API int qgdProjectionArg(int projection, int i, const char **key) {
    const atmora::format::ProjectionKind *kind = atmora::format::projection_kind(projection);
    if (kind == nullptr || i < 0 || i >= kind->nargs) return -1;
    if (key != nullptr) *key = kind->args[i].key;
    return kind->args[i].slot;
}

// The reverse of qgdProjectionArg. The match is exact and case-sensitive, and a key counts only
// under its own projection: "rotation" gives 6 for projection 4 and -1 for the others.
extern "C" ATMORA_API int qgdProjectionSlot(int projection, const char *key) {
    const atmora::format::ProjectionKind *kind = atmora::format::projection_kind(projection);
    if (kind == nullptr || key == nullptr) return -1;
    for (int i = 0; i < kind->nargs; ++i)
        if (std::strcmp(kind->args[i].key, key) == 0) return kind->args[i].slot;
    return -1;
}
