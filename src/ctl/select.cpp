/*
 * Narrows the attached devices down to those a verb will run on. choose_devices scans the bus and
 * hands the result to choose_among, which sorts it, applies the -s selector and refuses an
 * ambiguous choice. The count is nonzero only together with EXIT_OK.
 */
#include "ctl/select.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"

namespace ctl {

namespace {

// The count may be the number of attached devices, which can exceed what the array holds, hence
// the second bound.
void list_locations(const transport::device_location* found, int count) {
  for (int i = 0; i < count && i < MAX_DEVICES; ++i) {
    std::fprintf(stderr, "  %s\n", text_of(found[i]).text);
  }
}

}  // namespace

int choose_devices(const ctl_options& options, bool all, device_list& out, int& count) {
  device_list found;
  const int attached = transport::transport_list(transport::DEVICE_VENDOR_ID,
                                                 transport::DEVICE_PRODUCT_ID, found, MAX_DEVICES);
  return choose_among(options, all, found, attached, out, count);
}

int choose_among(const ctl_options& options, bool all, device_list& found, int attached,
                 device_list& out, int& count) {
  // The library and sysfs keep devices in the order they found them; people
  // and -a expect bus order, then device order.
  std::sort(found, found + std::min(attached, MAX_DEVICES),
            [](transport::device_location a, transport::device_location b) {
              // Bus 1 device 12 comes before bus 2 device 3.
              return a.bus != b.bus ? a.bus < b.bus : a.devnum < b.devnum;
            });
  count = 0;
  if (attached == 0) {
    message("no device found (USB id %04x:%04x)",
            static_cast<unsigned>(transport::DEVICE_VENDOR_ID) & 0xFFFF,
            static_cast<unsigned>(transport::DEVICE_PRODUCT_ID) & 0xFFFF);
    return EXIT_NO_DEVICE;
  }
  for (int i = 0; i < attached && i < MAX_DEVICES; ++i) {
    // At most MAX_DEVICES entries are visited, so out, which has the same size, cannot overflow.
    if (!options.selected || selector_matches(options.selector, found[i])) out[count++] = found[i];
  }
  // Reached only when -s was given: without it each listed device is taken, and at least one is
  // attached here. So selector_text belongs to a real option.
  if (count == 0) {
    message("no device matches -s %s; attached:", options.selector_text);
    list_locations(found, attached);
    return EXIT_NO_DEVICE;
  }
  if (count > 1 && !all) {
    message(
        "%d devices %s; choose one with -s BUS:DEVNUM (restore, diff, get, set, monitor and "
        "metrics also take -a for all of them):",
        count, options.selected ? "match" : "are attached");
    list_locations(out, count);
    count = 0;
    return EXIT_NO_DEVICE;
  }
  return EXIT_OK;
}

}  // namespace ctl
