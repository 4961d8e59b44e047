/*
 * Launches programs as child processes, usually under the virtual device binary, and gathers what
 * they leave behind in a run_result. run, run_program and run_script build a command line around a
 * temporary log path, run_command adds the environment, and run_with_environment spawns the child,
 * waits for it and collects its output from temporary files. The log is read once the child has
 * ended, and parse_log then sorts its lines by prefix into transfers, events, summaries and
 * refused opens. The other functions filter such a log or supply paths, shell lines and expected
 * text.
 */
#include "e2e.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// POSIX provides this variable but leaves its declaration to the program.
extern char** environ;

namespace e2e {

namespace {

// "-" stands for no data. Digits are taken in pairs, so "0a1f" gives {0x0a, 0x1f}, and a lone
// digit at the end is dropped.
std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Splits a line at blanks and each token at its first '=', so a value may itself contain '='.
// Tokens without '=' are dropped, and a repeated name keeps its last value.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> f;
  std::istringstream in(line);
  std::string tok;
  while (in >> tok) {
    const size_t eq = tok.find('=');
    if (eq != std::string::npos) f[tok.substr(0, eq)] = tok.substr(eq + 1);
  }
  return f;
}

}  // namespace

// The condition is tested before the first sleep, so one that already holds costs no delay. It is
// pasted in unquoted and must be a complete shell command. The loop overwrites the script's
// variable i. With 120 seconds it allows 12000 tries.
std::string sh_wait_until(const std::string& what, const std::string& condition, int seconds) {
  // Counted tries rather than a clock: each try sleeps 10 ms at least.
  return "i=0; until " + condition + "; do i=$((i+1)); [ $i -le " + std::to_string(seconds * 100) +
         " ] || { echo \"waited " + std::to_string(seconds) + " s for " + what +
         "\" >&2; exit 99; }; sleep 0.01; done\n";
}

// mkstemp writes the chosen name back into its argument, hence the writable copy with its own
// terminating null. The file stays on disk, and the caller has to remove it.
std::string temp_path(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  std::string templ =
      std::string(dir != nullptr ? dir : "/tmp") + "/afetune-e2e-" + tag + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd >= 0) close(fd);
  return std::string(buf.data());
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Both paths are macros that the build must define.
const char* afetune_path() { return AFETUNE_BIN; }
const char* vdev_path() { return AFETUNE_VDEV_BIN; }

// LD_PRELOAD is left out of the copy and added back last, so the copied variables never hold a
// second one. A sanitizer build puts its runtime there in place of the inherited value, while
// other builds carry the inherited value over.
std::vector<std::string> command_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env_store.emplace_back(*e);
  }
  env_store.insert(env_store.end(), extra.begin(), extra.end());
#ifdef AFETUNE_SANITIZER_PRELOAD
  env_store.emplace_back("LD_PRELOAD=" AFETUNE_SANITIZER_PRELOAD);
#else
  if (const char* preload = std::getenv("LD_PRELOAD"))
    env_store.emplace_back(std::string("LD_PRELOAD=") + preload);
#endif
  return env_store;
}

