// Small helpers over netCDF-C: a status check that throws with the library's
// own text, and the file handle closed on every way out.
#pragma once

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace atmora_netcdf {

struct NcError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure on the grid file's side of an exchange: reading IN of an export,
// writing OUT of an import.
struct GridFileError : NcError {
    using NcError::NcError;
};

inline void nc_check(int status, const std::string &what) {
    if (status != NC_NOERR) throw NcError(what + ": " + nc_strerror(status));
}

// Why nc_open or nc_create (with `flags` for the same open) failed on `path`.
// netCDF turns every failure of HDF5 to open or create a file into EACCES, so
// the system's own reason (too many open files, say) is found by trying it.
inline std::string open_failure(int status, const std::string &path, int flags) {
    if (status != EACCES) return nc_strerror(status);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return nc_strerror(NC_EHDFERR);
}

// ": <reason>" for the errno a failed call left, or "" when it set none.
inline std::string system_reason(int err) {
    return err ? std::string(": ") + std::strerror(err) : std::string();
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
