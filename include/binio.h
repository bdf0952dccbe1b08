/*
 * Big-endian typed I/O on file descriptors.
 *
 * Every reader and writer issues exactly one read() or write() for the whole
 * request at the descriptor's current offset; nothing is buffered or retried.
 * Array results count whole elements transferred (0 when the call failed).
 * Reentrant; calls on one descriptor must be serialised by the caller.
 */
#ifndef ATMORA_BINIO_H
#define ATMORA_BINIO_H

#include "atmora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reverse the bytes of n 32-bit (flip4) or 16-bit (flip2) elements; src may equal dst. */
ATMORA_API void flip4(const void *src, void *dst, int n);
ATMORA_API void flip2(const void *src, void *dst, int n);

/* Raw bytes: the result is what read() returned (-1 on error). */
ATMORA_API int read_bytes(int fd, void *buf, int n);
ATMORA_API int read_int2_array(int fd, short *a, int n);
ATMORA_API int read_uint2_array(int fd, unsigned short *a, int n);
/* 1 when all 4 bytes arrived, otherwise 0. */
ATMORA_API int read_int4(int fd, int *x);
ATMORA_API int read_int4_array(int fd, int *a, int n);
/* 1 when all 4 bytes arrived, otherwise 0. */
ATMORA_API int read_float4(int fd, float *x);
ATMORA_API int read_float4_array(int fd, float *a, int n);
/* n elements of elsize 1, 2 or 4 bytes; any other elsize aborts the process. */
ATMORA_API int read_block(int fd, void *buf, int n, int elsize);

/* Writers never change the caller's values. */
ATMORA_API int write_bytes(int fd, const void *buf, int n);
ATMORA_API int write_int2_array(int fd, const short *a, int n);
ATMORA_API int write_uint2_array(int fd, const unsigned short *a, int n);
/* 1 when the write transferred at least one byte, otherwise 0. */
ATMORA_API int write_int4(int fd, int x);
ATMORA_API int write_int4_array(int fd, const int *a, int n);
/* 1 when the write transferred at least one byte, otherwise 0. */
ATMORA_API int write_float4(int fd, float x);
ATMORA_API int write_float4_array(int fd, const float *a, int n);
/* n elements of elsize 1, 2 or 4 bytes; any other elsize aborts the process. */
ATMORA_API int write_block(int fd, const void *buf, int n, int elsize);

#ifdef __cplusplus
}
#endif

#endif /* ATMORA_BINIO_H */
