#pragma once
// Error messages on standard error, in order with standard output.

#include <cstdarg>
#include <cstdio>

namespace transport {

/// Prints a printf-style message on stderr. stdout is flushed first: when it
/// is not a terminal it is fully buffered (afetune gives it a buffer of its own),
/// so without the flush a message would overtake the output printed before it
/// whenever both streams go to one file or pipe (`2>&1`).
inline void vreport_error(const char* format, va_list args) {
  std::fflush(stdout);
  std::vfprintf(stderr, format, args);
}

[[gnu::format(printf, 1, 2)]] inline void report_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport_error(format, args);
  va_end(args);
}

}  // namespace transport
