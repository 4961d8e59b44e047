// list: every attached device (those -s leaves) with its type and firmware.

#include <cstdio>
#include <cstring>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/select.h"
#include "ctl/verbs.h"

namespace ctl {

int run_list(const ctl_options& options, int argc, char** argv) {
  const verb& self = *find_verb(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      print_verb_usage(self);
      return EXIT_OK;
    }
  }
  if (argc > 1) {
    return usage_error("list takes no arguments");
  }
  device_list devices;
  int count = 0;
  const int chosen = choose_devices(options, true, devices, count);
  if (chosen != EXIT_OK) return chosen;
  int result = EXIT_OK;
  for (int i = 0; i < count; ++i) {
    // A short connection of its own to each device, without a claim, so that
    // listing never gets in the way of a program that holds the interface.
    connected_device d{};
    const int r = ctl_connect(devices[i], false, d);
    if (r == EXIT_OK) {
      std::printf("Bus %03d Device %03d: %s, firmware %d.%d.%d\n", devices[i].bus,
                  devices[i].devnum, d.type->name, ops::version_major_of(d.info),
                  ops::version_minor_of(d.info), ops::version_patch_of(d.info));
      ctl_disconnect(d);
    } else {
      std::printf("Bus %03d Device %03d: not identified\n", devices[i].bus, devices[i].devnum);
    }
    result = worst(result, r);
  }
  return result;
}

}  // namespace ctl
