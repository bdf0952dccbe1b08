// The tool's modules: the parts that need PROJ, or netCDF-C and HDF5, built
// as shared modules that only the commands using them load, so that every
// other command starts with libatmora alone. Each module exports one table.
#pragma once

#include "cli.h"
#ifdef ATMORA_WITH_NETCDF
#include "netcdf_exchange.h"
#endif

// The one name each module exports; the loader looks it up as a string.
#define ATMORA_CF_MODULE_TABLE atmora_tool_cf_table
#define ATMORA_NETCDF_MODULE_TABLE atmora_tool_netcdf_table
#define ATMORA_MODULE_NAME_(name) #name
#define ATMORA_MODULE_NAME(name) ATMORA_MODULE_NAME_(name)
#define ATMORA_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace atmora_cli {

// libatmora_cf's description of a record, and PROJ's arithmetic behind it.
struct CfModule {
    decltype(&compute_coordinates) coordinates;
};

#ifdef ATMORA_WITH_NETCDF
// The netCDF exchange.
struct NetcdfModule {
    decltype(&atmora_netcdf::write_netcdf) write_netcdf;
    decltype(&atmora_netcdf::read_netcdf) read_netcdf;
};
#endif

// The module's table, loaded on the first call; throws ModuleError (one line
// naming the module and why) when the module or its table cannot be loaded.
const CfModule &cf_module();
#ifdef ATMORA_WITH_NETCDF
const NetcdfModule &netcdf_module();
#endif

}  // namespace atmora_cli
