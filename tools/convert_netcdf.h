// The netCDF side of `atmora convert`: chosen by the output's extension or
// --to netcdf (export), or by the input's first bytes (import).
#pragma once

#include <string>
#include <vector>

namespace atmora_cli {

struct NetcdfRequest {
    std::string in, out;
    std::string to;                 // "", "qgd" or "netcdf"
    int deflate = 1;                // export: 0..9
    int bytes_per_point = 0;        // import: 0 for the default
    std::vector<std::string> vars;  // import: netCDF variables to take
    std::string source;             // export: the grid file read instead of IN (a selection of it)
    std::string date;               // import: the step of fields without a time axis
    bool sphere = false;            // import: take a grid of another earth on the sphere
};

// A name that says netCDF: .nc or .nc4, in any case.
bool netcdf_name(const std::string &path);
// True when the request is a netCDF conversion (either way).
bool is_netcdf_request(const NetcdfRequest &r);
// True when it writes netCDF from a grid file.
bool is_netcdf_export(const NetcdfRequest &r);
// Runs it; returns the tool's exit status. OUT is written under a temporary
// name and renamed into place once whole, as every output of the tool.
int convert_netcdf(const NetcdfRequest &r);

}  // namespace atmora_cli
