// Arbitrary bytes as a grid file: open, read every grid, read runs of levels
// against the whole grids, list, close.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "qgd.h"

using namespace atmora_fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silence_stdout();
    return 0;
}

namespace {

// A grid that reads whole must give the same values level by level.
void check_levels(qgdstruct *v) {
    int checked = 0;
    for (int t = 0; t < v->NumTimes && checked < 4; ++t) {
        for (int var = 0; var < v->NumVars && checked < 4; ++var) {
            const std::int64_t points = grid_points(v, var);
            const int nl = v->Nl[var];
            if (points <= 0 || points > 65536 || nl <= 0) continue;
            ++checked;
            std::vector<float> whole(static_cast<std::size_t>(points));
            if (qgdReadGrid(v, t, var, whole.data()) != 1) continue;
            const std::size_t plane = static_cast<std::size_t>(points / nl);
            const int first = (t + var) % nl;
            const int count = nl - first;
            std::vector<float> run(plane * static_cast<std::size_t>(count));
            if (qgdReadLevels(v, t, var, first, count, run.data()) != 1)
                fail("levels of a grid that read whole could not be read");
            if (std::memcmp(run.data(), whole.data() + plane * first, run.size() * sizeof(float)))
                fail("levels differ from the same levels of the whole grid");
        }
    }
}

}  // namespace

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
    check_levels(v);
    qgdPrintStruct(v);
    if (qgdCloseFile(v) != 1) fail("close of a file open for reading failed");
    if (fd_is_open(free_fd)) fail("close left the descriptor open");
    if (given == nullptr) qgdFreeStruct(v);
    return 0;
}
