// Big-endian typed transfers on file descriptors: one read() or write()
// per call, no buffering, no retries.
//
// The host byte order is fixed at build time. On a little-endian host every
// 2- and 4-byte element is reversed after reading (in the caller's array)
// and before writing. Writes leave the caller's values untouched: small
// requests are reversed into a stack buffer, large ones into a malloc'd copy
// so that a whole grid still goes out in a single write(). Only when that
// copy cannot be had is the caller's array reversed in place, written and
// reversed back; the values are the same again when the call returns
// (errno as write() left it), though another thread reading the array
// during the call would see it reversed.
#include "binio.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binio/byte_order.h"
#include "messages.h"

namespace {

constexpr bool kSwap = std::endian::native == std::endian::little;
static_assert(kSwap || std::endian::native == std::endian::big, "mixed-endian hosts unsupported");

// Requests up to this size are reversed on the stack, without allocating.
constexpr std::size_t kStackBytes = 1024;

// Each element is loaded whole before it is stored, so src may equal dst.
void reverse_elements(const void *src, void *dst, std::size_t count, std::size_t elsize) {
    const unsigned char *s = static_cast<const unsigned char *>(src);
    unsigned char *d = static_cast<unsigned char *>(dst);
    if (elsize == 4) {
        for (std::size_t i = 0; i < count; ++i, s += 4, d += 4) {
            std::uint32_t w;
            std::memcpy(&w, s, 4);
            w = atmora::swap32(w);
            std::memcpy(d, &w, 4);
        }
    } else if (elsize == 2) {
        for (std::size_t i = 0; i < count; ++i, s += 2, d += 2) {
            std::uint16_t h;
            std::memcpy(&h, s, 2);
            h = atmora::swap16(h);
            std::memcpy(d, &h, 2);
        }
    }
}

// Whole bytes of n elements; a count of 0 or less transfers nothing.
std::size_t byte_count(int n, std::size_t elsize) {
    return n > 0 ? static_cast<std::size_t>(n) * elsize : 0;
}

// One read() into buf; delivered whole elements are put in host order.
ssize_t read_elements(int fd, void *buf, int n, std::size_t elsize) {
    const ssize_t got = read(fd, buf, byte_count(n, elsize));
    if (kSwap && got > 0 && elsize > 1) {
        reverse_elements(buf, buf, static_cast<std::size_t>(got) / elsize, elsize);
    }
    return got;
}

// One write() of the big-endian image of n elements at buf.
ssize_t write_elements(int fd, const void *buf, int n, std::size_t elsize) {
    const std::size_t bytes = byte_count(n, elsize);
    if (!kSwap || elsize == 1 || bytes == 0) return write(fd, buf, bytes);
    const std::size_t count = bytes / elsize;
    if (bytes <= kStackBytes) {
        unsigned char image[kStackBytes];
        reverse_elements(buf, image, count, elsize);
        return write(fd, image, bytes);
    }
    if (void *image = std::malloc(bytes)) {
        reverse_elements(buf, image, count, elsize);
        const ssize_t put = write(fd, image, bytes);
        const int saved = errno;
        std::free(image);
        errno = saved;
        return put;
    }
    // Out of memory: borrow the caller's array and give it back as it was.
    void *own = const_cast<void *>(buf);
    reverse_elements(own, own, count, elsize);
    const ssize_t put = write(fd, own, bytes);
    const int saved = errno;
    reverse_elements(own, own, count, elsize);
    errno = saved;
    return put;
}

int whole(ssize_t transferred, std::size_t elsize) {
    return transferred > 0 ? static_cast<int>(static_cast<std::size_t>(transferred) / elsize) : 0;
}

[[noreturn]] void bad_elsize(const char *function, int elsize) {
    atmora::say_fatal("Fatal error in %s(): bad elsize (%d)\n", function, elsize);
}

}  // namespace

extern "C" {

ATMORA_API void flip4(const void *src, void *dst, int n) {
    if (n > 0) reverse_elements(src, dst, static_cast<std::size_t>(n), 4);
}

ATMORA_API void flip2(const void *src, void *dst, int n) {
    if (n > 0) reverse_elements(src, dst, static_cast<std::size_t>(n), 2);
}

ATMORA_API int read_bytes(int fd, void *buf, int n) {
    return static_cast<int>(read(fd, buf, byte_count(n, 1)));
}

ATMORA_API int read_int2_array(int fd, short *a, int n) {
    return whole(read_elements(fd, a, n, 2), 2);
}

ATMORA_API int read_uint2_array(int fd, unsigned short *a, int n) {
    return whole(read_elements(fd, a, n, 2), 2);
}

ATMORA_API int read_int4(int fd, int *x) {
    int value;
    if (read_elements(fd, &value, 1, 4) != 4) return 0;
    *x = value;
    return 1;
}

ATMORA_API int read_int4_array(int fd, int *a, int n) {
    return whole(read_elements(fd, a, n, 4), 4);
}

ATMORA_API int read_float4(int fd, float *x) {
    float value;
    if (read_elements(fd, &value, 1, 4) != 4) return 0;
    *x = value;
    return 1;
}

ATMORA_API int read_float4_array(int fd, float *a, int n) {
    return whole(read_elements(fd, a, n, 4), 4);
}

ATMORA_API int read_block(int fd, void *buf, int n, int elsize) {
    switch (elsize) {
        case 1:
            return static_cast<int>(read(fd, buf, byte_count(n, 1)));
        case 2:
        case 4:
            return whole(read_elements(fd, buf, n, static_cast<std::size_t>(elsize)),
                         static_cast<std::size_t>(elsize));
        default:
            bad_elsize("read_block", elsize);
    }
}

ATMORA_API int write_bytes(int fd, const void *buf, int n) {
    return static_cast<int>(write(fd, buf, byte_count(n, 1)));
}

ATMORA_API int write_int2_array(int fd, const short *a, int n) {
    return whole(write_elements(fd, a, n, 2), 2);
}

ATMORA_API int write_uint2_array(int fd, const unsigned short *a, int n) {
    return whole(write_elements(fd, a, n, 2), 2);
}

ATMORA_API int write_int4(int fd, int x) {
    return write_elements(fd, &x, 1, 4) > 0 ? 1 : 0;
}

ATMORA_API int write_int4_array(int fd, const int *a, int n) {
    return whole(write_elements(fd, a, n, 4), 4);
}

ATMORA_API int write_float4(int fd, float x) {
    return write_elements(fd, &x, 1, 4) > 0 ? 1 : 0;
}

ATMORA_API int write_float4_array(int fd, const float *a, int n) {
    return whole(write_elements(fd, a, n, 4), 4);
}

ATMORA_API int write_block(int fd, const void *buf, int n, int elsize) {
    switch (elsize) {
        case 1:
            return static_cast<int>(write(fd, buf, byte_count(n, 1)));
        case 2:
        case 4:
            return whole(write_elements(fd, buf, n, static_cast<std::size_t>(elsize)),
                         static_cast<std::size_t>(elsize));
        default:
            bad_elsize("write_block", elsize);
    }
}

}  // extern "C"
