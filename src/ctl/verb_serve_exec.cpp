// serve in afetunectl itself: the console is a program of its own, so that
// the web server's libraries are loaded only when it runs. It is found beside
// afetunectl in the build tree, or in libexec/afetune of the prefix afetunectl
// is installed in, and takes over this process with the same arguments.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/verbs.h"

namespace ctl {

namespace {

constexpr const char* CONSOLE_PROGRAM = "afetunectl-serve";

// The folder of this program's file, as the kernel has it; empty if unknown.
std::string own_folder() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

int run_serve(const ctl_options& options, int argc, char** argv) {
  const std::string folder = own_folder();
  const std::string candidates[] = {
      folder + "/../libexec/afetune/" + CONSOLE_PROGRAM,
      folder + "/" + CONSOLE_PROGRAM,
  };
  std::vector<char*> args;
  args.push_back(const_cast<char*>("afetunectl"));
  if (options.selected) {
    args.push_back(const_cast<char*>("-s"));
    args.push_back(const_cast<char*>(options.selector_text));
  }
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  std::fflush(stdout);
  for (const std::string& program : candidates) {
    if (folder.empty() || access(program.c_str(), X_OK) != 0) continue;
    execv(program.c_str(), args.data());
    message("serve: cannot start %s: %s", program.c_str(), std::strerror(errno));
    return EXIT_USAGE;
  }
  message("serve: the console program %s is not installed beside afetunectl", CONSOLE_PROGRAM);
  return EXIT_USAGE;
}

}  // namespace ctl
