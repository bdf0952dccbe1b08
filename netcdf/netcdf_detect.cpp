// Recognising a netCDF file by its first bytes, whatever its name.
#include <cstring>
#include <fstream>

#include "netcdf_exchange.h"

namespace atmora_netcdf {

bool looks_like_netcdf(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    char head[8] = {};
    if (!f.read(head, sizeof head)) return false;
    if (std::memcmp(head, "CDF", 3) == 0) return head[3] == 1 || head[3] == 2 || head[3] == 5;
    return std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0;
}

}  // namespace atmora_netcdf
