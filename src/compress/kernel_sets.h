// Every set of codec loops this build holds. ATMORA_CODEC_KERNEL_SETS()
// stamps them all out, with the table `kernel_sets` that lists them best last,
// in the file that uses it: the library once, the tests again, so that each
// set can be run whatever the processor would pick.
#pragma once

#include "compress/codec_kernels.h"
#include "processor.h"
#if defined(__x86_64__)
#include "compress/x86/avx2_kernels.h"
#include "compress/x86/sse2_kernels.h"
#endif

namespace atmora::codec {

struct KernelSet {
    const char *name;
    const Kernels *set;
    bool (*runs)();  // whether this processor can run the set
};

inline bool always() {
    return true;
}

#if defined(__x86_64__)
using ::atmora::processor_has_avx2;
#endif

}  // namespace atmora::codec

#if defined(__x86_64__)
#define ATMORA_CODEC_KERNEL_SETS()                                             \
    ATMORA_CODEC_KERNELS_FROM(plain_kernels, , ::atmora::codec::plain);        \
    ATMORA_CODEC_KERNELS_FROM(sse2_kernels, , ::atmora::codec::sse2);          \
    ATMORA_CODEC_KERNELS_FROM(avx2_kernels, __attribute__((target("avx2"))),   \
                              ::atmora::codec::avx2);                          \
    [[maybe_unused]] static const ::atmora::codec::KernelSet kernel_sets[] = { \
        {"plain", &plain_kernels, ::atmora::codec::always},                    \
        {"sse2", &sse2_kernels, ::atmora::codec::always},                      \
        {"avx2", &avx2_kernels, ::atmora::codec::processor_has_avx2}}
#else
#define ATMORA_CODEC_KERNEL_SETS()                                             \
    ATMORA_CODEC_KERNELS_FROM(plain_kernels, , ::atmora::codec::plain);        \
    [[maybe_unused]] static const ::atmora::codec::KernelSet kernel_sets[] = { \
        {"plain", &plain_kernels, ::atmora::codec::always}}
#endif
