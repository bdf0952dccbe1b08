// The one way out for every line the library prints. By default a message
// goes to standard output through stdio, exactly as printf would send it; a
// thread that has asked for capture keeps its messages instead, for
// qgdTakeMessages.
#pragma once

#include <cstddef>

namespace atmora {

// printf-style; a line may be built from several calls.
void say(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// For a fault that ends the process: printed to standard output even while
// the thread captures (nobody could take it), flushed, then abort().
[[noreturn]] void say_fatal(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Text kept per capturing thread before the cut, and the line that marks it.
constexpr std::size_t kKeptMessageBytes = 65536;
constexpr char kMessagesCutLine[] = "[qgd: further messages dropped]\n";

}  // namespace atmora
