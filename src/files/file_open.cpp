/*
 * Opens a grid file read-only and fills a record from its header, leaving the descriptor in the
 * record for qgdCloseFile.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "files/files_internal.h"
#include "qgd.h"

namespace atmora {

std::int64_t ltell(int fd) {
    return static_cast<std::int64_t>(lseek(fd, 0, SEEK_CUR));
}

}  // namespace atmora

extern "C" ATMORA_API qgdstruct *qgdOpenFile(const char *filename, qgdstruct *v) {
    if (filename == nullptr) return nullptr;
    const int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;

    const bool allocated = (v == nullptr);
    if (allocated) {
        v = qgdNewStruct();
        if (v == nullptr) {
            close(fd);
            return nullptr;
        }
    } else {
        // Reset only after the open succeeded, so a path that cannot be opened leaves the caller's
        // record untouched.
        qgdInitStruct(v);
    }
    v->FileHandle = fd;
    v->AccessMode = 'r';

    if (atmora::read_qgd_header(v)) return v;

    // A failed open gives back everything it took.
    close(fd);
    if (allocated) {
        qgdFreeStruct(v);
    } else {
        // With the mode cleared, qgdCloseFile refuses this record instead of closing the same
        // descriptor twice.
        v->FileHandle = -1;
        v->AccessMode = 0;
    }
    return nullptr;
}
