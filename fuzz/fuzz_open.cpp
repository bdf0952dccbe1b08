// Arbitrary bytes as a grid file: open, read every grid, list, close.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "qgd.h"

using namespace atmora_fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    MemFile file(data, size);
    // Odd sizes go through a caller's record, even ones through a record the library makes.
    static qgdstruct caller;
    qgdstruct *given = (size & 1) ? &caller : nullptr;
    const int free_fd = lowest_free_fd();

    qgdstruct *v = qgdOpenFile(file.path(), given);
    if (v == nullptr) {
        if (fd_is_open(free_fd)) fail("failed open left its descriptor open");
        return 0;
    }
    if (given != nullptr && v != given) fail("open did not fill the caller's record");
    check_record_limits(v);
    read_every_grid(v);
    qgdPrintStruct(v);
    if (qgdCloseFile(v) != 1) fail("close of a file open for reading failed");
    if (fd_is_open(free_fd)) fail("close left the descriptor open");
    if (given == nullptr) qgdFreeStruct(v);
    return 0;
}
