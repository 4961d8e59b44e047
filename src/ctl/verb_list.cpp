// list: every attached device (those -s leaves) with its type and firmware.

#include <cstdio>
#include <cstring>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/json_out.h"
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
  bool json_output = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") != 0) return usage_error("list takes no arguments");
    json_output = true;
  }
  device_list devices;
  int count = 0;
  const int chosen = choose_devices(options, true, devices, count);
  if (chosen != EXIT_OK) {
    // Nothing attached (or nothing -s leaves) is an empty inventory.
    if (json_output) print_json_line(json::array());
    return chosen;
  }
  int result = EXIT_OK;
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    // A short connection of its own to each device, without a claim, so that
    // listing never gets in the way of a program that holds the interface.
    connected_device d{};
    const int r = ctl_connect(devices[i], false, d);
    if (json_output) {
      json row;
      row["device"] = json_device(devices[i]);
      row["bus"] = devices[i].bus;
      row["address"] = devices[i].devnum;
      row["type"] = r == EXIT_OK ? json(d.type->name) : json(nullptr);
      row["section"] = r == EXIT_OK ? json(d.type->section) : json(nullptr);
      if (r == EXIT_OK) {
        char firmware[32];
        std::snprintf(firmware, sizeof firmware, "%d.%d.%d", ops::version_major_of(d.info),
                      ops::version_minor_of(d.info), ops::version_patch_of(d.info));
        row["firmware"] = firmware;
      } else {
        row["firmware"] = nullptr;
      }
      list.push_back(row);
      if (r == EXIT_OK) ctl_disconnect(d);
    } else if (r == EXIT_OK) {
      std::printf("Bus %03d Device %03d: %s, firmware %d.%d.%d\n", devices[i].bus,
                  devices[i].devnum, d.type->name, ops::version_major_of(d.info),
                  ops::version_minor_of(d.info), ops::version_patch_of(d.info));
      ctl_disconnect(d);
    } else {
      std::printf("Bus %03d Device %03d: not identified\n", devices[i].bus, devices[i].devnum);
    }
    result = worst(result, r);
  }
  if (json_output) print_json_line(list);
  return result;
}

}  // namespace ctl
