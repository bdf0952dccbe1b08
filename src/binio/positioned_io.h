// Positioned transfers: they never move the descriptor's offset, so threads
// may use one descriptor at once. Unlike the typed transfers of binio.h they
// are all or nothing: a short transfer is continued, an interrupted one
// retried, and only an error or the end of the file stops them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace atmora {

// n elements of elsize 1, 2 or 4 bytes at `offset`, big-endian in the file,
// in host order in buf. False when they did not all arrive.
bool read_at(int fd, void *buf, std::size_t n, std::size_t elsize, std::int64_t offset);

// Up to n bytes at `offset`, fewer at the end of the file: the count that
// arrived, or -1 on an error.
std::int64_t read_up_to(int fd, void *buf, std::size_t n, std::int64_t offset);

// n bytes at `offset`; *written (if given) counts the bytes that reached the
// file. False when not all of them did.
bool write_at(int fd, const void *buf, std::size_t n, std::int64_t offset,
              std::size_t *written = nullptr);

}  // namespace atmora
