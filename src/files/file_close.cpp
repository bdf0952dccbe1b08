// Closing a file: a file open for writing gets its header rewritten first.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "files/files_internal.h"
#include "messages.h"
#include "qgd.h"

extern "C" {

ATMORA_API int qgdCloseFile(qgdstruct *v) {
    if (v->AccessMode != 'w' && v->AccessMode != 'r') {
        atmora::say("Error in qgdCloseFile: bad qgdstruct argument\n");
        return 0;
    }
    int result = 1;
    if (v->AccessMode == 'w') {
        // The header writer seeks to the start again and reports a failure.
        lseek(v->FileHandle, 0, SEEK_SET);
        result = atmora::write_qgd_header(v);
        if (lseek(v->FileHandle, 0, SEEK_END) < 0 && result == 1) {
            atmora::say("Error in qgdCloseFile: seek failed\n");
            result = 0;
        }
    }
    if (close(v->FileHandle) != 0) {
        atmora::say("Error in qgdCloseFile: close failed\n");
        result = 0;
    }
    v->FileHandle = -1;
    v->AccessMode = 0;
    return result;
}

}  // extern "C"
