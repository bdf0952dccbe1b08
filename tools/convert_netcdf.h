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
    int bytes = 0;                  // import: bytes per point, 0 for the default
    std::vector<std::string> vars;  // import: netCDF variables to take
};

// True when the request is a netCDF conversion (either way).
bool is_netcdf_request(const NetcdfRequest &r);
// Runs it; returns the tool's exit status.
int convert_netcdf(const NetcdfRequest &r);

}  // namespace atmora_cli
