/*
 * Holds the table of the program's verbs and what they share: lookup and usage text, two argument
 * parsers and the connection to a single device. The usage text comes from the table, so a verb's
 * row decides what its --help prints. Both parsers return an empty go_on when the verb should
 * carry on, and otherwise the exit code to end with, which is EXIT_OK after help. They take the
 * verb's own arguments, with its name in argv[0].
 */
#include "ctl/verbs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/select.h"

namespace ctl {

namespace {

// One row per verb. Verbs without -a run on exactly one device.
constexpr verb VERBS[] = {
    {"list", run_list, false, "[--json]", "attached devices: bus, device number, type, firmware"},
    {"store", run_store, false, "[FILE]", "write the device's read-write parameters to FILE"},
    {"restore", run_restore, true, "[--json] [FILE]", "write FILE's values to the device"},
    {"diff", run_diff, true, "[--json] [FILE]", "compare the device with FILE"},
    {"get", run_get, true, "[--json] NAME... | --all",
     "read values (--all: every readable one) in one connection, as profile lines"},
    {"set", run_set, true, "[--json] NAME=VALUE...",
     "check every value, then write them in one connection"},
    {"monitor", run_monitor, true, "[--json] [-i SECONDS] [-n COUNT] [NAME...]",
     "watch live values: a screen, or lines into a pipe"},
    {"plot", run_plot, false, "AECFILTER [MIC...] | NLMODEL [-o FILE] [--data]",
     "draw the echo filters or the non-linear model"},
    {"serve", run_serve, false, "[--listen ADDR:PORT] [--open]",
     "a tuning console in the browser, with live values"},
    {"metrics", run_metrics, true, "[--profile FILE] [-o FILE]",
     "the devices' state in the Prometheus text format"},
};

// The code getopt_long gives --help and -h.
constexpr int HELP_CODE = 'h';

}  // namespace

// The span refers to the static table, so it stays valid for the whole run.
std::span<const verb> verb_table() { return VERBS; }

// Names match exactly, case included; null when no row has the name.
const verb* find_verb(const char* name) {
  for (const verb& v : VERBS) {
    if (std::strcmp(v.name, name) == 0) return &v;
  }
  return nullptr;
}

void print_verb_usage(const verb& v) {
  std::printf("Usage: afetunectl [-s [[BUS]:][DEVNUM]]%s %s %s\n  %s\n", v.takes_all ? " [-a]" : "",
              v.name, v.synopsis, v.help);
}

// `file` ends up pointing into argv or at the default, never at a copy. A verb without JSON output
// passes a null `json`, and --json is then refused as an unknown option.
go_on parse_file_args(int argc, char** argv, const char*& file, bool* json) {
  file = nullptr;
  if (json != nullptr) *json = false;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // After "--" this no longer matches, so "restore -- -h" takes "-h" as the FILE.
    if (!options_done && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
      print_verb_usage(*find_verb(argv[0]));
      return EXIT_OK;
    }
    if (!options_done && json != nullptr && std::strcmp(a, "--json") == 0) {
      *json = true;
      continue;
    }
    if (!options_done && std::strcmp(a, "--") == 0) {
      options_done = true;
      continue;
    }
    // A lone "-" passes as a FILE; run_store takes it to mean standard output.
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
  return std::nullopt;
}

// The help lookup dereferences its result unchecked, so argv[0] must be a name in the table. A
// value returned by `on_option` ends the scan at once.
go_on verb_getopt(int argc, char** argv, const char* short_options,
                  std::initializer_list<option> long_options, const char* extra_help,
                  const option_handler& on_option) {
  const char* name = argv[0];
  std::vector<option> longs(long_options);
  longs.push_back({"help", no_argument, nullptr, HELP_CODE});
  // getopt_long finds the end of the table by this zero entry.
  longs.push_back({nullptr, 0, nullptr, 0});
  // ':' first: a missing argument is told apart from an unknown option.
  const std::string shorts = std::string(":") + short_options + "h";
  // Silences getopt's own messages; usage_error reports instead.
  opterr = 0;
  optind = 0;  // a fresh scan of the verb's own arguments
  int c = 0;
  while ((c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
    switch (c) {
      case HELP_CODE:
        print_verb_usage(*find_verb(name));
        if (extra_help != nullptr) std::fputs(extra_help, stdout);
        return EXIT_OK;
      case ':': return usage_error("%s: option -%c needs an argument", name, optopt);
      case '?':
        // An unknown short option is left in optopt; an unknown long one leaves 0 there, and its
        // text is the word just scanned.
        if (optopt != 0) return usage_error("%s: unknown option '-%c'", name, optopt);
        return usage_error("%s: unknown option '%s'", name, argv[optind - 1]);
      default:
        if (const go_on end = on_option(c, optarg)) return end;
    }
  }
  // optind now stands at the first operand, where callers continue reading.
  return std::nullopt;
}

// On EXIT_OK the device is open and the caller must disconnect it.
int connect_one(const ctl_options& options, bool claim, connected_device& out) {
  device_list devices;
  int count = 0;
  const int chosen = choose_devices(options, false, devices, count);
  if (chosen != EXIT_OK) return chosen;
  return ctl_connect(devices[0], claim, out);
}

}  // namespace ctl
