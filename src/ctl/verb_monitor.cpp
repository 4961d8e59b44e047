// monitor: reads readable parameters over one connection at a fixed interval,
// shown live on a terminal or as one line per sample into a pipe or a file.
//
// The connection claims no interface: vendor requests need no claim, so
// afetune can claim the control interface and work beside a running monitor.

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/json_out.h"
#include "ctl/messages.h"
#include "ctl/monitor_clock.h"
#include "ctl/monitor_lines.h"
#include "ctl/monitor_screen.h"
#include "ctl/readable.h"
#include "ctl/select.h"
#include "ctl/signal_cleanup.h"
#include "ctl/verbs.h"
#include "ops/param_sample.h"
#include "ops/profile.h"

namespace ctl {

namespace {

constexpr int MAX_NAMES = 64;
constexpr int64_t DEFAULT_INTERVAL_NS = 100'000'000;
constexpr long MAX_COUNT = 1'000'000'000;
/// On the screen, keys are looked at least this often while waiting.
constexpr int64_t KEY_POLL_NS = 50'000'000;

/// Shown when no NAME is given, those the device type has.
constexpr const char* DEFAULT_NAMES[] = {"DOAANGLE", "VOICEACTIVITY", "AGCGAIN"};

constexpr const char* MONITOR_HELP =
    "\n"
    "  -i SECONDS  from one sample's start to the next (default 0.1)\n"
    "  -n COUNT    stop after COUNT samples (default: at Ctrl-C, or q on the screen)\n"
    "  NAME...     readable parameters in any case (default DOAANGLE VOICEACTIVITY\n"
    "              AGCGAIN, those the device has)\n"
    "\n"
    "On a terminal the values are shown live. Otherwise each sample is one line,\n"
    "\"TIME NAME=VALUE ...\" with TIME in seconds since the first sample and NA for\n"
    "a failed read; with --json each sample is one JSON object,\n"
    "{\"device\": \"BUS:DEV\", \"t\": TIME, \"values\": {\"NAME\": VALUE or null}}.\n"
    "With -a every device is read in each sample, in bus order, on lines of its\n"
    "own (text lines start with \"BUS:DEV: \"). The device is not claimed:\n"
    "afetune keeps working beside it.\n";

struct monitor_args {
  int64_t interval_ns;
  long count;  ///< 0: until stopped
  const char* names[MAX_NAMES];
  int num_names;
  bool json;  ///< --json: a JSON object per sample, also on a terminal
};

// The SIGINT, SIGTERM or SIGHUP that arrived; the loop ends at its next look,
// and once the terminal and the device are given back the process ends by it.
volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int sig) { stop_requested = sig; }

struct saved_handlers {
  struct sigaction interrupt, terminate, hangup, pipe;
};

// Catches `sig` unless it was ignored when the program started (a background
// job's SIGINT, nohup's SIGHUP), which stays so.
void catch_signal(int sig, struct sigaction& saved) {
  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  // No SA_RESTART: the wait between samples returns at once on a signal.
  sigaction(sig, nullptr, &saved);
  if (saved.sa_handler != SIG_IGN) sigaction(sig, &stop, nullptr);
}

void catch_stop_signals(saved_handlers& saved) {
  stop_requested = 0;
  catch_signal(SIGINT, saved.interrupt);
  catch_signal(SIGTERM, saved.terminate);
  catch_signal(SIGHUP, saved.hangup);
  // A reader that goes away (monitor | head) ends the monitor through a
  // failed write, not by killing it before it has closed the device.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved.pipe);
}

void restore_signals(const saved_handlers& saved) {
  sigaction(SIGINT, &saved.interrupt, nullptr);
  sigaction(SIGTERM, &saved.terminate, nullptr);
  sigaction(SIGHUP, &saved.hangup, nullptr);
  sigaction(SIGPIPE, &saved.pipe, nullptr);
}

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return to_ns(now);
}

// Sleeps until `deadline_ns` on the monotonic clock. False when a stop was
// asked for first: a signal, or on the screen a key.
bool wait_until(int64_t deadline_ns, bool on_screen) {
  for (;;) {
    if (stop_requested != 0) return false;
    if (on_screen && screen_stop_requested()) return false;
    const int64_t now = monotonic_ns();
    if (now >= deadline_ns) return true;
    int64_t until = deadline_ns;
    if (on_screen && until - now > KEY_POLL_NS) until = now + KEY_POLL_NS;
    const timespec t = from_ns(until);
    // EINTR (a signal) loops back to the check above.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
  }
}

bool parse_count(const char* text, long& count) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 1 || v > MAX_COUNT) return false;
  count = v;
  return true;
}

