// Block transfers of codes already in the file's byte order.
#include "binio/stored_block.h"

#include <unistd.h>

#include <cstddef>

namespace atmora {

namespace {

std::size_t byte_count(int n, int elsize) {
    // Without the test a negative n would turn into a huge size_t.
    return n > 0 ? static_cast<std::size_t>(n) * static_cast<std::size_t>(elsize) : 0;
}

int result(ssize_t transferred, int elsize) {
    // Bytes pass an error on as -1. Larger elements report it as 0 and drop a partial element: 7
    // bytes at elsize 2 give 3.
    if (elsize == 1) return static_cast<int>(transferred);
    return transferred > 0 ? static_cast<int>(transferred / elsize) : 0;
}

}  // namespace

int read_stored_block(int fd, void *buf, int n, int elsize) {
    return result(read(fd, buf, byte_count(n, elsize)), elsize);
}

int write_stored_block(int fd, const void *buf, int n, int elsize) {
    return result(write(fd, buf, byte_count(n, elsize)), elsize);
}

}  // namespace atmora
