// Programming-error stops that stay armed in every build type (NDEBUG
// silences the standard assert, and these guard memory safety).
#pragma once

namespace atmora {
[[noreturn]] void check_failed(const char *condition, const char *file, int line,
                               const char *function) noexcept;
}

#define ATMORA_CHECK(cond) \
    ((cond) ? (void)0 : ::atmora::check_failed(#cond, __FILE__, __LINE__, __func__))