go_on parse_args(int argc, char** argv, monitor_args& out) {
  out = {DEFAULT_INTERVAL_NS, 0, {}, 0, false};
  const go_on end = verb_getopt(
      argc, argv, "i:n:", {{"json", no_argument, nullptr, 'j'}}, MONITOR_HELP,
      [&](int code, const char* arg) -> go_on {
        if (code == 'j') out.json = true;
        if (code == 'i' && !parse_interval(arg, out.interval_ns)) {
          return usage_error("monitor: -i '%s': expected seconds from 0.001 to 86400, e.g. 0.1",
                             arg);
        }
        if (code == 'n' && !parse_count(arg, out.count)) {
          return usage_error("monitor: -n '%s': expected a number of samples from 1 to %ld", arg,
                             MAX_COUNT);
        }
        return std::nullopt;
      });
  if (end) return end;
  for (int i = optind; i < argc; ++i) {
    if (out.num_names == MAX_NAMES) {
      return usage_error("monitor: at most %d names", MAX_NAMES);
    }
    out.names[out.num_names++] = argv[i];
  }
  return std::nullopt;
}

// The entries to read, in the order given; the defaults the device type has
// when no name was given. Goes on, or ends with EXIT_USAGE after a message
// that starts with `verb` (with -a, the device and the verb).
go_on resolve_names(const monitor_args& args, const connected_device& device, const char* verb,
                    const params::param_entry** entries, int& count) {
  count = 0;
  if (args.num_names == 0) {
    for (const char* name : DEFAULT_NAMES) {
      const int slot =
          ops::find_name_any_case(device.type->catalogue, device.type->num_params, name);
      if (slot >= 0) entries[count++] = &device.type->catalogue[slot];
    }
    if (count == 0) {
      message("%s: a %s device has none of the default values; name some", verb, device.type->name);
      return EXIT_USAGE;
    }
    return std::nullopt;
  }
  count = args.num_names;
  const int errors = find_readable(verb, *device.type, args.names, count, entries);
  if (errors > 0) {
    if (std::strcmp(verb, "monitor") == 0) {
      std::fputs("Try 'afetunectl monitor --help'; 'afetune -p' lists the parameters.\n", stderr);
    }
    return EXIT_USAGE;
  }
  return std::nullopt;
}

// Per-transfer messages while the screen is up: kept here and shown on its
// last row instead of being written over the screen.
struct message_trap {
  char text[256];
  FILE* stream;
};

void trap_messages(transport::connection& conn, message_trap& trap) {
  trap.text[0] = '\0';
  trap.stream = fmemopen(trap.text, sizeof trap.text, "w");
  if (trap.stream != nullptr) conn.messages = trap.stream;
}

// The latest message since the last call, without its newline, into `last`.
void take_message(message_trap& trap, char* last, size_t last_size) {
  if (trap.stream == nullptr) return;
  std::fflush(trap.stream);
  const long length = std::ftell(trap.stream);
  if (length <= 0) return;
  trap.text[sizeof trap.text - 1] = '\0';
  // Several messages: the last line is the latest.
  char* end = trap.text + std::strlen(trap.text);
  while (end > trap.text && end[-1] == '\n') *--end = '\0';
  const char* line = std::strrchr(trap.text, '\n');
  line = line == nullptr ? trap.text : line + 1;
  // The screen is afetunectl's own; its prefix would only take room.
  const size_t prefix = std::strlen(MESSAGE_PREFIX);
  if (std::strncmp(line, MESSAGE_PREFIX, prefix) == 0) line += prefix;
  std::snprintf(last, last_size, "%s", line);
  std::rewind(trap.stream);
}

void release_messages(transport::connection& conn, message_trap& trap) {
  if (trap.stream == nullptr) return;
  conn.messages = stderr;
  std::fclose(trap.stream);
  trap.stream = nullptr;
}

// {"device": "BUS:DEV", "t": seconds, "values": {"NAME": value or null}} on
// one line.
bool write_sample_json(transport::device_location where, double seconds,
                       const params::param_entry* const* entries, const ops::sampled_value* values,
                       int count) {
  json line;
  line["device"] = json_device(where);
  // Whole microseconds, as the transfers make finer digits noise; rounded
  // by hand, so that afetunectl needs no maths library.
  line["t"] = static_cast<double>(static_cast<int64_t>(seconds * 1e6 + 0.5)) / 1e6;
  line["values"] = json::object();
  for (int i = 0; i < count; ++i) {
    line["values"][entries[i]->name] = values[i].result == transport::XFER_OK
                                           ? json_value(*entries[i], values[i].value)
                                           : json(nullptr);
  }
  return print_json_line(line);
}

