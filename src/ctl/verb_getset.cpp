// get and set: a few values read or written in one connection, checked as
// strictly as a profile's lines, for scripts.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/fanout.h"
#include "ctl/json_out.h"
#include "ctl/messages.h"
#include "ctl/readable.h"
#include "ctl/verbs.h"
#include "ctl/write_values.h"
#include "ops/param_io.h"
#include "ops/profile.h"
#include "params/value_text.h"

namespace ctl {

namespace {

using params::param_entry;

/// The verb's words after its options: names for get, NAME=VALUE for set.
struct word_args {
  // Points into argv itself; the words are not copied.
  char** words;
  int count;
  bool json;
  bool all;    ///< -a: messages name their device
  bool every;  ///< get --all: every readable value of the device's type
};

// --json, --help, get's --all and the words. Goes on with `out` filled.
go_on parse_word_args(int argc, char** argv, const char* what, word_args& out) {
  out = {nullptr, 0, false, false, false};
  // Only get is offered --all, so code 'e' cannot come up for set and every stays false there.
  const bool get = std::strcmp(argv[0], "get") == 0;
  const option_handler on_option = [&](int code, const char*) -> go_on {
    if (code == 'j') out.json = true;
    if (code == 'e') out.every = true;
    return std::nullopt;
  };
  const option json_option{"json", no_argument, nullptr, 'j'};
  const go_on end =
      get ? verb_getopt(argc, argv, "", {json_option, {"all", no_argument, nullptr, 'e'}}, nullptr,
                        on_option)
          : verb_getopt(argc, argv, "", {json_option}, nullptr, on_option);
  // An empty go_on means carry on; one with a value holds the exit code that run_get or run_set
  // returns.
  if (end) return end;
  // optind is the first word after the options: for "get --json A B" it is 2, which leaves a count
  // of 2.
  out.words = argv + optind;
  out.count = argc - optind;
  // The count stays 0 in this case; get_one builds its list from the catalogue once the device's
  // type is known.
  if (out.every) {
    if (out.count != 0) return usage_error("get: --all takes no NAME");
    return std::nullopt;
  }
  if (out.count == 0) return usage_error("%s: no %s given", argv[0], what);
  // This limit is what keeps the fixed arrays of get_one and set_one, PROFILE_MAX_VALUES long,
  // from overflowing.
  if (out.count > ops::PROFILE_MAX_VALUES) {
    return usage_error("%s: at most %d %s", argv[0], ops::PROFILE_MAX_VALUES, what);
  }
  return std::nullopt;
}

// Reads every value before printing any, so a transfer that fails halfway leaves no partial output
// for a script to mistake for a full answer. Once the connection is open, each way out of the
// function disconnects first.
int get_one(transport::device_location where, void* context) {
  const word_args& args = *static_cast<const word_args*>(context);
  connected_device d{};
  const int c = ctl_connect(where, false, d);
  if (c != EXIT_OK) return c;
  const param_entry* entries[ops::PROFILE_MAX_VALUES];
  int count = args.count;
  if (args.every) {
    count = 0;
    for (int i = 0; i < d.type->num_params; ++i) {
      const param_entry& e = d.type->catalogue[i];
      // Entries of type PARAM_TUNING_CMD are left out of --all even when readable. One given by
      // name is not filtered this way, as find_readable tests only whether it can be read.
      if (params::readable(e) && e.type != params::PARAM_TUNING_CMD) entries[count++] = &e;
    }
  } else if (find_readable("get", *d.type, args.words, args.count, entries) != 0) {
    ctl_disconnect(d);
    return EXIT_USAGE;
  }
  params::param_value values[ops::PROFILE_MAX_VALUES];
  for (int i = 0; i < count; ++i) {
    if (ops::read_param(d.conn, *entries[i], values[i]) != transport::XFER_OK) {
      ctl_disconnect(d);
      message("%s: reading %s failed; nothing was printed", text_of(where).text, entries[i]->name);
      return EXIT_TRANSFER;
    }
  }
  // The values are all in memory now, so the device is released before any output is written.
  ctl_disconnect(d);
  if (args.json) {
    json out;
    out["device"] = json_device(where);
    out["values"] = json::object();
    for (int i = 0; i < count; ++i) {
      out["values"][entries[i]->name] = json_value(*entries[i], values[i]);
    }
    print_json_line(out);
    return EXIT_OK;
  }
  // With -a each line names its device, as diff's do.
  const location_text loc = text_of(where);
  for (int i = 0; i < count; ++i) {
    std::printf("%s%s%s = %s\n", args.all ? loc.text : "", args.all ? ": " : "", entries[i]->name,
                params::format_value(*entries[i], values[i], params::VALUE_EXACT).text);
  }
  flush_standard_output();
  return EXIT_OK;
}

// Checks all the assignments against the connected device's type before anything is written, so
// one bad argument among several leaves the device's values as they were. Only a section without
// errors reaches write_and_report.
int set_one(transport::device_location where, void* context) {
  const word_args& args = *static_cast<const word_args*>(context);
  connected_device d{};
  const int c = ctl_connect(where, true, d);
  if (c != EXIT_OK) return c;
  std::string_view texts[ops::PROFILE_MAX_VALUES];
  // The views borrow the words of argv, which outlive this call.
  for (int i = 0; i < args.count; ++i) texts[i] = args.words[i];
  // With -a every device checks the arguments against its own type, so its
  // messages say which device they are about.
  const std::string at = args.all ? std::string(text_of(where).text) + ": " : "";
  ops::profile_section section{};
  const int errors = ops::check_assignments(*d.type, texts, args.count, section,
                                            [&](int position, const char* what) {
                                              // Positions count from 1, so argument 1 is words[0].
                                              // The precision cuts a long argument to 64 bytes in
                                              // the message.
                                              message("%sset: argument %d '%.64s': %s", at.c_str(),
                                                      position, args.words[position - 1], what);
                                            });
  if (errors != 0) {
    ctl_disconnect(d);
    message("%s: %d error%s; nothing was written", text_of(where).text, errors,
            errors == 1 ? "" : "s");
    return EXIT_USAGE;
  }
  return write_and_report(d, section, nullptr, args.json);
}

}  // namespace

int run_get(const ctl_options& options, int argc, char** argv) {
  word_args args{};
  if (const go_on end = parse_word_args(argc, argv, "NAME", args)) return *end;
  // Comes from the global options, not from the verb's own. It has to be set after
  // parse_word_args, which resets the whole struct and would wipe an earlier value.
  args.all = options.all;
  // The same args serve each device that was chosen, which is why get_one reads them through a
  // const reference.
  return run_on_chosen(options, options.all, get_one, &args, args.json);
}

int run_set(const ctl_options& options, int argc, char** argv) {
  word_args args{};
  if (const go_on end = parse_word_args(argc, argv, "NAME=VALUE", args)) return *end;
  args.all = options.all;
  return run_on_chosen(options, options.all, set_one, &args, args.json);
}

}  // namespace ctl
