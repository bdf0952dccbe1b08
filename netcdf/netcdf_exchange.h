// netCDF-4/CF files to and from grid files, for the atmora tool. Both
// directions take their mapping from libatmora_cf's description; nothing of
// it is repeated here.
#pragma once

#include <string>
#include <vector>

#include "qgd.h"

namespace atmora_netcdf {

struct ExportOptions {
    int deflate = 1;      // 0 (none) .. 9
    bool shuffle = true;  // byte shuffle before deflate
    std::string history;  // the global `history` line
};

// Why an exchange failed, and which of its two files that is about, so that
// a message can name the right one.
struct Failure {
    std::string why;         // one line; empty on success
    bool grid_file = false;  // the grid file's side (IN of an export, OUT of an import)
                             // rather than the netCDF file's
};

// Writes the grid file open for reading in `in` to `out` as netCDF-4/CF-1.8:
// one float variable per record variable, one grid level per chunk. A failed
// `out` is removed.
Failure write_netcdf(qgdstruct &in, const std::string &out, const ExportOptions &opt);

struct ImportOptions {
    int bytes_per_point = 2;        // in the grid file: 1, 2 or 4
    std::vector<std::string> vars;  // netCDF variables to take; empty: every grid variable
    std::string date;  // YYYY-MM-DD[THH:MM]: the one step of fields without a time axis
    bool sphere = false;  // take a grid of another earth on the format's sphere, moving it
};

struct ImportResult {
    std::string summary;             // what was converted, one line
    std::vector<std::string> notes;  // what the reader changed that the file did not declare
};

// Writes the CF netCDF file `in` as the tagged grid file `out`; on failure
// the limit or fault, and nothing is left at `out`.
Failure read_netcdf(const std::string &in, const std::string &out, const ImportOptions &opt,
                        ImportResult &result);

// True when the file at `path` starts like a netCDF file (classic, 64-bit
// offset, CDF-5 or HDF5).
bool looks_like_netcdf(const std::string &path);

}  // namespace atmora_netcdf
