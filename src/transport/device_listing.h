#pragma once
// Finding and opening devices without the USB library walking the bus:
// the host's listing in sysfs, and a folder per device that lets the library
// see that one device alone. Neither talks to a device: every transfer still
// goes through the library (control_host_support.h).

#include <cstddef>

#include "transport/control_host_support.h"

namespace transport {

/// Lists the attached devices with both ids from sysfs (/sys/bus/usb/devices:
/// idVendor, idProduct, busnum and devnum of each device), in the order the
/// folder gives; no device node is opened. Fills at most `max` entries of
/// `out` and returns how many devices match, or -1 when the host presents no
/// USB devices in sysfs (then only the library can list them).
int sysfs_list(int vendor_id, int product_id, device_location* out, int max);

/// One folder per device, laid out as usbfs is ("BBB/DDD", a link to the
/// device's node), under a private folder made for them. Pointed at one of
/// them before it starts, libusb-0.1 enumerates that device alone instead of
/// opening every node on every bus. (libusb-compat does not read the folder;
/// it lists the devices from sysfs, which opens no node either.)
struct device_views {
  char root[256] = "";  ///< the private folder; empty when none was made
  int count = 0;
};

/// Makes the folders for `where[0..n)` in a new private folder (mode 0700)
/// under $TMPDIR, or /tmp. False, with errno set and nothing left behind,
/// when they cannot be made.
bool views_create(device_views& views, const device_location* where, int n);

/// Points the USB library of this process at the folder of device `index`.
/// Call it before the library starts (before the first open or listing).
void views_enter(const device_views& views, int index);

/// Removes the folders and the private folder; nothing when none was made.
void views_remove(device_views& views, const device_location* where);

}  // namespace transport
