#pragma once
// The command line of afetune-gadget: the device model's options that apply
// on a real bus, and where and how the gadget is set up.

#include <string>
#include <utility>
#include <vector>

#include "device_model.h"

namespace gadget {

/// Exit code of the gadget's own errors.
inline constexpr int EXIT_GADGET_ERROR = 125;

/// The audio class function on interfaces 0 to 2.
enum audio_function : uint8_t {
  AUDIO_AUTO,  ///< USB MIDI and a filler on dummy_hcd, UAC1 on any other UDC
  AUDIO_UAC1,
  AUDIO_UAC2,
  AUDIO_MIDI,
};

struct options {
  vdev::model_config config;
  int type = 2;
  int major = 1, minor = 2, patch = 3;
  bool raw_info = false;
  unsigned latency_ms = 0;
  std::vector<std::pair<std::string, std::string>> initial;  ///< NAME, VALUE of --set
  const char* log_path = nullptr;

  std::string name = "afetune";  ///< the gadget's folder in configfs
  std::string udc;               ///< empty: the first UDC there is
  audio_function audio = AUDIO_AUTO;
  bool bind = true;  ///< bind the UDC once set up; without, the caller binds it
};

/// Parses the command line. --help prints the help and exits with 0; a bad
/// option is reported on stderr and exits with EXIT_GADGET_ERROR.
options parse_options(int argc, char** argv);

}  // namespace gadget
