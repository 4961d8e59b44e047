#pragma once
// afetune's start-up: the first attached device, connected and identified, or
// the message and exit code of what went wrong.

#include "ops/device_ident.h"
#include "transport/control_host_support.h"

namespace cli {

/// Exit code of every failure to find, open, configure, claim or identify the
/// device.
inline constexpr int EXIT_DEVICE_FAILURE = 1;

/// Connects to the device at `*where` (with `where` null the first attached
/// one), claiming the control interface, and identifies it. Returns only with CONNECT_OK; on any
/// failure prints afetune's message for it on stderr, closes `conn` and ends the process with
/// EXIT_DEVICE_FAILURE.
ops::connect_result connect_or_exit(transport::connection& conn,
                                    const transport::device_location* where);

}  // namespace cli
