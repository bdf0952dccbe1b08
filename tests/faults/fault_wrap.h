// Failure injection for the system calls and allocations of the library,
// which this test links statically with its calls routed through the
// wrappers (-Wl,--wrap=...). Calls are counted by kind only while a plan is
// armed; the plan makes the Nth call of one kind fail, or transfer less.
#pragma once

#include <cstddef>
#include <string>

namespace faults {

enum class Call {
    open,
    read,
    write,
    lseek,
    close,
    malloc,
    pread,
    pwrite,
    fallocate,
    fsync,
    fdatasync
};
constexpr int kCallKinds = 11;
const char *call_name(Call c);

enum class Mode {
    fail,     // -1 with errno EIO (malloc: null; posix_fallocate: EIO returned)
    shorter,  // read/write/pread/pwrite: transfer half of the request (rounded down)
};

// Starts counting; with nth > 0 the nth call of `call` (from 1) misbehaves once.
void arm(Call call, long nth, Mode mode);
// Starts counting without injecting anything.
void count_calls();
void disarm();

long calls(Call c);  // calls seen since arm()/count_calls()
bool fired();        // the planned fault has happened

// Allocations made through the wrapper since the last reset and not yet freed.
void reset_allocations();
long live_allocations();

}  // namespace faults
