#pragma once
// The profile text store writes, read from a connected device; store and the
// console's download give the same bytes.

#include <cstddef>
#include <cstdint>

#include "ctl/connect.h"
#include "ops/profile.h"

namespace ctl {

/// Reads every value store keeps from the open device `d` into `values`
/// (indexed by slot, room for ops::PROFILE_MAX_VALUES) and formats the
/// profile into `text` (ops::PROFILE_TEXT_MAX bytes), stamped with the time
/// now. Returns XFER_OK with `size` set, or the first failed read's transfer
/// result with `failed_slot` set.
uint8_t read_stored_profile(connected_device& d, params::param_value* values, char* text,
                            size_t& size, int& failed_slot);

}  // namespace ctl
