/*
 * Moves sets of values between memory and the device in array order, stopping at the first
 * transfer that fails. Nothing is rolled back, so values read or written before the failure stay
 * as they are.
 */
#include "ops/profile_ops.h"

#include "ops/param_io.h"
#include "transport/control_host_support.h"

namespace ops {

using params::param_entry;

uint8_t read_stored_values(transport::connection& conn, const params::device_type& type,
                           params::param_value* values, int& failed_slot) {
  for (int i = 0; i < type.num_params; ++i) {
    const param_entry& e = type.catalogue[i];
    // The cell of a skipped slot keeps whatever the caller had in it.
    if (!params::readable(e)) continue;
    const uint8_t r = read_param(conn, e, values[i]);
    if (r != transport::XFER_OK) {
      failed_slot = i;
      return r;
    }
  }
  return transport::XFER_OK;
}

uint8_t write_section(transport::connection& conn, const params::device_type& type,
                      const profile_section& section, int& written) {
  written = 0;
  for (int i = 0; i < section.count; ++i) {
    const profile_value& v = section.values[i];
    // The slot indexes the catalogue the section was checked against, so `type` must be that same
    // device type.
    const uint8_t r = write_param(conn, type.catalogue[v.slot], v.value);
    if (r != transport::XFER_OK) return r;
    ++written;
  }
  return transport::XFER_OK;
}

uint8_t diff_section(transport::connection& conn, const params::device_type& type,
                     const profile_section& section, value_difference* differences, int& count,
                     int& failed_index) {
  count = 0;
  for (int i = 0; i < section.count; ++i) {
    const profile_value& v = section.values[i];
    const param_entry& e = type.catalogue[v.slot];
    if (!params::readable(e)) continue;
    params::param_value device{};
    const uint8_t r = read_param(conn, e, device);
    if (r != transport::XFER_OK) {
      failed_index = i;
      return r;
    }
    // Bits are compared, so floats differing only in the last place count as different. Each value
    // adds at most one record, so `differences` needs room for section.count.
    if (device.bits != v.value.bits) differences[count++] = {i, device};
  }
  return transport::XFER_OK;
}

}  // namespace ops
