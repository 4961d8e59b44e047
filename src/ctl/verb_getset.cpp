// get and set: a few values read or written in one connection, checked as
// strictly as a profile's lines, for scripts.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/fanout.h"
#include "ctl/json_out.h"
#include "ctl/messages.h"
#include "ctl/readable.h"
#include "ctl/verbs.h"
#include "ctl/write_report.h"
#include "ops/param_io.h"
#include "ops/profile.h"

namespace ctl {

namespace {

using params::param_entry;

/// The verb's words after its options: names for get, NAME=VALUE for set.
struct word_args {
  char** words;
  int count;
  bool json;
  bool all;  ///< -a: messages name their device
};

// "-h"/"--help", "--json" and "--" before the words. Returns -1 to go on, or
// the exit code to end with.
int parse_word_args(int argc, char** argv, const char* what, word_args& out) {
  out.json = false;
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      print_verb_usage(*find_verb(argv[0]));
      return EXIT_OK;
    }
    if (std::strcmp(a, "--json") == 0) {
      out.json = true;
      continue;
    }
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    // A word that starts with '-' is an option here; no parameter name does.
    if (a[0] == '-') return usage_error("%s: unknown option '%s'", argv[0], a);
    break;
  }
  out.words = argv + i;
  out.count = argc - i;
  if (out.count == 0) return usage_error("%s: no %s given", argv[0], what);
  if (out.count > ops::PROFILE_MAX_VALUES) {
    return usage_error("%s: at most %d %s", argv[0], ops::PROFILE_MAX_VALUES, what);
  }
  return -1;
}

int get_one(transport::device_location where, void* context) {
  const word_args& args = *static_cast<const word_args*>(context);
  connected_device d{};
  const int c = ctl_connect(where, false, d);
  if (c != EXIT_OK) return c;
  const param_entry* entries[ops::PROFILE_MAX_VALUES];
  if (find_readable("get", *d.type, args.words, args.count, entries) != 0) {
    ctl_disconnect();
    return EXIT_USAGE;
  }
  params::param_value values[ops::PROFILE_MAX_VALUES];
  for (int i = 0; i < args.count; ++i) {
    if (ops::read_param(*entries[i], values[i]) != transport::XFER_OK) {
      ctl_disconnect();
      message("%s: reading %s failed; nothing was printed", text_of(where).text, entries[i]->name);
      return EXIT_TRANSFER;
    }
  }
  ctl_disconnect();
  if (args.json) {
    json out;
    out["device"] = json_device(where);
    out["values"] = json::object();
    for (int i = 0; i < args.count; ++i) {
      out["values"][entries[i]->name] = json_value(*entries[i], values[i]);
    }
    if (!print_json_line(out)) return EXIT_USAGE;
    return EXIT_OK;
  }
  for (int i = 0; i < args.count; ++i) {
    char text[32];
    ops::format_value(*entries[i], values[i], text, sizeof text);
    std::printf("%s = %s\n", entries[i]->name, text);
  }
  return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
}

struct argument_errors {
  const word_args* args;
  const char* at;  ///< "001:002: " with -a, "" otherwise
};

void print_argument_error(void* context, int position, const char* what) {
  const argument_errors& e = *static_cast<const argument_errors*>(context);
  message("%sset: argument %d '%.64s': %s", e.at, position, e.args->words[position - 1], what);
}

int set_one(transport::device_location where, void* context) {
  const word_args& args = *static_cast<const word_args*>(context);
  connected_device d{};
  const int c = ctl_connect(where, true, d);
  if (c != EXIT_OK) return c;
  std::string_view texts[ops::PROFILE_MAX_VALUES];
  for (int i = 0; i < args.count; ++i) texts[i] = args.words[i];
  static ops::profile_section section;
  char at[24] = "";
  if (args.all) std::snprintf(at, sizeof at, "%s: ", text_of(where).text);
  argument_errors sink{&args, at};
  const int errors =
      ops::check_assignments(*d.type, texts, args.count, section, print_argument_error, &sink);
  if (errors != 0) {
    ctl_disconnect();
    message("%s: %d error%s; nothing was written", text_of(where).text, errors,
            errors == 1 ? "" : "s");
    return EXIT_USAGE;
  }
  return write_and_report(d, section, nullptr, args.json);
}

}  // namespace

int run_get(const ctl_options& options, int argc, char** argv) {
  word_args args{};
  const int a = parse_word_args(argc, argv, "NAME", args);
  if (a >= 0) return a;
  return run_on_chosen(options, false, get_one, &args);
}

int run_set(const ctl_options& options, int argc, char** argv) {
  word_args args{};
  const int a = parse_word_args(argc, argv, "NAME=VALUE", args);
  if (a >= 0) return a;
  args.all = options.all;
  return run_on_chosen(options, options.all, set_one, &args);
}

}  // namespace ctl
