#include "support/tmux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace tmux_test {

namespace {

struct result {
  int exit_code = -1;
  std::string out;
};

// Runs a command with its stdout captured. Nothing is preloaded into it: the
// programs under test get their preloads on the command line typed into the
// window, and the tmux server passes its environment on to that window.
result run(const std::vector<std::string>& argv) {
  char out_path[] = "/tmp/afetune-tmux-out-XXXXXX";
  const int fd = mkstemp(out_path);
  if (fd < 0) return {};
  close(fd);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_TRUNC, 0);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "TMUX", 4) != 0) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);
  result r;
  pid_t pid = 0;
  if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream f(out_path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  r.out = s.str();
  std::remove(out_path);
  return r;
}

result tmux_run(const std::string& socket, const std::vector<std::string>& args) {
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
