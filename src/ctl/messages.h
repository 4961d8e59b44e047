#pragma once
// afetunectl's messages: to stderr, prefixed "afetunectl: ", so that stdout
// carries only data (a profile, the device list, diff lines).

#include "transport/control_host_support.h"

namespace ctl {

/// What every line afetunectl prints on stderr starts with.
inline constexpr const char* MESSAGE_PREFIX = "afetunectl: ";

/// Prints "afetunectl: " and the formatted text and a newline on stderr,
/// after flushing stdout so that the two keep their order in a shared log.
[[gnu::format(printf, 1, 2)]] void message(const char* format, ...);

/// A usage error: the message, then a pointer to --help. Returns EXIT_USAGE.
[[gnu::format(printf, 1, 2)]] int usage_error(const char* format, ...);

/// Flushes standard output and tells whether everything written to it
/// arrived: EXIT_OK, or EXIT_USAGE after "afetunectl: standard output:
/// <reason>" (a full disk). A reader that has gone away (EPIPE) ends the
/// process quietly by SIGPIPE, as a write to a closed pipe does by default.
int finish_standard_output();

/// Flushes standard output, keeping the reason of its first failure for
/// finish_standard_output (the stream itself forgets it).
void flush_standard_output();

/// Keeps `err` as the reason standard output failed, unless one is kept.
void note_output_error(int err);

/// "BBB:DDD", the form -s takes and every message uses for a device.
struct location_text {
  char text[16];
};
location_text text_of(transport::device_location where);

}  // namespace ctl
