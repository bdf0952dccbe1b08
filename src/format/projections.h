// The projection table: each projection's name, its heading as the listing prints it,
// which ProjArgs slots it uses with their labels and units, and where the
// old single-argument tags put their value.
#pragma once

#include "qgd.h"

namespace atmora::format {

struct ProjectionArg {
    int slot;          // index into ProjArgs
    const char *key;   // its name for programs (qgdProjectionArg)
    const char *label;
    const char *unit;  // printed after the value, with its leading space; may be ""
};

struct ProjectionKind {
    const char *name;     // for people and programs (qgdProjectionName)
    const char *heading;  // the listing's heading line, newline included
    int nargs;
    ProjectionArg args[7];
};

constexpr int kProjections = QGD_PROJECTIONS;

// The projection numbered p, or null outside 0 .. kProjections - 1.
const ProjectionKind *projection_kind(int p);

// The ProjArgs slot that old tag 3001 .. 3013 fills under projection p, or -1
// when the tag's value is skipped.
int old_tag_slot(int p, int tag);

}  // namespace atmora::format
