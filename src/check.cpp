#include "check.h"

#include <cstdio>
#include <cstdlib>

namespace atmora {

void check_failed(const char *condition, const char *file, int line,
                  const char *function) noexcept {
    // Same shape as the assert message, so tools and people recognise it.
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace atmora
