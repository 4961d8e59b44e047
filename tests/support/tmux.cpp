#include "support/tmux.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/e2e.h"

extern char** environ;

namespace tmux_test {

namespace {

// Runs a command with its output captured. Nothing is preloaded into it: the
// programs under test get their preloads on the command line typed into the
// window, and the tmux server passes its environment on to that window.
e2e::run_result run(const std::vector<std::string>& argv) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "TMUX", 4) != 0) {
      env.emplace_back(*e);
    }
  }
  return e2e::run_with_environment(argv, env);
}

e2e::run_result tmux_run(const std::string& socket, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"tmux", "-S", socket, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

}  // namespace

bool available() { return run({"tmux", "-V"}).exit_code == 0; }

terminal::terminal(int cols, int rows) {
  char templ[] = "/tmp/afetune-tmux-XXXXXX";
  if (mkdtemp(templ) == nullptr) return;
  dir = templ;
  socket = dir + "/tmux.sock";
  const auto r =
      tmux_run(socket, {"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows),
                        "-e", "PS1=$ ", "--", "bash", "--norc", "--noprofile", "-i"});
  started = r.exit_code == 0 &&
            wait_for([](const std::string& s) { return s.find("$") != std::string::npos; }, 10);
}

terminal::~terminal() {
  if (!socket.empty()) tmux_run(socket, {"kill-server"});
  if (!dir.empty()) run({"rm", "-rf", dir});
}

void terminal::type_line(const std::string& text) {
  tmux_run(socket, {"send-keys", "-l", text});
  tmux_run(socket, {"send-keys", "Enter"});
}

void terminal::press(const std::string& key) { tmux_run(socket, {"send-keys", key}); }

std::string terminal::screen() { return tmux_run(socket, {"capture-pane", "-p"}).out; }

std::string terminal::query(const std::string& format) {
  std::string out = tmux_run(socket, {"display-message", "-p", format}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool terminal::wait_for(const std::function<bool(const std::string&)>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done(screen())) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tmux_test
