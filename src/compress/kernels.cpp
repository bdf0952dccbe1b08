// Picks the codec loops for the processor at hand, once; every set gives the same bits.
#include "compress/kernel_sets.h"

ATMORA_CODEC_KERNEL_SETS();

namespace atmora::codec {

namespace {

const Kernels *best_runnable() {
    const Kernels *best = nullptr;
    for (const KernelSet &k : kernel_sets)
        if (k.runs()) best = k.set;
    return best;
}

}  // namespace

const Kernels &kernels() {
    // Asked once per grid; the choice is made on the first call.
    static const Kernels *const chosen = best_runnable();
    return *chosen;
}

}  // namespace atmora::codec