enum loop_end { LOOP_DONE, LOOP_STOPPED, LOOP_DEVICE_GONE, LOOP_OUTPUT_FAILED };

struct sampling {
  const params::param_entry* const* entries;
  int count;
  int64_t interval_ns;
  long samples;  ///< 0: until stopped
  const char* device_text;
  bool json;
  transport::device_location where;
};

// One sample on the screen, with the latest per-transfer message.
void draw_sample(const sampling& s, long n, double seconds, const ops::sampled_value* values,
                 const char* last_error) {
  monitor_view view{};
  view.device = s.device_text;
  view.interval_s = static_cast<double>(s.interval_ns) / NS_PER_SECOND;
  view.entries = s.entries;
  view.values = values;
  view.count = s.count;
  view.sample = n;
  view.seconds = seconds;
  view.last_error = last_error;
  screen_draw(view);
}

loop_end sample_loop(transport::connection& conn, const sampling& s, bool on_screen,
                     int& output_errno) {
  ops::sampled_value values[MAX_NAMES];
  message_trap trap{};
  if (on_screen) trap_messages(conn, trap);
  char last_error[256] = "";
  const int64_t start = monotonic_ns();
  int64_t slot = 0;
  loop_end end = LOOP_DONE;
  for (long n = 1;; ++n) {
    if (stop_requested != 0) {
      end = LOOP_STOPPED;
      break;
    }
    // Times count from the first sample's start, which is the schedule's.
    const int64_t began = n == 1 ? start : monotonic_ns();
    ops::read_sample(conn, s.entries, s.count, values);
    if (ops::sample_device_gone(values, s.count)) {
      end = LOOP_DEVICE_GONE;
      break;
    }
    const double seconds = static_cast<double>(began - start) / NS_PER_SECOND;
    if (on_screen) {
      take_message(trap, last_error, sizeof last_error);
      draw_sample(s, n, seconds, values, last_error);
    } else if (s.json ? !write_sample_json(s.where, seconds, s.entries, values, s.count)
                      : !write_sample_line(stdout, seconds, s.entries, values, s.count)) {
      output_errno = errno;
      end = LOOP_OUTPUT_FAILED;
      break;
    }
    if (s.samples != 0 && n >= s.samples) break;
    slot = next_slot(slot, s.interval_ns, monotonic_ns() - start);
    if (!wait_until(start + slot * s.interval_ns, on_screen)) {
      end = LOOP_STOPPED;
      break;
    }
  }
  release_messages(conn, trap);
  return end;
}

// Samples until the loop ends, on the screen when standard output is a
// terminal and no JSON was asked for. Every way out passes here: the terminal is given back first,
// then the device is closed, then a stop signal ends the process by that signal.
loop_end watch(connected_device& device, const sampling& s, int& output_errno) {
  // The handlers go in before the screen starts, so that ncurses leaves them.
  saved_handlers saved{};
  catch_stop_signals(saved);
  const bool on_screen = !s.json && isatty(STDOUT_FILENO) != 0 && screen_begin();
  const loop_end end = sample_loop(device.conn, s, on_screen, output_errno);
  screen_end();
  ctl_disconnect(device);
  restore_signals(saved);
  if (stop_requested != 0) end_by(stop_requested);
  return end;
}

// The exit code of how the loop ended, after a message where one is due.
int report_end(loop_end end, transport::device_location where, int output_errno) {
  switch (end) {
    case LOOP_DEVICE_GONE:
      message("monitor: %s has gone away (no such device)", text_of(where).text);
      return EXIT_TRANSFER;
    case LOOP_OUTPUT_FAILED:
      // A reader that stopped reading (EPIPE) ends it as SIGPIPE would.
      note_output_error(output_errno);
      return finish_standard_output();
    case LOOP_DONE:
    case LOOP_STOPPED: break;
  }
  return EXIT_OK;
}

// One device of monitor -a: its connection, its entries, and the prefix of
// its messages.
struct watched_device {
  std::string tag;   ///< "afetunectl: BUS:DEV: ", which the connection points to
  std::string verb;  ///< "BUS:DEV: monitor", what its own messages start with
  connected_device device{};
  const params::param_entry* entries[MAX_NAMES];
  int count = 0;
  bool watching = false;
};

