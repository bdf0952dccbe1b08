// A replacement of the global operator new, for programs that link
// failing_new.cpp: while armed it counts allocations and makes the nth one
// fail, alone or with every later one, as memory running out would.
#pragma once

namespace failing_new {

enum class Mode {
    once,         // only the nth allocation fails
    from_then_on  // the nth and every later allocation fail
};

// Starts counting; with nth > 0 the nth allocation from now (from 1) fails.
void arm(long nth, Mode mode);
void disarm();
long allocations();   // seen since arm()
bool fired();         // an allocation has failed since arm()
long first_failed();  // the number of the first that failed, 0 for none

// Allocations that code of the loaded library whose file name contains
// `name` asks for (itself or through the C++ library) never fail; the next
// one fails in their place. Code of others that it calls back still fails.
// For libraries that end the process, or break, when an allocation fails
// inside them.
void spare(const char *name);

// Runs f with allocation nth failing (alone or with every one after it), for
// nth from 1 to the last that f makes, calling prepare() before each run and
// check(nth) after it, both with nothing failing. Allocations spared are
// passed over.
template <class Prepare, class F, class Check>
void sweep(Mode mode, Prepare &&prepare, F &&f, Check &&check) {
    for (long nth = 1;; ++nth) {
        prepare();
        arm(nth, mode);
        f();
        disarm();
        const long failed = first_failed();
        check(nth);
        if (failed == 0) return;
        nth = failed;
    }
}

template <class F, class Check>
void sweep(Mode mode, F &&f, Check &&check) {
    sweep(
        mode, [] {}, f, check);
}

// Allocations that f makes when none fails.
template <class F>
long allocations_of(F &&f) {
    arm(0, Mode::once);
    f();
    disarm();
    return allocations();
}

}  // namespace failing_new
