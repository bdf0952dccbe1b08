// Block transfers for grid codes that the caller holds in the file's byte
// order: the grid layer reorders them where it must touch every code anyway
// (while decoding, or in the buffer it has just filled), so no separate
// reversal pass or copy is made here. Otherwise as read_block and write_block:
// one system call, the result in whole elements (elsize 1: the raw result).
#pragma once

namespace atmora {

int read_stored_block(int fd, void *buf, int n, int elsize);
int write_stored_block(int fd, const void *buf, int n, int elsize);

}  // namespace atmora
