// afetunectl-serve: the tuning console, started by afetunectl serve with its
// arguments, "afetunectl [-s SELECTOR] serve [ARGS]". Only the serve verb is
// here, so that afetunectl's other verbs never load the web server.

#include <getopt.h>

#include <cstring>

#include "ctl/console_verb.h"
#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/select.h"
#include "ctl/signal_cleanup.h"

int main(int argc, char** argv) {
  using namespace ctl;
  ctl_options options{false, {ANY_NUMBER, ANY_NUMBER}, nullptr, false};
  opterr = 0;
  int c = 0;
  while ((c = getopt(argc, argv, "+:s:")) != -1) {
    if (c != 's') return usage_error("afetunectl-serve is started by afetunectl serve");
    if (!parse_selector(optarg, options.selector)) {
      return usage_error("-s '%s': expected [[BUS]:][DEVNUM], e.g. 001:005, 005 or 1:", optarg);
    }
    options.selected = true;
    options.selector_text = optarg;
  }
  if (optind >= argc || std::strcmp(argv[optind], "serve") != 0) {
    return usage_error("afetunectl-serve is started by afetunectl serve");
  }
  end_by_signal_with_cleanup();
  return run_console(options, argc - optind, argv + optind);
}
