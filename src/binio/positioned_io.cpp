/*
 * Loops over pread and pwrite until all bytes are through, an error comes or, when reading, the
 * file ends. read_at builds on read_up_to and then reverses the elements in place on a
 * little-endian host. write_at takes plain bytes and reverses nothing, so its caller must supply
 * them in file order. The functions share no state.
 */
#include "binio/positioned_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "binio/byte_order.h"

namespace atmora {
namespace {

void to_host_order(void *buf, std::size_t n, std::size_t elsize) {
    if constexpr (std::endian::native == std::endian::little) {
        unsigned char *p = static_cast<unsigned char *>(buf);
        if (elsize == 4) {
            for (std::size_t i = 0; i < n; ++i, p += 4) {
                // Copied through memcpy because buf need not be aligned for the element type.
                std::uint32_t w;
                std::memcpy(&w, p, 4);
                w = swap32(w);
                std::memcpy(p, &w, 4);
            }
        } else if (elsize == 2) {
            for (std::size_t i = 0; i < n; ++i, p += 2) {
                std::uint16_t h;
                std::memcpy(&h, p, 2);
                h = swap16(h);
                std::memcpy(p, &h, 2);
            }
        }
    }
}

}  // namespace

std::int64_t read_up_to(int fd, void *buf, std::size_t n, std::int64_t offset) {
    unsigned char *p = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool read_at(int fd, void *buf, std::size_t n, std::size_t elsize, std::int64_t offset) {
    const std::size_t bytes = n * elsize;
    // An error (-1) and a short count both fail here, before any reversal, so buf may then hold
    // some data still in file order.
    if (read_up_to(fd, buf, bytes, offset) != static_cast<std::int64_t>(bytes)) return false;
    to_host_order(buf, n, elsize);
    return true;
}

bool write_at(int fd, const void *buf, std::size_t n, std::int64_t offset, std::size_t *written) {
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    std::size_t done = 0;
    bool ok = true;
    while (done < n) {
        const ssize_t put = pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        // A result of 0 also ends the loop, since retrying without progress could go on forever.
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    if (written != nullptr) *written = done;
    return ok;
}

}  // namespace atmora
