#pragma once
// --state=FILE: the values the emulated devices hold, kept from one run of
// afetune-vdev to the next as a device keeps its tuning between commands.
//
// The file has one line per value, "PORT NAME 0xBITS": the device's port
// (1 for the first device on the command line), the parameter's name and
// its 32 bits. Read-only values are not kept; they are the device's own
// readings. Lines starting with '#' are comments.

#include <string>
#include <vector>

#include "device_model.h"

namespace state_file {

struct kept_value {
  int port;
  std::string name;
  uint32_t bits;
};

/// Reads FILE into `out`. A missing file is no values (the first run).
/// Returns false after a message on stderr for a file that cannot be read
/// or a line that is not "PORT NAME 0xBITS".
bool load(const char* path, std::vector<kept_value>& out);

/// Gives the device at `port` the kept values of its port whose names its
/// catalogue holds, except those named in `skip` (set on the command line).
void apply(const std::vector<kept_value>& kept, int port, const std::vector<std::string>& skip,
           vdev::device_model& model);

/// One device whose values are saved: its port and its model.
struct saved_device {
  int port;
  const vdev::device_model* model;
};

/// Replaces FILE atomically (a temporary file in its folder, flushed, then
/// renamed over it) with the values of `devices`. Returns false after a
/// message on stderr, with FILE as it was.
bool save(const char* path, const std::vector<saved_device>& devices);

}  // namespace state_file
