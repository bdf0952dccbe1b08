// Picks the codec loops for the processor at hand; every set gives the same bits.
#include "compress/codec_kernels.h"

ATMORA_CODEC_KERNELS(base_kernels, );
#if defined(__x86_64__)
ATMORA_CODEC_KERNELS_AVX2(avx2_kernels);
#endif

namespace atmora::codec {

const Kernels &kernels() {
#if defined(__x86_64__)
    // Cheap enough to ask once per grid, and needs no guarded static.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? avx2_kernels : base_kernels;
#else
    return base_kernels;
#endif
}

}  // namespace atmora::codec
