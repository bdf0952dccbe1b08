#include "failing_new.h"

#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace failing_new {
namespace {

// One thread drives the plan; allocations of other threads are counted alike.
std::atomic<bool> g_armed{false}, g_fired{false};
std::atomic<long> g_nth{0}, g_seen{0}, g_first_failed{0};
std::atomic<Mode> g_mode{Mode::once};

struct Range {
    std::uintptr_t begin, end;
};
Range g_spared[8];
int g_spared_count = 0;

bool in_spared_library() {
    if (g_spared_count == 0) return false;
    void *frames[64];
    const int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i) {
        const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        for (int s = 0; s < g_spared_count; ++s)
            if (pc >= g_spared[s].begin && pc < g_spared[s].end) return true;
    }
    return false;
}

void *allocate(std::size_t n) {
    if (g_armed) {
        const long seen = ++g_seen, nth = g_nth;
        if (nth > 0 && (seen == nth || (g_mode == Mode::from_then_on && seen > nth))) {
            // Judged only here: walking the stack costs more than the allocation.
            if (!in_spared_library()) {
                if (!g_fired.exchange(true)) g_first_failed = seen;
                throw std::bad_alloc();
            }
            if (seen == nth) ++g_nth;
        }
    }
    void *p = std::malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

int add_ranges(dl_phdr_info *info, std::size_t, void *data) {
    const char *name = static_cast<const char *>(data);
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, name) == nullptr) return 0;
    for (int i = 0; i < info->dlpi_phnum && g_spared_count < 8; ++i) {
        const ElfW(Phdr) &p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD || !(p.p_flags & PF_X)) continue;
        const std::uintptr_t begin = info->dlpi_addr + p.p_vaddr;
        g_spared[g_spared_count++] = {begin, begin + p.p_memsz};
    }
    return 0;
}

}  // namespace

void arm(long nth, Mode mode) {
    g_nth = nth;
    g_mode = mode;
    g_seen = 0;
    g_fired = false;
    g_first_failed = 0;
    g_armed = true;
}

void disarm() {
    g_armed = false;
}

long allocations() {
    return g_seen;
}

bool fired() {
    return g_fired;
}

long first_failed() {
    return g_first_failed;
}

void spare(const char *name) {
    dl_iterate_phdr(add_ranges, const_cast<char *>(name));
    void *warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not while an allocation is judged
}

}  // namespace failing_new

void *operator new(std::size_t n) {
    return failing_new::allocate(n);
}
void *operator new[](std::size_t n) {
    return failing_new::allocate(n);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
// Sanitizer runtimes bring nothrow forms of their own, which must not pair with the above.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return failing_new::allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return failing_new::allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
