#include "support/ctl.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ctl_test {

namespace {

std::string temp_file(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  std::string templ =
      std::string(dir != nullptr ? dir : "/tmp") + "/afetunectl-e2e-" + tag + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd >= 0) close(fd);
  return std::string(buf.data());
}

}  // namespace

const char* ctl_path() { return AFETUNECTL_BIN; }

e2e::run_result run_command(const std::vector<std::string>& argv, const std::string& input) {
  return e2e::run_command(argv, {}, input);
}

e2e::run_result run(const std::vector<std::string>& vdev_args, const std::vector<std::string>& args,
                    const std::string& input) {
  const std::string log_path = temp_file("log");
  std::vector<std::string> argv{e2e::vdev_path()};
  argv.insert(argv.end(), vdev_args.begin(), vdev_args.end());
  argv.push_back("--log=" + log_path);
  argv.push_back("--");
  argv.push_back(ctl_path());
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::run_result r = run_command(argv, input);
  r.log = e2e::parse_log(read_file(log_path));
  std::remove(log_path.c_str());
  return r;
}

temp_dir::temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = std::string(dir != nullptr ? dir : "/tmp") + "/afetunectl-dir-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path = buf.data();
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // A test may have made part of the tree read-only.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<written> writes(const e2e::device_log& log, const std::string& dev) {
  std::vector<written> w;
  for (const auto& t : e2e::vendor(log)) {
    if (t.in || (!dev.empty() && t.dev != dev)) continue;
    const auto words = e2e::words(t.data);
    if (words.size() != 3) continue;
    w.push_back({t.wIndex, words[0], words[1], words[2]});
  }
  return w;
}

}  // namespace ctl_test
