#pragma once
// Profiles against the connected device: read the values store keeps, write a
// section, compare a section. One transfer per value through read_param and
// write_param; nothing is retried.

#include <cstdint>

#include "ops/profile.h"
#include "transport/control_host_support.h"

namespace ops {

/// Reads every entry that store keeps (read-write and read-only), in
/// catalogue order, into `values[slot]`. Stops at the first failed read and
/// returns its transfer result with `failed_slot` set; XFER_OK otherwise.
uint8_t read_stored_values(transport::connection& conn, const params::device_type& type,
                           params::param_value* values, int& failed_slot);

/// Writes the section's values in file order. `written` is the number that
/// went through before the first failure (all of them on XFER_OK); the
/// failed one is values[written].
uint8_t write_section(transport::connection& conn, const params::device_type& type,
                      const profile_section& section, int& written);

struct value_difference {
  int index;  ///< into the section's values
  params::param_value device;
};

/// Reads each value of the section that can be read and records those whose
/// 32 bits differ from the profile's, in file order; write-only entries are
/// skipped. On a failed read returns its result with `failed_index` set.
uint8_t diff_section(transport::connection& conn, const params::device_type& type,
                     const profile_section& section, value_difference* differences, int& count,
                     int& failed_index);

}  // namespace ops
