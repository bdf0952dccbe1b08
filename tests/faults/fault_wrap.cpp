/*
 * Makes the nth call of a chosen kind fail or fall short, and counts calls and live heap blocks,
 * by standing between the linked code and the C library. A plan is set with arm; after that each
 * wrapper asks hit, which counts the call and says whether to misbehave, and otherwise hands its
 * arguments on unchanged. The plan, the counters and the allocation table are globals shared by
 * the wrappers, so one plan holds at a time. Counters and the fired flag outlast disarm, so
 * results can be read afterwards; the next arm clears them, but not the allocation table.
 */
#include "fault_wrap.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

extern "C" {
// The linker's --wrap option sends calls of open to __wrap_open and binds __real_open to the C
// library's function. A wrapper must use these names, since a plain call would come back to
// itself.
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real___open_2(const char *path, int flags);
int __real___open64_2(const char *path, int flags);
ssize_t __real_read(int fd, void *buf, size_t n);
ssize_t __real_write(int fd, const void *buf, size_t n);
off_t __real_lseek(int fd, off_t off, int whence);
off64_t __real_lseek64(int fd, off64_t off, int whence);
int __real_close(int fd);
ssize_t __real_pread(int fd, void *buf, size_t n, off_t off);
ssize_t __real_pread64(int fd, void *buf, size_t n, off64_t off);
ssize_t __real_pwrite(int fd, const void *buf, size_t n, off_t off);
ssize_t __real_pwrite64(int fd, const void *buf, size_t n, off64_t off);
int __real_posix_fallocate(int fd, off_t off, off_t len);
int __real_posix_fallocate64(int fd, off64_t off, off64_t len);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
void *__real_malloc(size_t n);
void *__real_calloc(size_t count, size_t n);
void __real_free(void *p);
}

namespace faults {
namespace {

bool armed = false;
Call planned_call = Call::open;
long planned_nth = 0;
Mode planned_mode = Mode::fail;
bool has_fired = false;
long counts[kCallKinds];

// The library holds a few allocations at a time; a small table is enough.
constexpr int kTracked = 256;
void *live[kTracked];
int live_count = 0;

// Counts the call; true when this one is to misbehave.
bool hit(Call c) {
    // Calls made while disarmed are not counted, so test setup does not shift the nth.
    if (!armed) return false;
    // Counting goes on after the fault has fired, so calls also shows how much work followed it.
    // With a plan for the third read, reads one and two pass, the third misbehaves and the fourth
    // passes again.
    const long n = ++counts[static_cast<int>(c)];
    if (planned_nth > 0 && c == planned_call && n == planned_nth && !has_fired) {
        has_fired = true;
        return true;
    }
    return false;
}

void track(void *p) {
    if (p == nullptr) return;
    // A full table ends the program, because dropping the pointer would make the live count too
    // low.
    if (live_count == kTracked) std::abort();
    live[live_count++] = p;
}

void untrack(void *p) {
    for (int i = 0; i < live_count; ++i) {
        if (live[i] == p) {
            // The last entry fills the gap, as order does not matter: freeing A from A, B, C
            // leaves C, B. A pointer not in the table, such as one allocated while disarmed,
            // changes nothing.
            live[i] = live[--live_count];
            return;
        }
    }
}

}  // namespace

const char *call_name(Call c) {
    // Indexed by the value of Call, so the order must follow the enum.
    static const char *names[kCallKinds] = {"open",      "read",   "write",    "lseek",
                                            "close",     "malloc", "pread",    "pwrite",
                                            "fallocate", "fsync",  "fdatasync"};
    return names[static_cast<int>(c)];
}

void arm(Call call, long nth, Mode mode) {
    for (long &c : counts) c = 0;
    planned_call = call;
    planned_nth = nth;
    planned_mode = mode;
    has_fired = false;
    armed = true;
}

void count_calls() {
    // Calls count from 1, so an nth of 0 never fires: this measures a clean run.
    arm(Call::open, 0, Mode::fail);
}
void disarm() {
    armed = false;
}
long calls(Call c) {
    return counts[static_cast<int>(c)];
}
bool fired() {
    return has_fired;
}
void reset_allocations() {
    live_count = 0;
}
long live_allocations() {
    return live_count;
}

}  // namespace faults

using faults::Call;
using faults::hit;

extern "C" {

static int opened(const char *path, int flags, mode_t mode, bool wide) {
    if (hit(Call::open)) {
        errno = EIO;
        return -1;
    }
    return wide ? __real_open64(path, flags, mode) : __real_open(path, flags, mode);
}

static mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

int __wrap_open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return opened(path, flags, mode, false);
}

int __wrap_open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return opened(path, flags, mode, true);
}

int __wrap___open_2(const char *path, int flags) {
    return opened(path, flags, 0, false);
}
int __wrap___open64_2(const char *path, int flags) {
    return opened(path, flags, 0, true);
}

