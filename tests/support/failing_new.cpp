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
// Code of spared libraries; and code an allocation passes through on its
// way from its caller (this program's, the C++ library's, a sanitizer's).
Range g_spared[16], g_through[16];
int g_spared_count = 0, g_through_count = 0;

bool in(const Range *ranges, int count, std::uintptr_t pc) {
    for (int i = 0; i < count; ++i)
        if (pc >= ranges[i].begin && pc < ranges[i].end) return true;
    return false;
}

// Whether the code that asked for memory, the innermost frame outside this
// program and the C++ library, lies in a spared library. Code of ours that a
// spared library calls back is not spared.
bool asked_by_spared_library() {
    if (g_spared_count == 0) return false;
    void *frames[64];
    const int n = backtrace(frames, 64);
    for (int i = 0; i < n; ++i) {
        const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (in(g_through, g_through_count, pc)) continue;
        return in(g_spared, g_spared_count, pc);
    }
    return false;
}

void *allocate(std::size_t n) {
    if (g_armed) {
        const long seen = ++g_seen, nth = g_nth;
        if (nth > 0 && (seen == nth || (g_mode == Mode::from_then_on && seen > nth))) {
            // Judged only here: walking the stack costs more than the allocation.
            if (!asked_by_spared_library()) {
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

struct Wanted {
    const char *name;  // part of the file name; "" is this program
    Range *ranges;
    int *count;
};

int add_ranges(dl_phdr_info *info, std::size_t, void *data) {
    const Wanted &w = *static_cast<const Wanted *>(data);
    const char *file = info->dlpi_name ? info->dlpi_name : "";
    if (w.name[0] == '\0' ? file[0] != '\0' : std::strstr(file, w.name) == nullptr) return 0;
    for (int i = 0; i < info->dlpi_phnum && *w.count < 16; ++i) {
        const ElfW(Phdr) &p = info->dlpi_phdr[i];
        if (p.p_type != PT_LOAD || !(p.p_flags & PF_X)) continue;
        const std::uintptr_t begin = info->dlpi_addr + p.p_vaddr;
        w.ranges[(*w.count)++] = {begin, begin + p.p_memsz};
    }
    return 0;
}

void add(const char *name, Range *ranges, int *count) {
    Wanted w{name, ranges, count};
    dl_iterate_phdr(add_ranges, &w);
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
    if (g_through_count == 0) {
        // Sanitizer runtimes take the stack walk itself.
        for (const char *through : {"", "libstdc++.so", "libasan.so", "libubsan.so", "libtsan.so"})
            add(through, g_through, &g_through_count);
    }
    add(name, g_spared, &g_spared_count);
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
