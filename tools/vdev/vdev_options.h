#pragma once
// The command line of afetune-vdev. Its options come in groups (device
// identity, presence and setup, transfer faults, device behaviour, logging);
// each group owns its part of --help and parses its own options.

#include <string>
#include <utility>
#include <vector>

#include "device_model.h"

namespace vdev_cli {

/// Exit code of the emulator's own errors, apart from the command's codes.
inline constexpr int EXIT_VDEV_ERROR = 125;

/// A cable pulled (unplug) or put back (replug) while the command runs.
struct plug_event {
  unsigned at_ms;  ///< after the command starts
  int devnum;      ///< unplug: the device number it has; replug: the one it had
  bool replug;
};

struct options {
  vdev::model_config config;  ///< what the device model is told, ids included

  // Device identity; the information word is made from these unless given raw.
  int type = 2;
  int major = 1, minor = 2, patch = 3;
  bool raw_info = false;

  // Presence and setup.
  bool no_device = false;
  int devices = 1;  ///< devices on the bus, numbered 2 to devices + 1
  /// Type codes of the first devices, in order; the others are of `type`.
  std::vector<int> device_types;
  bool fail_open = false;
  /// Cable pulls and re-inserts, in the order given.
  std::vector<plug_event> plugs;

  // Device behaviour.
  unsigned latency_ms = 0;
  std::vector<std::pair<std::string, std::string>> initial;  ///< NAME, VALUE of --set
  const char* state_path = nullptr;  ///< --state: values kept from run to run

  // Logging.
  const char* log_path = nullptr;
};

/// The most devices one emulator serves.
inline constexpr int MAX_DEVICES = 16;

/// The device information word of device `index` (from 0): its type, and
/// the firmware every device shares. A raw --info-word applies to devices
/// whose type was not given in --devices.
uint32_t info_word_of(const options& o, int index);

/// Parses the options in front of the command and sets `command_index` to the
/// command's first word. --help prints the help and exits with 0; a bad
/// option is reported on stderr and exits with EXIT_VDEV_ERROR.
options parse_options(int argc, char** argv, int& command_index);

}  // namespace vdev_cli
