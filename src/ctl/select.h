#pragma once
// Choosing devices: the lsusb-style selector of -s and the choice among the
// attached devices.

#include "ctl/options.h"
#include "transport/control_host_support.h"

namespace ctl {

/// Parses "[[BUS]:][DEVNUM]" as lsusb -s does: "001:005" is bus 1, device 5;
/// "005" device 5 on any bus; "1:" any device on bus 1; ":" any device.
/// Numbers are decimal (leading zeros allowed). False for anything else.
bool parse_selector(const char* text, device_selector& out);

bool selector_matches(const device_selector& selector, transport::device_location where);

inline constexpr int MAX_DEVICES = 32;

using device_list = transport::device_location[MAX_DEVICES];

/// The devices a verb runs on. Without `all` exactly one device must be left
/// after -s; with several it refuses and lists them. With `all` (-a, or for
/// list) every device that -s leaves. Fills `out` and `count`; returns
/// EXIT_OK, or EXIT_NO_DEVICE after a message.
int choose_devices(const ctl_options& options, bool all, device_list& out, int& count);

}  // namespace ctl
