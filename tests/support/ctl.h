#pragma once
// Runs the real afetunectl binary under the virtual device, with an optional
// standard input, and gives temporary folders for profiles.

#include <string>
#include <vector>

#include "support/e2e.h"

namespace ctl_test {

/// Runs `afetune-vdev VDEV_ARGS --log=... -- afetunectl ARGS` with `input`
/// on standard input (nothing when empty).
e2e::run_result run(const std::vector<std::string>& vdev_args, const std::vector<std::string>& args,
                    const std::string& input = "");

/// Runs any command line with `input` on standard input.
e2e::run_result run_command(const std::vector<std::string>& argv, const std::string& input = "");

const char* ctl_path();

/// A fresh folder, removed with everything in it when the object goes.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

using e2e::read_file;
void write_file(const std::string& path, const std::string& text);
/// Names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);

/// The payload words {command_id, value bits, type} of each vendor write.
struct written {
  int resource;
  uint32_t command_id, bits, type;
};
std::vector<written> writes(const e2e::device_log& log, const std::string& dev = "");

}  // namespace ctl_test
