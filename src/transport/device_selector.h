#pragma once
// Which device of several: the selector lsusb -s takes, "[[BUS]:][DEVNUM]".

#include "transport/control_host_support.h"

namespace transport {

/// -1 in a field of a selector matches any number.
inline constexpr int ANY_NUMBER = -1;

struct device_selector {
  int bus;
  int devnum;
};

/// Parses "[[BUS]:][DEVNUM]" as lsusb -s does: "001:005" is bus 1, device 5;
/// "005" device 5 on any bus; "1:" any device on bus 1; ":" any device.
/// Numbers are decimal (leading zeros allowed). False for anything else.
bool parse_selector(const char* text, device_selector& out);

bool selector_matches(const device_selector& selector, device_location where);

}  // namespace transport
