// Small helpers over netCDF-C: a status check that throws with the library's
// own text, and the file handle closed on every way out.
#pragma once

#include <netcdf.h>

#include <stdexcept>
#include <string>

namespace atmora_netcdf {

struct NcError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void nc_check(int status, const std::string &what) {
    if (status != NC_NOERR) throw NcError(what + ": " + nc_strerror(status));
}

class NcFile {
public:
    NcFile() = default;
    NcFile(const NcFile &) = delete;
    NcFile &operator=(const NcFile &) = delete;
    ~NcFile() {
        if (id_ >= 0) nc_close(id_);
    }
    int *out() { return &id_; }
    int id() const { return id_; }
    void close(const std::string &what) {
        const int id = id_;
        id_ = -1;
        nc_check(nc_close(id), what);
    }

private:
    int id_ = -1;
};

}  // namespace atmora_netcdf
