/*
 * Turns interval text into whole nanoseconds, leaving the output untouched on refusal.
 */
#include "ctl/monitor_clock.h"

#include <cerrno>
#include <cstdlib>

namespace ctl {

bool parse_interval(const char* text, int64_t& interval_ns) {
  // strtod would skip leading blanks, so they are refused here.
  if (text == nullptr || *text == '\0' || *text == ' ' || *text == '\t') return false;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  if (errno != 0 || *end != '\0') return false;
  // Also refuses NaN, which compares false with everything.
  if (!(seconds >= 0.001 && seconds <= 86400.0)) return false;
  // Adding 0.5 rounds to nearest: "0.001" gives 1000000.
  interval_ns = static_cast<int64_t>(seconds * 1e9 + 0.5);
  return true;
}

}  // namespace ctl
