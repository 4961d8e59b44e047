#pragma once
// The global options of afetunectl, as every verb receives them.

#include "transport/device_selector.h"

namespace ctl {

using transport::ANY_NUMBER;
using transport::device_selector;

struct ctl_options {
  bool selected;             ///< -s was given
  device_selector selector;  ///< its value
  const char* selector_text;
  bool all;  ///< -a was given
};

/// Profile used when a verb is given no FILE; the restore-on-plug-in unit
/// reads it too.
inline constexpr const char* DEFAULT_PROFILE = "/etc/afetune/profile";

}  // namespace ctl