ssize_t __wrap_read(int fd, void *buf, size_t n) {
    if (hit(Call::read)) {
        if (faults::planned_mode == faults::Mode::fail) {
            errno = EIO;
            return -1;
        }
        // Half the request is really read, so 10 bytes become 5 and the file position moves by
        // what was returned. A request of 1 byte halves to 0 and looks like end of file.
        return n / 2 == 0 ? 0 : __real_read(fd, buf, n / 2);
    }
    return __real_read(fd, buf, n);
}

ssize_t __wrap_write(int fd, const void *buf, size_t n) {
    if (hit(Call::write)) {
        if (faults::planned_mode == faults::Mode::fail) {
            errno = EIO;
            return -1;
        }
        // The first half does reach the file, so the count returned is true and a caller can
        // resume from there.
        return n / 2 == 0 ? 0 : __real_write(fd, buf, n / 2);
    }
    return __real_write(fd, buf, n);
}

off_t __wrap_lseek(int fd, off_t off, int whence) {
    // Both widths share one counter, so the nth seek is the same whichever the build uses. The
    // mode is not consulted: a seek has no short form.
    if (hit(Call::lseek)) {
        errno = EIO;
        return -1;
    }
    return __real_lseek(fd, off, whence);
}

off64_t __wrap_lseek64(int fd, off64_t off, int whence) {
    if (hit(Call::lseek)) {
        errno = EIO;
        return -1;
    }
    return __real_lseek64(fd, off, whence);
}

ssize_t __wrap_pread(int fd, void *buf, size_t n, off_t off) {
    if (hit(Call::pread)) {
        if (faults::planned_mode == faults::Mode::fail) {
            errno = EIO;
            return -1;
        }
        return n / 2 == 0 ? 0 : __real_pread(fd, buf, n / 2, off);
    }
    return __real_pread(fd, buf, n, off);
}

ssize_t __wrap_pread64(int fd, void *buf, size_t n, off64_t off) {
    if (hit(Call::pread)) {
        if (faults::planned_mode == faults::Mode::fail) {
            errno = EIO;
            return -1;
        }
        return n / 2 == 0 ? 0 : __real_pread64(fd, buf, n / 2, off);
    }
    return __real_pread64(fd, buf, n, off);
}

ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t off) {
    if (hit(Call::pwrite)) {
        if (faults::planned_mode == faults::Mode::fail) {
            errno = EIO;
            return -1;
        }
        return n / 2 == 0 ? 0 : __real_pwrite(fd, buf, n / 2, off);
    }
    return __real_pwrite(fd, buf, n, off);
}

ssize_t __wrap_pwrite64(int fd, const void *buf, size_t n, off64_t off) {
    if (hit(Call::pwrite)) {
        if (faults::planned_mode == faults::Mode::fail) {
            errno = EIO;
            return -1;
        }
        return n / 2 == 0 ? 0 : __real_pwrite64(fd, buf, n / 2, off);
    }
    return __real_pwrite64(fd, buf, n, off);
}

// posix_fallocate returns its error instead of setting errno.
int __wrap_posix_fallocate(int fd, off_t off, off_t len) {
    if (hit(Call::fallocate)) return EIO;
    return __real_posix_fallocate(fd, off, len);
}

int __wrap_posix_fallocate64(int fd, off64_t off, off64_t len) {
    if (hit(Call::fallocate)) return EIO;
    return __real_posix_fallocate64(fd, off, len);
}

int __wrap_fsync(int fd) {
    // The real sync is skipped when the fault fires.
    if (hit(Call::fsync)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

int __wrap_fdatasync(int fd) {
    if (hit(Call::fdatasync)) {
        errno = EIO;
        return -1;
    }
    return __real_fdatasync(fd);
}

// Linux releases the descriptor even when close reports an error.
int __wrap_close(int fd) {
    const bool fail = hit(Call::close);
    // The real close runs even for a planned failure, so no descriptor leaks; errno is set after
    // it, so that its own result cannot overwrite the planned error.
    const int r = __real_close(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return r;
}

void *__wrap_malloc(size_t n) {
    if (hit(Call::malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __real_malloc(n);
    // Only blocks taken while armed are tracked.
    if (faults::armed) faults::track(p);
    return p;
}

// Optimisers may merge an allocation and the clearing after it into calloc.
void *__wrap_calloc(size_t count, size_t n) {
    // Counted as malloc, so that merging does not change which allocation is the nth.
    if (hit(Call::malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __real_calloc(count, n);
    if (faults::armed) faults::track(p);
    return p;
}

void __wrap_free(void *p) {
    // Runs even when disarmed, so a block taken under a plan and released later still leaves the
    // table. It comes before the real free, while the address cannot yet have been handed out
    // again.
    faults::untrack(p);
    __real_free(p);
}

}  // extern "C"
