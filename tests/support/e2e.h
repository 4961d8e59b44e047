#pragma once
// Runs the real afetune binary under the virtual device and parses the
// device's transfer log.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct transfer {
  double t = 0;
  std::string dev;
  int n = 0;              ///< vendor transfer number, 0 for any other request
  bool standard = false;  ///< a standard request (n=std)
  bool in = false;
  int bmRequestType = 0;
  int bRequest = 0;
  int wValue = 0;
  int wIndex = 0;
  int wLength = 0;
  int timeout = 0;     ///< milliseconds the host allowed
  std::string result;  ///< byte count or -ERRNO
  std::vector<uint8_t> data;
};

/// An event line: the device's initial state, a configuration or interface
/// request of a client, or a client closing with claims still held.
struct event {
  double t = 0;
  std::string dev;
  int client = 0;       ///< 0 for the initial state
  std::string request;  ///< "set-config", "claim", "release", "closed" or "" (initial state)
  int value = -1;       ///< configuration or interface asked for
  std::string result;   ///< 0 or -ERRNO
  std::string reason;   ///< why a request was refused, free text
  std::map<std::string, std::string> fields;  ///< every NAME=VALUE before the reason
};

struct device_log {
  std::vector<transfer> transfers;
  std::vector<event> events;
  /// summary fields per device label, e.g. summary["001:002"]["closes"]
  std::map<std::string, std::map<std::string, int>> summary;
  std::vector<std::string> refused_opens;
  std::string raw;
};

struct run_result {
  int exit_code = -1;
  std::string out;
  std::string err;
  device_log log;
};

/// Runs `afetune-vdev VDEV_ARGS --log=... -- PROGRAM ARGS` with `input` on
/// standard input (none when empty), and parses the device's log.
run_result run_program(const char* program, const std::vector<std::string>& vdev_args,
                       const std::vector<std::string>& args, const std::string& input = "");

/// Runs `afetune-vdev VDEV_ARGS --log=... -- afetune ARGS`.
run_result run(const std::vector<std::string>& vdev_args, const std::vector<std::string>& args);

/// The environment commands run with: this process's, plus `extra`
/// NAME=VALUE entries, with a sanitizer runtime (if the tests are built with
/// one) preloaded ahead of whatever the virtual device adds.
std::vector<std::string> command_environment(const std::vector<std::string>& extra = {});

/// Runs a command line with exactly the environment `env` (NAME=VALUE
/// entries) and `input` on standard input; stdout and stderr captured.
run_result run_with_environment(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env, const std::string& input = "");

/// Runs any command line; stdout and stderr captured. `env` adds NAME=VALUE
/// entries to the environment; `input` is its standard input (empty: none).
run_result run_command(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {}, const std::string& input = "");

/// Runs the shell `script` under `afetune-vdev VDEV_ARGS --log=...`, with
/// $AFETUNE naming the afetune binary and $LOG the log, which the device
/// flushes line by line, so the script can wait on it.
run_result run_script(const std::vector<std::string>& vdev_args, const std::string& script);

device_log parse_log(const std::string& text);

/// The part of the log about one device ("001:002", as -s and the log's
/// dev= field name it): its transfers, events and summary.
device_log for_device(const device_log& log, const std::string& dev);

/// Vendor transfers of the log only.
std::vector<transfer> vendor(const device_log& log);

/// Standard requests of the log only.
std::vector<transfer> standard(const device_log& log);

/// Events of one kind of request ("set-config", "claim", ...).
std::vector<event> events_of(const device_log& log, const std::string& request);

/// Little-endian words of a payload.
std::vector<uint32_t> words(const std::vector<uint8_t>& data);

/// The summary of the device that was used (the one with opens > 0), or of
/// the only device.
std::map<std::string, int> used_device(const device_log& log);

std::string usage_text();

/// Shell lines (for sh) that wait until the shell test `condition` holds,
/// trying every 10 ms: a file, a log line, a process gone. A loaded machine
/// may take long, so the bound is generous; when it runs out the script says
/// "waited SECONDS s for WHAT" on stderr (WHAT within double quotes, so
/// $variables in it are expanded) and ends with 99.
std::string sh_wait_until(const std::string& what, const std::string& condition, int seconds = 120);

/// A new empty file under $TMPDIR (or /tmp), named after `tag`.
std::string temp_path(const char* tag);
/// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

const char* afetune_path();
const char* vdev_path();

}  // namespace e2e
