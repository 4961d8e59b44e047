/*
 * Reads a list of parameters one after another, keeping each outcome, and judges from those
 * outcomes whether the device is gone.
 */
#include "ops/param_sample.h"

#include <cerrno>

#include "ops/param_io.h"
#include "transport/control_host_support.h"

namespace ops {

void read_sample(transport::connection& conn, const params::param_entry* const* entries, int count,
                 sampled_value* out) {
  for (int i = 0; i < count; ++i) {
    // read_param leaves its output alone on failure, so a failed read shows 0.
    out[i].value = params::param_value{0};
    out[i].result = read_param(conn, *entries[i], out[i].value);
    out[i].usb_rc = conn.last_rc;
  }
}

bool sample_device_gone(const sampled_value* values, int count) {
  if (count == 0) return false;
  for (int i = 0; i < count; ++i) {
    if (values[i].result == transport::XFER_OK || values[i].usb_rc != -ENODEV) return false;
  }
  return true;
}

}  // namespace ops
