// What the processor offers beyond the build's baseline, asked once: the
// loops in the x86/ folders are chosen by it at run time.
#pragma once

namespace atmora {

#if defined(__x86_64__)
inline bool processor_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

}  // namespace atmora
