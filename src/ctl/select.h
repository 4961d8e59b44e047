#pragma once
// Choosing devices: the lsusb-style selector of -s and the choice among the
// attached devices.

#include "ctl/options.h"
#include "transport/control_host_support.h"

namespace ctl {

using transport::parse_selector;
using transport::selector_matches;

inline constexpr int MAX_DEVICES = 32;

using device_list = transport::device_location[MAX_DEVICES];

/// The devices a verb runs on. Without `all` exactly one device must be left
/// after -s; with several it refuses and lists them. With `all` (-a, or for
/// list) every device that -s leaves. Fills `out` and `count`; returns
/// EXIT_OK, or EXIT_NO_DEVICE after a message.
int choose_devices(const ctl_options& options, bool all, device_list& out, int& count);

/// The same choice among devices listed already: `found` holds the first
/// MAX_DEVICES of the `attached` devices, in any order (it is sorted).
int choose_among(const ctl_options& options, bool all, device_list& found, int attached,
                 device_list& out, int& count);

}  // namespace ctl