// A device of monitor -a that stops being watched: its message (unless one
// was said), and with --json its error object, which a reader of the lines
// takes as its end.
void drop_device(watched_device& w, bool json_output, int code, const std::string& what,
                 bool said) {
  if (!said) message("%s: monitor: %s", text_of(w.device.where).text, what.c_str());
  if (json_output) {
    json line;
    line["device"] = json_device(w.device.where);
    line["error"] = {{"exit", code}, {"message", "monitor: " + what}};
    print_json_line(line);
  }
  if (w.watching) ctl_disconnect(w.device);
  w.watching = false;
}

// monitor -a: every device over a connection of its own, all in this process
// (one thread, so the USB library is used as it allows), each sample reading
// them in bus order. A device that cannot be watched or goes away is dropped
// and the others go on; the code is the highest of them.
int monitor_all(const ctl_options& options, const monitor_args& args) {
  device_list devices;
  int count = 0;
  const int chosen = choose_devices(options, true, devices, count);
  if (chosen != EXIT_OK) return chosen;
  std::vector<watched_device> watched(static_cast<size_t>(count));
  int result = EXIT_OK;
  for (int i = 0; i < count; ++i) {
    watched_device& w = watched[i];
    const location_text loc = text_of(devices[i]);
    const char* at = loc.text;
    w.tag = std::string(MESSAGE_PREFIX) + at + ": ";
    w.verb = std::string(at) + ": monitor";
    w.device.where = devices[i];
    const int c = ctl_connect(devices[i], false, w.device, w.tag.c_str());
    if (c != EXIT_OK) {
      w.device.where = devices[i];
      drop_device(w, args.json, c, "cannot connect to the device", true);
      result = worst(result, c);
      continue;
    }
    w.watching = true;
    if (const go_on end = resolve_names(args, w.device, w.verb.c_str(), w.entries, w.count)) {
      drop_device(w, args.json, *end, "none of the values can be read on this device", true);
      result = worst(result, *end);
    }
  }
  saved_handlers saved{};
  catch_stop_signals(saved);
  ops::sampled_value values[MAX_NAMES];
  const int64_t start = monotonic_ns();
  int64_t slot = 0;
  int output_errno = 0;
  bool output_failed = false;
  for (long n = 1; stop_requested == 0 && !output_failed; ++n) {
    const int64_t began = n == 1 ? start : monotonic_ns();
    const double seconds = static_cast<double>(began - start) / NS_PER_SECOND;
    bool any = false;
    for (watched_device& w : watched) {
      if (!w.watching) continue;
      ops::read_sample(w.device.conn, w.entries, w.count, values);
      if (ops::sample_device_gone(values, w.count)) {
        drop_device(w, args.json, EXIT_TRANSFER, "the device has gone away (no such device)",
                    false);
        result = worst(result, EXIT_TRANSFER);
        continue;
      }
      any = true;
      bool written = false;
      if (args.json) {
        written = write_sample_json(w.device.where, seconds, w.entries, values, w.count);
      } else {
        written = std::fprintf(stdout, "%s: ", text_of(w.device.where).text) > 0 &&
                  write_sample_line(stdout, seconds, w.entries, values, w.count);
      }
      if (!written) {
        output_errno = errno;
        output_failed = true;
        break;
      }
    }
    if (!any || (args.count != 0 && n >= args.count)) break;
    slot = next_slot(slot, args.interval_ns, monotonic_ns() - start);
    if (!wait_until(start + slot * args.interval_ns, false)) break;
  }
  for (watched_device& w : watched) {
    if (w.watching) ctl_disconnect(w.device);
  }
  restore_signals(saved);
  if (stop_requested != 0) end_by(stop_requested);
  if (output_failed) {
    note_output_error(output_errno);
    return worst(result, finish_standard_output());
  }
  return result;
}
}  // namespace

int run_monitor(const ctl_options& options, int argc, char** argv) {
  monitor_args args{};
  if (const go_on end = parse_args(argc, argv, args)) return *end;
  if (options.all) return monitor_all(options, args);

  connected_device device{};
  const int connected = connect_one(options, false, device);
  if (connected != EXIT_OK) return connected;
  const transport::device_location where = device.where;

  const params::param_entry* entries[MAX_NAMES];
  int count = 0;
  if (const go_on end = resolve_names(args, device, "monitor", entries, count)) {
    ctl_disconnect(device);
    return *end;
  }

  char device_text[96];
  std::snprintf(device_text, sizeof device_text, "%s %s, firmware %d.%d.%d", device.type->name,
                text_of(where).text, ops::version_major_of(device.info),
                ops::version_minor_of(device.info), ops::version_patch_of(device.info));
  int output_errno = 0;
  const loop_end end =
      watch(device, {entries, count, args.interval_ns, args.count, device_text, args.json, where},
            output_errno);
  return report_end(end, where, output_errno);
}

}  // namespace ctl
