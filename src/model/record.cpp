// Record services: defaults, allocation, grid sizing and the Quarvo numbers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "model/model_internal.h"
#include "format/tags.h"
#include "qgd.h"

namespace {

// The counts of a record read from a bad file may exceed the arrays; an
// index is only used when it is inside both the count and the array. The
// time is checked first; the message names the calling function.
bool quarvo_index_ok(const qgdstruct *v, int time, int var, const char *function) {
    if (time < 0 || time >= atmora::format::in_array(v->NumTimes, MAXTIMES)) {
        atmora::say("Bad time argument to %s: %d\n", function, time);
        return false;
    }
    if (var < 0 || var >= atmora::format::in_array(v->NumVars, MAXVARS)) {
        atmora::say("Bad var argument to %s: %d\n", function, var);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

ATMORA_API void qgdInitStruct(qgdstruct *v) {
    std::memset(v, 0, sizeof *v);
    v->Projection = -1;
    v->VerticalSystem = -1;
    for (int i = 0; i < MAXVARS; ++i) {
        v->MinVal[i] = 1.0e35f;
        v->MaxVal[i] = -1.0e35f;
        v->LowLev[i] = 0;
    }
    std::memcpy(v->FileVersion, atmora::format::kCurrentVersion, sizeof atmora::format::kCurrentVersion);
    v->CompressMode = 1;
    v->FileHandle = -1;
}

ATMORA_API qgdstruct *qgdNewStruct(void) {
    qgdstruct *v = static_cast<qgdstruct *>(std::malloc(sizeof(qgdstruct)));
    if (v == nullptr) return nullptr;
    qgdInitStruct(v);
    return v;
}

ATMORA_API void qgdFreeStruct(qgdstruct *v) {
    std::free(v);
}

ATMORA_API int qgdSizeofGrid(const qgdstruct *v, int time, int var) {
    (void)time;
    if (var < 0 || var >= MAXVARS) return 0;
    // Wrapping unsigned product: the same value as the int product within the
    // limits, and no undefined overflow for the counts of a bad file.
    std::uint32_t size = static_cast<std::uint32_t>(v->Nr) * static_cast<std::uint32_t>(v->Nc) *
                         static_cast<std::uint32_t>(v->Nl[var]) *
                         static_cast<std::uint32_t>(v->CompressMode);
    return static_cast<int>(size);
}

ATMORA_API int qgdGetQuarvogrid(const qgdstruct *v, int time, int var, int *file, int *grid) {
    if (!quarvo_index_ok(v, time, var, "qgdGetQuarvogrid")) return 0;
    *file = v->QuarvoFile[time][var];
    *grid = v->QuarvoGrid[time][var];
    return 1;
}

ATMORA_API int qgdSetQuarvogrid(qgdstruct *v, int time, int var, int file, int grid) {
    if (!quarvo_index_ok(v, time, var, "qgdSetQuarvogrid")) return 0;
    // Low 16 bits as a signed short (modular conversion).
    v->QuarvoFile[time][var] = static_cast<short>(static_cast<std::uint16_t>(file));
    v->QuarvoGrid[time][var] = static_cast<short>(static_cast<std::uint16_t>(grid));
    return 1;
}

}  // extern "C"
