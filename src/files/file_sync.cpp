// Making what was written so far safe without closing the file.
#include <unistd.h>

#include "files/files_internal.h"
#include "messages.h"
#include "qgd.h"

extern "C" ATMORA_API int qgdSyncFile(qgdstruct *v) {
    if (v == nullptr || v->AccessMode != 'w') {
        atmora::say("Error in qgdSyncFile: no file open for writing\n");
        return 0;
    }
    // The header the close would write: current counts and value ranges.
    lseek(v->FileHandle, 0, SEEK_SET);
    int result = atmora::write_qgd_header(v, true);
    // The grids already out are worth keeping even when the header was not.
    if (fsync(v->FileHandle) != 0) {
        atmora::say("Error in qgdSyncFile: fsync failed\n");
        result = 0;
    }
    return result;
}
