#pragma once
// afetunectl's messages: to stderr, prefixed "afetunectl: ", so that stdout
// carries only data (a profile, the device list, diff lines).

#include "transport/control_host_support.h"

namespace ctl {

/// Prints "afetunectl: " and the formatted text and a newline on stderr,
/// after flushing stdout so that the two keep their order in a shared log.
[[gnu::format(printf, 1, 2)]] void message(const char* format, ...);

/// A usage error: the message, then a pointer to --help. Returns EXIT_USAGE.
[[gnu::format(printf, 1, 2)]] int usage_error(const char* format, ...);

/// "BBB:DDD", the form -s takes and every message uses for a device.
struct location_text {
  char text[16];
};
location_text text_of(transport::device_location where);

}  // namespace ctl
