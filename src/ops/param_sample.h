#pragma once
// One sample of several readable parameters over the open connection: each
// value with the outcome of its own read, so one failed read costs one value.

#include <cstdint>

#include "params/catalogue.h"
#include "transport/control_host_support.h"

namespace ops {

/// One value of a sample.
struct sampled_value {
  params::param_value value;  ///< valid only when result is XFER_OK
  uint8_t result;             ///< transfer result of the read
  int usb_rc;                 ///< the USB library's raw result of that read
};

/// Reads every entry once over `conn`, in order, into `out[0..count)`.
void read_sample(transport::connection& conn, const params::param_entry* const* entries, int count,
                 sampled_value* out);

/// Whether the device has gone away: every read of the sample failed with
/// "no such device". A sample of no values never means that.
bool sample_device_gone(const sampled_value* values, int count);

}  // namespace ops
