// Whether an open file holds exactly what its header describes. A header that
// lost a tag to damage reads without complaint (an unknown tag is skipped), and
// files joined end to end read as the first alone; both show only in the bytes
// the header leaves unaccounted for.
#include <sys/stat.h>

#include <cstdint>

#include "binio/positioned_io.h"
#include "format/grid_layout.h"
#include "format/identify.h"
#include "format/limits.h"
#include "messages.h"
#include "qgd.h"

using atmora::say;

int qgdCheckFile(const qgdstruct *v, qgdextent *extent) {
    qgdextent e{};
    if (extent) *extent = e;
    if (v == nullptr) return 0;
    struct stat st;
    if (v->FileHandle < 0 || v->AccessMode == 0 || fstat(v->FileHandle, &st) != 0) {
        say("Error in qgdCheckFile: no file is open\n");
        return 0;
    }
    const int times = atmora::format::in_array(v->NumTimes, MAXTIMES);
    const int vars = atmora::format::in_array(v->NumVars, MAXVARS);
    e.file_bytes = static_cast<long long>(st.st_size);
    e.area_start = v->GridAreaStart;
    e.area_bytes = static_cast<long long>(times) * v->StepBytes;
    e.grids = static_cast<long long>(times) * vars;
    for (int t = 0; t < times; ++t) {
        for (int i = 0; i < vars; ++i) {
            const long long end = atmora::format::grid_position(v, t, i) + v->GridBytes[i];
            if (end <= e.file_bytes) ++e.whole_grids;
        }
    }
    const long long end = e.area_start + e.area_bytes;
    const long long have = e.file_bytes > e.area_start ? e.file_bytes - e.area_start : 0;
    e.missing = have < e.area_bytes ? e.area_bytes - have : 0;
    e.extra = e.file_bytes > end ? e.file_bytes - end : 0;
    unsigned char head[8];
    int format = 0;
    if (e.extra >= 8 && atmora::read_up_to(v->FileHandle, head, sizeof head, end) == 8)
        e.second_file = atmora::format::identify(head, sizeof head, &format) ? 1 : 0;
    if (extent) *extent = e;

    int whole = 1;
    if (v->NumVars == 0) {
        say("Header describes no variables\n");
        whole = 0;
    }
    if (v->NumTimes == 0) {
        say("Header describes no time steps\n");
        whole = 0;
    }
    if (e.missing > 0) {
        say("File cut short: %lld bytes of the grid area missing, %lld of %lld grids whole\n",
            e.missing, e.whole_grids, e.grids);
        whole = 0;
    }
    if (e.extra > 0) {
        say("%lld bytes after the grid area%s\n", e.extra,
            e.second_file ? ", beginning with the header of another grid file" : "");
        whole = 0;
    }
    return whole;
}
