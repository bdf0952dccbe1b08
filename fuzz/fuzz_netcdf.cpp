// Arbitrary bytes as a netCDF file converted to a grid file, in memory: either
// a one-line refusal and no output, or a grid file that opens and reads.
//
// Only the classic formats (CDF-1, -2 and -5) go further than the first
// bytes: the HDF5 reader below netCDF-4 is a library of its own, not
// instrumented here. netCDF-C itself has faults of its own on hostile
// headers, which the tool isolates by reading in a child process; here each
// input is first read whole by netCDF-C alone in a child, and only one it
// survives goes on to the import.
#include <netcdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "netcdf_exchange.h"
#include "qgd.h"

using namespace atmora_fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silence_stdout();
    return 0;
}

// The sanitizers' hook, absent from the plain replay build.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*)(void));

namespace {

// Every part of the file as netCDF-C reads it: dimensions, attributes, values.
void read_everything(const char *path) {
    int nc;
    if (nc_open(path, NC_NOWRITE, &nc) != NC_NOERR) return;
    int ndims = 0, nvars = 0;
    nc_inq_ndims(nc, &ndims);
    nc_inq_nvars(nc, &nvars);
    for (int d = 0; d < ndims; ++d) {
        char name[NC_MAX_NAME + 1];
        std::size_t len;
        nc_inq_dim(nc, d, name, &len);
    }
    for (int v = -1; v < nvars; ++v) {
        int natts = 0;
        nc_inq_varnatts(nc, v, &natts);
        for (int a = 0; a < natts; ++a) {
            char name[NC_MAX_NAME + 1];
            nc_type type;
            std::size_t len = 0;
            if (nc_inq_attname(nc, v, a, name) != NC_NOERR ||
                nc_inq_att(nc, v, name, &type, &len) != NC_NOERR || len > 4096)
                continue;
            std::vector<double> values(len + 1);
            std::vector<char> text(len + 1);
            if (type == NC_CHAR)
                nc_get_att_text(nc, v, name, text.data());
            else if (type != NC_STRING)
                nc_get_att_double(nc, v, name, values.data());
        }
        if (v < 0) continue;
        int vdims = 0;
        nc_inq_varndims(nc, v, &vdims);
        if (vdims > NC_MAX_VAR_DIMS) continue;
        int ids[NC_MAX_VAR_DIMS];
        nc_inq_vardimid(nc, v, ids);
        std::size_t points = 1;
        for (int d = 0; d < vdims; ++d) {
            std::size_t len = 0;
            nc_inq_dimlen(nc, ids[d], &len);
            points = len > (1u << 20) || points * len > (1u << 20) ? (1u << 21) : points * len;
        }
        nc_type type;
        nc_inq_vartype(nc, v, &type);
        if (points > (1u << 20) || type == NC_CHAR || type == NC_STRING) continue;
        std::vector<double> values(points + 1);
        nc_get_var_double(nc, v, values.data());
    }
    nc_close(nc);
}

// Whether netCDF-C alone reads the file through without dying.
bool netcdf_survives(const char *path) {
    const pid_t pid = fork();
    if (pid == 0) {
        // A death here is netCDF-C's, not a finding of this target.
        if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
        read_everything(path);
        _exit(0);
    }
    int ws = 0;
    return pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4 || std::memcmp(data, "CDF", 3) != 0 || (data[3] != 1 && data[3] != 2 && data[3] != 5))
        return 0;
    MemFile in(data, size);
    if (!netcdf_survives(in.path())) return 0;
    MemFile out(nullptr, 0);
    atmora_netcdf::ImportOptions opt;
    opt.bytes_per_point = 1 + (size % 3 == 2 ? 1 : size % 3 == 1 ? 3 : 0);
    atmora_netcdf::ImportResult result;
    const std::string why = atmora_netcdf::read_netcdf(in.path(), out.path(), opt, result).why;
    if (!why.empty()) {
        if (why.find('\n') != std::string::npos) fail("a refusal of more than one line");
        return 0;
    }
    if (result.summary.empty()) fail("a conversion without a summary");
    qgdstruct v;
    if (qgdOpenFile(out.path(), &v) == nullptr) fail("the grid file written does not open");
    check_record_limits(&v);
    read_every_grid(&v);
    qgdCloseFile(&v);
    return 0;
}
