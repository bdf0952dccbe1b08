// Opening files for writing: a new file, or an existing tagged file.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "binio.h"
#include "files/files_internal.h"
#include "format/legacy.h"
#include "messages.h"
#include "qgd.h"

namespace {

// Gives back everything qgdUpdateFile took: the descriptor always, the
// record only when the call made it.
qgdstruct *abandon_update(qgdstruct *v, bool made_here) {
    close(v->FileHandle);
    v->FileHandle = -1;
    v->AccessMode = 0;
    if (made_here) qgdFreeStruct(v);
    return nullptr;
}

}  // namespace

extern "C" {

ATMORA_API int qgdCreateFile(const char *filename, qgdstruct *v) {
    const int fd =
        filename == nullptr ? -1 : open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        atmora::say("Error in qgdCreateFile: open failed\n");
        v->FileHandle = -1;
        v->AccessMode = 0;
        return 0;
    }
    v->FileHandle = fd;
    v->AccessMode = 'w';
    return atmora::write_qgd_header(v);
}

ATMORA_API qgdstruct *qgdUpdateFile(const char *filename, qgdstruct *v) {
    if (filename == nullptr) return nullptr;
    const int fd = open(filename, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    const bool made_here = v == nullptr;
    if (made_here) {
        v = qgdNewStruct();
        if (v == nullptr) {
            close(fd);
            return nullptr;
        }
    }
    v->FileHandle = fd;
    v->AccessMode = 'w';

    // Legacy files are read-only for us; refuse before their header is parsed.
    int word = 0;
    const bool legacy =
        read_int4(fd, &word) == 1 && atmora::format::legacy_variant(word) != nullptr;
    if (legacy) {
        atmora::say("Error: qgd library can't write cgrid format files.\n");
        return abandon_update(v, made_here);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) return abandon_update(v, made_here);
    if (!atmora::read_qgd_header(v)) return abandon_update(v, made_here);
    return v;
}

}  // extern "C"
