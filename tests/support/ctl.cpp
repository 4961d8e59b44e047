/*
 * Runs commands for the tests through the e2e helpers and gives the tests scratch directories,
 * files and a digest of what a device was sent. A temp_dir owns its tree from constructor to
 * destructor, so whatever works in it has to finish before it goes out of scope.
 */
#include "support/ctl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ctl_test {

const char* ctl_path() { return AFETUNECTL_BIN; }

e2e::run_result run_command(const std::vector<std::string>& argv, const std::string& input) {
  return e2e::run_command(argv, {}, input);
}

e2e::run_result run(const std::vector<std::string>& vdev_args, const std::vector<std::string>& args,
                    const std::string& input) {
  return e2e::run_program(ctl_path(), vdev_args, args, input);
}

temp_dir::temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = std::string(dir != nullptr ? dir : "/tmp") + "/afetunectl-dir-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy. If it fails,
  // path stays as it was.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path = buf.data();
}

temp_dir::~temp_dir() {
  // With an error_code the filesystem calls report failure without throwing out of the destructor.
  std::error_code ec;
  // A test may have made part of the tree read-only.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that can't be opened gives an empty list.
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
    names.push_back(e.path().filename().string());
  }
  // The iteration order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<written> writes(const e2e::device_log& log, const std::string& dev) {
  std::vector<written> w;
  for (const auto& t : e2e::vendor(log)) {
    // Keeps outgoing transfers only; an empty dev accepts every device.
    if (t.in || (!dev.empty() && t.dev != dev)) continue;
    const auto words = e2e::words(t.data);
    // Transfers that don't hold exactly three words are dropped without notice.
    if (words.size() != 3) continue;
    w.push_back({t.wIndex, words[0], words[1], words[2]});
  }
  return w;
}

}  // namespace ctl_test
