#pragma once
// The device information read of afetune's start-up: a failure ends the run.

#include <cstdint>

#include "ops/device_ident.h"

namespace cli {

/// Reads the device information word. Returns only with a word other than
/// DEVICE_INFO_UNSET; otherwise reports, closes the device and ends the
/// process with exit code 1.
uint32_t query_device_info();

}  // namespace cli
