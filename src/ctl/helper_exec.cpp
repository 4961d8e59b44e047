/*
 * Hands a verb over to a separate program and reads the arguments back on the other side.
 * exec_helper rebuilds the command line with the selection options ahead of the verb and replaces
 * the process image; parse_helper_args, in the started program, expects that same order, so the
 * two must change together.
 */
#include "ctl/helper_exec.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/select.h"

namespace ctl {

namespace {

// The folder of this program's file, as the kernel has it; empty if unknown.
std::string own_folder() {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

int exec_helper(const char* program, const ctl_options& options, int argc, char** argv) {
  const std::string folder = own_folder();
  const std::string candidates[] = {
      folder + "/../libexec/afetune/" + program,
      folder + "/" + program,
  };
  std::vector<char*> args;
  args.push_back(const_cast<char*>("afetunectl"));
  if (options.selected) {
    args.push_back(const_cast<char*>("-s"));
    args.push_back(const_cast<char*>(options.selector_text));
  }
  if (options.all) args.push_back(const_cast<char*>("-a"));
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  // A successful execv discards this process's stdio buffers, so pending output must leave first.
  std::fflush(stdout);
  for (const std::string& path : candidates) {
    if (folder.empty() || access(path.c_str(), X_OK) != 0) continue;
    execv(path.c_str(), args.data());
    // Reached only when execv failed; a candidate that is executable but does not start ends the
    // search.
    message("%s: cannot start %s: %s", argv[0], path.c_str(), std::strerror(errno));
    return EXIT_USAGE;
  }
  message("%s: the program %s is not installed beside afetunectl", argv[0], program);
  return EXIT_USAGE;
}

int parse_helper_args(int argc, char** argv, const char* verb, ctl_options& options,
                      int& exit_code) {
  options = {false, {ANY_NUMBER, ANY_NUMBER}, nullptr, false};
  opterr = 0;
  int c = 0;
  const std::string started = std::string("this program is started by afetunectl ") + verb;
  // The leading + stops at the verb, leaving the verb's own options unread; the colon makes a
  // missing -s value return ':', which the usage branch takes. For "afetunectl -s 001:005 serve",
  // the result is index 3.
  while ((c = getopt(argc, argv, "+:s:a")) != -1) {
    if (c == 'a') {
      options.all = true;
      continue;
    }
    if (c != 's') {
      exit_code = usage_error("%s", started.c_str());
      return -1;
    }
    if (!parse_selector(optarg, options.selector)) {
      exit_code =
          usage_error("-s '%s': expected [[BUS]:][DEVNUM], e.g. 001:005, 005 or 1:", optarg);
      return -1;
    }
    options.selected = true;
    // Points into argv, so it is valid only as long as argv is.
    options.selector_text = optarg;
  }
  if (optind >= argc || std::strcmp(argv[optind], verb) != 0) {
    exit_code = usage_error("%s", started.c_str());
    return -1;
  }
  return optind;
}

}  // namespace ctl