// Output goes to files rather than pipes, so the child can write any amount to either stream
// without the parent having to drain both while it waits. When the spawn fails, exit_code keeps
// its initial -1.
run_result run_with_environment(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env, const std::string& input) {
  // With no input the child reads /dev/null and meets end of file at once, instead of sharing the
  // standard input of the test process.
  const std::string in_path = input.empty() ? std::string("/dev/null") : temp_path("in");
  // The temporary stream is closed at the end of this statement, so the whole input is on disk
  // before the child opens the file.
  if (!input.empty()) std::ofstream(in_path, std::ios::binary | std::ios::trunc) << input;
  const std::string out_path = temp_path("out");
  const std::string err_path = temp_path("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // temp_path has already created these files, so O_CREAT is not needed and the mode argument 0
  // has no effect.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
  // The pointers borrow the strings of argv, which must stay unchanged until the spawn returns.
  // argv needs at least one entry, because cargv[0] names the program.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  // A copy, because envp needs pointers to mutable characters and env is const.
  std::vector<std::string> env_store = env;
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  run_result r;
  pid_t pid = 0;
  // A program name without a slash is looked up in PATH. The result is 0 or an error number.
  if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way shells do it: signal 9 gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  if (!input.empty()) std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

run_result run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& input) {
  return run_with_environment(argv, command_environment(env), input);
}

// The device's own options and --log must come before "--", since what follows it is the command
// to run under the device.
run_result run_program(const char* program, const std::vector<std::string>& vdev_args,
                       const std::vector<std::string>& args, const std::string& input) {
  const std::string log_path = temp_path("log");
  std::vector<std::string> argv{vdev_path()};
  argv.insert(argv.end(), vdev_args.begin(), vdev_args.end());
  argv.push_back("--log=" + log_path);
  argv.push_back("--");
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  // run_command returns after the child has been waited for, so the log is read only then and
  // removed afterwards.
  run_result r = run_command(argv, {}, input);
  r.log = parse_log(read_file(log_path));
  std::remove(log_path.c_str());
  return r;
}

run_result run(const std::vector<std::string>& vdev_args, const std::vector<std::string>& args) {
  return run_program(afetune_path(), vdev_args, args);
}

// The script travels as a single argument of sh -c and needs no extra quoting. Its variables
// AFETUNE and LOG come in through the environment, and its standard input is /dev/null.
run_result run_script(const std::vector<std::string>& vdev_args, const std::string& script) {
  const std::string log_path = temp_path("log");
  std::vector<std::string> argv{vdev_path()};
  argv.insert(argv.end(), vdev_args.begin(), vdev_args.end());
  argv.push_back("--log=" + log_path);
  argv.insert(argv.end(), {"--", "sh", "-c", script});
  run_result r = run_command(argv, {std::string("AFETUNE=") + afetune_path(), "LOG=" + log_path});
  r.log = parse_log(read_file(log_path));
  std::remove(log_path.c_str());
  return r;
}

namespace {

event parse_event(const std::string& line) {
  event e;
  std::string head = line;
  // The reason is free text up to the end of the line and may contain blanks or '='. It is cut off
  // first so that none of its words end up in fields. The 8 is the length of " reason=".
  const size_t why = line.find(" reason=");
  if (why != std::string::npos) {
    e.reason = line.substr(why + 8);
    head = line.substr(0, why);
  }
  e.fields = fields(head);
  // An event must carry t, because std::stod throws on the empty string that a missing field
  // yields.
  e.t = std::stod(e.fields["t"]);
  e.dev = e.fields["dev"];
  if (e.fields.count("client")) e.client = std::stoi(e.fields["client"]);
  // The name of the request is itself the field name: "claim=1" gives request "claim" and value 1.
  for (const char* request : {"set-config", "claim", "release"}) {
    if (e.fields.count(request)) {
      e.request = request;
      e.value = std::stoi(e.fields[request]);
    }
  }
  // "closed" is a bare word that fields() drops, so it is searched for in the text. Only head is
  // searched, so the same word in a reason does not count.
  if (head.find(" closed") != std::string::npos) e.request = "closed";
  if (e.fields.count("result")) e.result = e.fields["result"];
  return e;
}

}  // namespace

// Lines with none of the four known prefixes are skipped but remain in raw. A number that cannot
// be parsed throws out of this function.
device_log parse_log(const std::string& text) {
  device_log log;
  log.raw = text;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto f = fields(line);
    if (line.rfind("summary ", 0) == 0) {
      auto& s = log.summary[f["dev"]];
      for (const auto& [k, v] : f) {
        // Every summary field other than dev has to be an integer.
        if (k != "dev") s[k] = std::stoi(v);
      }
    } else if (line.rfind("event ", 0) == 0) {
      log.events.push_back(parse_event(line));
    } else if (line.rfind("open-refused ", 0) == 0) {
      log.refused_opens.push_back(f["path"]);
    } else if (line.rfind("t=", 0) == 0) {
      transfer t;
      t.t = std::stod(f["t"]);
      t.dev = f["dev"];
      t.standard = f["n"] == "std";
      // Both "-" and "std" become 0, which vendor() relies on to leave them out. The standard flag
      // tells the two apart.
      t.n = f["n"] == "-" || t.standard ? 0 : std::stoi(f["n"]);
      t.in = f["dir"] == "in";
      // The type, request, value and index are hexadecimal in the log, while the length and
      // timeout below are decimal.
      t.bmRequestType = std::stoi(f["bmRequestType"], nullptr, 16);
      t.bRequest = std::stoi(f["bRequest"], nullptr, 16);
      t.wValue = std::stoi(f["wValue"], nullptr, 16);
      t.wIndex = std::stoi(f["wIndex"], nullptr, 16);
      t.wLength = std::stoi(f["wLength"]);
      t.timeout = std::stoi(f["timeout"]);
      t.result = f["result"];
      t.data = unhex(f["data"]);
      log.transfers.push_back(t);
    }
  }
  return log;
}

