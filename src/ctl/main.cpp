// afetunectl: keeps, restores and compares the tuning of the voice processor
// and chooses among several attached devices.
//
//   afetunectl [-s [[BUS]:][DEVNUM]] [-a] VERB [ARGS]
//
// The global options are parsed here; each verb parses its own arguments.

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/select.h"
#include "ctl/signal_cleanup.h"
#include "ctl/verbs.h"

namespace ctl {

namespace {

void print_help() {
  std::printf(
      "Usage: afetunectl [-s [[BUS]:][DEVNUM]] [-a] VERB [ARGS]\n"
      "       afetunectl --help | --version\n"
      "\n"
      "Keeps, restores and compares the tuning of USB voice processors.\n"
      "\n"
      "Verbs:\n");
  for (const verb& v : verb_table()) {
    char head[96];
    std::snprintf(head, sizeof head, "%s %s", v.name, v.synopsis);
    // A long synopsis gets a line of its own, its help below it.
    if (std::strlen(head) > 22) {
      std::printf("  %s\n  %-22s %s\n", head, "", v.help);
    } else {
      std::printf("  %-22s %s\n", head, v.help);
    }
  }
  std::printf(
      "\n"
      "Options:\n"
      "  -s [[BUS]:][DEVNUM]    the device at BUS:DEVNUM, as lsusb -s takes it:\n"
      "                         \"001:005\", \"005\" (any bus), \"1:\" (any device on bus 1)\n"
      "  -a                     restore, diff or set every attached device at once\n"
      "  -h, --help             show this text\n"
      "  --version              show the version\n"
      "\n"
      "Without -s a verb needs exactly one attached device. FILE defaults to\n"
      "%s; \"-\" is standard output (store) or standard input.\n"
      "\n"
      "Exit status: 0 success (diff: no difference), 1 diff found differences,\n"
      "2 bad usage or an invalid profile (nothing written), 3 no device or\n"
      "connection failure, 4 a transfer failed. With -a, the highest of the\n"
      "devices' codes; each device's output is printed whole, in bus order.\n"
      "--json prints JSON (one object per line and device); afetunectl(1) lists\n"
      "its keys.\n",
      DEFAULT_PROFILE);
}

}  // namespace

}  // namespace ctl

int main(int argc, char** argv) {
  using namespace ctl;
  ctl_options options{false, {ANY_NUMBER, ANY_NUMBER}, nullptr, false};
  static const option long_options[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int c = 0;
  // "+": options end at the verb, whose own arguments are its business.
  while ((c = getopt_long(argc, argv, "+:s:ah", long_options, nullptr)) != -1) {
    switch (c) {
      case 's':
        if (!parse_selector(optarg, options.selector)) {
          return usage_error("-s '%s': expected [[BUS]:][DEVNUM], e.g. 001:005, 005 or 1:", optarg);
        }
        options.selected = true;
        options.selector_text = optarg;
        break;
      case 'a': options.all = true; break;
      case 'h': print_help(); return finish_standard_output();
      case 'V': std::printf("afetunectl %s\n", AFETUNE_VERSION); return finish_standard_output();
      case ':': return usage_error("option -%c needs an argument", optopt);
      default:
        if (optopt != 0) return usage_error("unknown option '-%c'", optopt);
        return usage_error("unknown option '%s'", argv[optind - 1]);
    }
  }
  if (optind >= argc) {
    return usage_error("no verb given");
  }
  const verb* v = find_verb(argv[optind]);
  if (v == nullptr) {
    return usage_error("unknown verb '%s'", argv[optind]);
  }
  if (options.all && !v->takes_all) {
    return usage_error("%s does not take -a", v->name);
  }
  // Ended by SIGINT, SIGTERM or SIGHUP, a verb leaves no temporary file and
  // no child behind, and the process ends by that signal.
  end_by_signal_with_cleanup();
  const int result = v->run(options, argc - optind, argv + optind);
  return worst(result, finish_standard_output());
}
