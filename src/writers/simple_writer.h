// Shared between the simple writer and its Fortran-callable front; not exported.
#pragma once

#include "qgd.h"

namespace atmora {

// The record of the simple file in progress, or null when there is none.
qgdstruct *simple_record();

// True when numtimes and numvars fit the record's arrays; otherwise prints
// why and returns false. Counts below the minimum are left to validation.
bool simple_counts_fit(int numtimes, int numvars);

}  // namespace atmora