// Refused opens are not carried over, since they record a path and no device label.
device_log for_device(const device_log& log, const std::string& dev) {
  device_log one;
  for (const auto& t : log.transfers) {
    if (t.dev == dev) one.transfers.push_back(t);
  }
  for (const auto& e : log.events) {
    if (e.dev == dev) one.events.push_back(e);
  }
  if (const auto s = log.summary.find(dev); s != log.summary.end()) one.summary[dev] = s->second;
  std::istringstream in(log.raw);
  std::string line;
  while (std::getline(in, line)) {
    // The blanks on both sides keep a label from matching inside a longer one.
    if (line.find(" dev=" + dev + " ") != std::string::npos) one.raw += line + "\n";
  }
  return one;
}

std::vector<transfer> vendor(const device_log& log) {
  std::vector<transfer> v;
  for (const auto& t : log.transfers) {
    if (t.n != 0) v.push_back(t);
  }
  return v;
}

std::vector<transfer> standard(const device_log& log) {
  std::vector<transfer> v;
  for (const auto& t : log.transfers) {
    if (t.standard) v.push_back(t);
  }
  return v;
}

std::vector<event> events_of(const device_log& log, const std::string& request) {
  std::vector<event> v;
  for (const auto& e : log.events) {
    if (e.request == request) v.push_back(e);
  }
  return v;
}

// One to three bytes left over at the end are ignored. The bytes 01 02 00 00 give 0x0201, which is
// 513. Each byte is widened to unsigned before the shift so that the top one cannot run into a
// sign bit.
std::vector<uint32_t> words(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> w;
  for (size_t i = 0; i + 3 < data.size(); i += 4) {
    w.push_back(static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                static_cast<uint32_t>(data[i + 2]) << 16 |
                static_cast<uint32_t>(data[i + 3]) << 24);
  }
  return w;
}

// Takes the first device in label order that was opened. If none was, it falls back to the first
// summary, and to an empty map when the log has no summary.
std::map<std::string, int> used_device(const device_log& log) {
  for (const auto& [dev, s] : log.summary) {
    if (s.count("opens") && s.at("opens") > 0) return s;
  }
  if (!log.summary.empty()) return log.summary.begin()->second;
  return {};
}

std::string usage_text() {
  return "Usage:\n\n"
         " <parameter>\t\tReturn the current value of <parameter>\n"
         " <parameter> <value>\tAssign <value> to <parameter>\n"
         " --help (-h)\t\tDisplay this information\n"
         " --help (-h) <parameter>\tDisplay information for <parameter>\n"
         " parameters (-p)\t\tDisplay the list of parameters\n"
         " tuning_cmds (-tc)\t\tDisplay the list of tuning commands\n"
         "\n";
}

}  // namespace e2e
