#include <cstdint>

#include "check.h"
#include "files/files_internal.h"

namespace atmora {

std::int64_t grid_position(const qgdstruct *v, int time, int var) {
    ATMORA_CHECK(time >= 0);
    ATMORA_CHECK(var >= 0);
    ATMORA_CHECK(time < v->NumTimes);
    ATMORA_CHECK(var < v->NumVars);
    // 64-bit throughout: a file of 4-byte codes can pass 2 and 4 GiB.
    std::int64_t pos = static_cast<std::int64_t>(v->GridAreaStart) +
                       static_cast<std::int64_t>(time) * v->StepBytes;
    for (int i = 0; i < var && i < MAXVARS; ++i) pos += v->GridBytes[i];
    return pos;
}

}  // namespace atmora
