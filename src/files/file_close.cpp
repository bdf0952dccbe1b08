// Closing a file: a file open for writing gets its header rewritten first.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "files/files_internal.h"
#include "qgd.h"

extern "C" {

ATMORA_API int qgdCloseFile(qgdstruct *v) {
    int result = 1;
    if (v->AccessMode == 'w') {
        // A descriptor that cannot seek would take a header at the wrong place.
        bool seek_reported = false;
        if (lseek(v->FileHandle, 0, SEEK_SET) != 0) {
            printf("Error in qgdCloseFile: seek failed\n");
            seek_reported = true;
            result = 0;
        } else if (!atmora::write_qgd_header(v)) {
            result = 0;
        }
        if (lseek(v->FileHandle, 0, SEEK_END) < 0) {
            if (!seek_reported) printf("Error in qgdCloseFile: seek failed\n");
            result = 0;
        }
        if (close(v->FileHandle) != 0) {
            printf("Error in qgdCloseFile: close failed\n");
            result = 0;
        }
    } else if (v->AccessMode == 'r') {
        if (close(v->FileHandle) != 0) {
            printf("Error in qgdCloseFile: close failed\n");
            result = 0;
        }
    } else {
        printf("Error in qgdCloseFile: bad qgdstruct argument\n");
        return 0;
    }
    v->FileHandle = -1;
    v->AccessMode = 0;
    return result;
}

}  // extern "C"
