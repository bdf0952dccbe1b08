// Opening files for writing: a new file, or an existing tagged file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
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

// Read and write where the permissions allow, so the header writer can read
// the header it rewrites and a reservation emulated by writing can read what
// it reserves; else write-only. The old content goes only now, once the
// record has passed and the path has opened.
int open_for_create(const char *filename) {
    if (filename == nullptr) return -1;
    int fd = open(filename, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES) fd = open(filename, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" {

ATMORA_API int qgdCreateFile(const char *filename, qgdstruct *v) {
    // A create starts from no file, whatever the record was used for before,
    // and a failure leaves it so: no descriptor, no grid area, no grid taken.
    v->FileHandle = -1;
    v->AccessMode = 0;
    v->FilePos = 0;
    v->GridAreaStart = 0;
    v->StepBytes = 0;
    for (int &b : v->GridBytes) b = 0;
    // Refused before the path is touched, so an existing file stays whole.
    if (!atmora::header_writable(v)) return 0;
    const int fd = open_for_create(filename);
    if (fd < 0) {
        atmora::say("Error in qgdCreateFile: open failed\n");
        return 0;
    }
    v->FileHandle = fd;
    v->AccessMode = 'w';
    if (atmora::write_qgd_header(v)) return 1;
    close(fd);
    v->FileHandle = -1;
    v->AccessMode = 0;
    v->GridAreaStart = 0;
    return 0;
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
