// The tool's netCDF module: the netCDF exchange, with netCDF-C and HDF5
// behind it, for `atmora convert` to and from .nc alone.
#include "tool_modules.h"

ATMORA_MODULE_EXPORT const atmora_cli::NetcdfModule ATMORA_NETCDF_MODULE_TABLE = {
    atmora_netcdf::write_netcdf, atmora_netcdf::read_netcdf};
