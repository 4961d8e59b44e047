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
  // The shell's first prompt signals a tmux channel, so the window is known
  // to take input once that signal arrives, however slow the machine.
  const auto r = tmux_run(
      socket, {"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-e",
               "PS1=$ ", "-e", "PROMPT_COMMAND=unset PROMPT_COMMAND; tmux wait-for -S ready", "--",
               "bash", "--norc", "--noprofile", "-i"});
  if (r.exit_code != 0) {
    why = "tmux new-session failed: " + r.err;
    return;
  }
  const auto ready = run({"timeout", "120", "tmux", "-S", socket, "wait-for", "ready"});
  started = ready.exit_code == 0;
  if (!started) why = "waited 120 s for the window's shell to show its prompt: " + ready.err;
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
    // One command list, so the screen and the flag are of the same moment.
    std::string out =
        tmux_run(socket, {"capture-pane", "-p", ";", "display-message", "-p", "#{alternate_on}"})
            .out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    const size_t flag = out.rfind('\n');
    last_alternate = out.substr(flag == std::string::npos ? 0 : flag + 1) == "1";
    last = flag == std::string::npos ? std::string() : out.substr(0, flag + 1);
    if (done(last)) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tmux_test
