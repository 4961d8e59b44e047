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
#include "transport/control_host_support.h"

namespace ctl {

namespace {

// One row per verb. Verbs without -a run on exactly one device.
constexpr verb verb_table[] = {
    {"list", run_list, false, "", "attached devices: bus, device number, type, firmware"},
    {"store", run_store, false, "[FILE]", "write the device's read-write parameters to FILE"},
    {"restore", run_restore, true, "[FILE]", "write FILE's values to the device"},
    {"diff", run_diff, true, "[FILE]", "compare the device with FILE"},
    {"monitor", run_monitor, false, "[-i SECONDS] [-n COUNT] [NAME...]",
     "watch live values: a screen, or lines into a pipe"},
    {"plot", run_plot, false, "AECFILTER [MIC...] | NLMODEL [-o FILE] [--data]",
     "draw the echo filters or the non-linear model"},
    {"serve", run_serve, false, "[--listen ADDR:PORT] [--open]",
     "a tuning console in the browser, with live values"},
};

void print_help() {
  std::printf(
      "Usage: afetunectl [-s [[BUS]:][DEVNUM]] [-a] VERB [ARGS]\n"
      "       afetunectl --help | --version\n"
      "\n"
      "Keeps, restores and compares the tuning of USB voice processors.\n"
      "\n"
      "Verbs:\n");
  for (const verb& v : verb_table) {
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
      "  -a                     restore or diff every attached device in turn\n"
      "  -h, --help             show this text\n"
      "  --version              show the version\n"
      "\n"
      "Without -s a verb needs exactly one attached device. FILE defaults to\n"
      "%s; \"-\" is standard output (store) or standard input.\n"
      "\n"
      "Exit status: 0 success (diff: no difference), 1 diff found differences,\n"
      "2 bad usage or an invalid profile (nothing written), 3 no device or\n"
      "connection failure, 4 a transfer failed. With -a, the highest of the\n"
      "devices' codes.\n",
      DEFAULT_PROFILE);
}

}  // namespace

const verb* find_verb(const char* name) {
  for (const verb& v : verb_table) {
    if (std::strcmp(v.name, name) == 0) return &v;
  }
  return nullptr;
}

void print_verb_usage(const verb& v) {
  std::printf("Usage: afetunectl [-s [[BUS]:][DEVNUM]]%s %s %s\n  %s\n", v.takes_all ? " [-a]" : "",
              v.name, v.synopsis, v.help);
}

int parse_file_args(int argc, char** argv, const char*& file) {
  file = nullptr;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!options_done && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
      print_verb_usage(*find_verb(argv[0]));
      return EXIT_OK;
    }
    if (!options_done && std::strcmp(a, "--") == 0) {
      options_done = true;
      continue;
    }
    if (!options_done && a[0] == '-' && a[1] != '\0') {
      return usage_error("%s: unknown option '%s'", argv[0], a);
    }
    if (file != nullptr) {
      return usage_error("%s takes one FILE at most", argv[0]);
    }
    if (*a == '\0') {
      return usage_error("%s: empty FILE name", argv[0]);
    }
    file = a;
  }
  if (file == nullptr) file = DEFAULT_PROFILE;
  return -1;
}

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
      case 'h': print_help(); return EXIT_OK;
      case 'V': std::printf("afetunectl %s\n", AFETUNE_VERSION); return EXIT_OK;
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
  return v->run(options, argc - optind, argv + optind);
}
