#pragma once
// The self-test sweep: reads every parameter, writes read-write parameters
// with their bounds and reads them back. Leaves the device at those bounds.

#include "params/catalogue.h"
#include "transport/control_host_support.h"

namespace ops {

/// Pause after each write before its read-back, in milliseconds.
inline constexpr int SELF_TEST_PAUSE_MS = 16;

/// Sweeps the catalogue of `type` over `conn`, one record per entry
/// on standard output. Transfer failures show in the records only.
void run_self_test(transport::connection& conn, const params::device_type& type);

}  // namespace ops
