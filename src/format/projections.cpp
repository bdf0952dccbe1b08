#include "format/projections.h"

#include "format/tags.h"

namespace atmora::format {

namespace {

constexpr ProjectionKind kKinds[kProjections] = {
    {"Generic linear projection:\n",
     4,
     {{0, "North Boundary", ""},
      {1, "West Boundary", ""},
      {2, "Row Increment", ""},
      {3, "Column Increment", ""}}},
    {"Cylindrical Equidistant projection:\n",
     4,
     {{0, "North Boundary", " degrees"},
      {1, "West Boundary", " degrees"},
      {2, "Row Increment", " degrees"},
      {3, "Column Increment", " degrees"}}},
    {"Lambert Conformal projection:\n",
     6,
     {{0, "Standard Latitude 1", ""},
      {1, "Standard Latitude 2", ""},
      {2, "North/South Pole Row", ""},
      {3, "North/South Pole Column", ""},
      {4, "Central Longitude", ""},
      {5, "Column Increment", " km"}}},
    {"Stereographic:\n",
     5,
     {{0, "Center Latitude", ""},
      {1, "Center Longitude", ""},
      {2, "Center Row", ""},
      {3, "Center Column", ""},
      {4, "Column Spacing", ""}}},
    {"Rotated equidistant projection:\n",
     7,
     {{0, "Latitude of grid(0,0)", ""},
      {1, "Longitude of grid(0,0)", ""},
      {2, "Row Increment", " degress"},  // sic: the listing has always spelled it so
      {3, "Column Increment", " degrees"},
      {4, "Center Latitude", ""},
      {5, "Center Longitude", ""},
      {6, "Rotation", " degrees"}}},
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

int old_tag_slot(int p, int tag) {
    if (p < 0 || p >= kProjections || tag < static_cast<int>(kOldProjFirst) ||
        tag > static_cast<int>(kOldProjLast))
        return -1;
    return kOldSlots[tag - static_cast<int>(kOldProjFirst)][p];
}

}  // namespace atmora::format
