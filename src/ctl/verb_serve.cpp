// serve: the tuning console, a web page generated from the connected
// devices' catalogues, with live values, filters and profiles. It listens on
// loopback unless told otherwise, and only the holder of its URL's token may
// use it.

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ctl/console_devices.h"
#include "ctl/console_guard.h"
#include "ctl/console_server.h"
#include "ctl/console_verb.h"
#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/plot_render.h"
#include "ctl/signal_cleanup.h"
#include "ctl/verbs.h"

extern char** environ;

namespace ctl {

namespace {

/// The monitor's default interval.
constexpr int LIVE_INTERVAL_MS = 100;

constexpr const char* SERVE_HELP =
    "\n"
    "  --listen ADDR:PORT  where to listen (default 127.0.0.1:8737, or the next free\n"
    "                      port); [ADDR]:PORT for IPv6, port 0 for any free port\n"
    "  --open              open the console in the desktop's browser (xdg-open),\n"
    "                      through a private page that holds the address\n"
    "  --profile FILE      the profile \"Keep as the plug-in profile\" replaces\n"
    "                      (default /etc/afetune/profile, which the restore service reads)\n"
    "\n"
    "Prints the console's address with its access token (in the #fragment),\n"
    "then serves until SIGINT or SIGTERM. Anyone who has the address can tune\n"
    "the device.\n";

struct serve_args {
  listen_address listen;
  bool search_port;
  bool open;
  const char* profile;
};

go_on parse_args(int argc, char** argv, serve_args& out) {
  out = {{"127.0.0.1", CONSOLE_DEFAULT_PORT}, true, false, DEFAULT_PROFILE};
  const go_on end =
      verb_getopt(argc, argv, "",
                  {{"listen", required_argument, nullptr, 'l'},
                   {"open", no_argument, nullptr, 'o'},
                   {"profile", required_argument, nullptr, 'p'}},
                  SERVE_HELP, [&](int code, const char* arg) -> go_on {
                    if (code == 'o') out.open = true;
                    if (code == 'p') {
                      if (arg[0] == '\0') return usage_error("serve: --profile needs a file name");
                      out.profile = arg;
                    }
                    if (code == 'l') {
                      std::string why;
                      if (!parse_listen(arg, out.listen, why)) {
                        return usage_error("serve: --listen '%s': %s", arg, why.c_str());
                      }
                      out.search_port = false;
                    }
                    return std::nullopt;
                  });
  if (end) return end;
  if (optind < argc) return usage_error("serve: unexpected argument '%s'", argv[optind]);
  return std::nullopt;
}

// The page --open hands to the browser: it sends the browser on to the
// console's address, so that the token is in no command line. It lives in a
// folder of its own (mode 0700) and goes with the console.
class redirect_page {
 public:
  redirect_page() = default;
  redirect_page(const redirect_page&) = delete;
  redirect_page& operator=(const redirect_page&) = delete;
  ~redirect_page() {
    if (!path_.empty()) unlink(path_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

  /// Writes the page for `url`; its path then. False, after a message, when
  /// no private folder could be made.
  bool write(const std::string& url) {
    std::string base = private_base();
    std::string templ = base + "/afetune-console-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      message("serve: cannot make a private folder in %s: %s", base.c_str(), std::strerror(errno));
      return false;
    }
    folder_ = templ;
    path_ = folder_ + "/console.html";
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    if (fd < 0) {
      message("serve: cannot write %s: %s", path_.c_str(), std::strerror(errno));
      path_.clear();
      return false;
    }
    // The address is digits, dots, a colon and hex: nothing to escape.
    const std::string page =
        "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0; url=" +
        url +
        "\"><title>afetune console</title>"
        "<a href=\"" +
        url + "\">afetune console</a>\n";
    const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    close(fd);
    if (!written) {
      message("serve: cannot write %s", path_.c_str());
      return false;
    }
    return true;
  }

  const std::string& path() const { return path_; }

 private:
  // $XDG_RUNTIME_DIR when it is the caller's own folder, else $TMPDIR or /tmp
  // (mkdtemp makes the folder private either way).
  static std::string private_base() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime != nullptr && runtime[0] == '/' && lstat(runtime, &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
      return runtime;
    }
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  }

  std::string folder_;
  std::string path_;
};

// Every signal back to its default in a child about to exec. Through the
// system call itself: the C library's sigaction refuses the two signals it
// keeps for itself, and its posix_spawn leaves those ignored in the child.
void default_signals_in_child() {
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
  } action{};  // SIG_DFL, no flags, nothing blocked
  for (long sig = 1; sig <= 64; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &action, nullptr, 8);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts the desktop's browser on the redirect page. The opener starts as a
// fresh program would: no blocked signals, every disposition at its default;
// a thread reaps it whenever it ends.
void open_browser(const std::string& page) {
  char program[PATH_MAX];
  if (!find_program("xdg-open", program, sizeof program)) {
    message("serve: no xdg-open to start a browser with; open the address above");
    return;
  }
  char* args[] = {program, const_cast<char*>(page.c_str()), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe after fork in a process with threads.
    default_signals_in_child();
    execve(program, args, environ);
    _exit(127);
  }
  if (pid < 0) {
    message("serve: could not start xdg-open; open the address above");
    return;
  }
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Serves until a stop signal; sets `caught` to it. Returns the exit code.
int serve(const ctl_options& options, const serve_args& args, const sigset_t& stop_signals,
          int& caught) {
  console_devices devices(options);
  if (devices.start_result() != EXIT_OK) return devices.start_result();
  const std::string token = make_token();
  if (token.empty()) {
    message("serve: the kernel gave no randomness for the access token");
    return EXIT_USAGE;
  }
  console_server server(devices,
                        {args.listen, args.search_port, token, LIVE_INTERVAL_MS, args.profile});
  std::string why;
  if (!server.bind(why)) {
    message("serve: %s", why.c_str());
    return EXIT_USAGE;
  }
  if (!is_loopback(args.listen.host)) {
    message(
        "serve: warning: listening on %s, beyond this machine; anyone who has the address "
        "can tune the device",
        args.listen.host.c_str());
  }
  if (!server.start(why)) {
    message("serve: %s", why.c_str());
    return EXIT_USAGE;
  }
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  redirect_page page;
  if (args.open && page.write(server.url())) open_browser(page.path());

  std::atomic<bool> served{false};
  std::thread waiter([&] {
    int sig = 0;
    if (sigwait(&stop_signals, &sig) == 0 && !served) caught = sig;
    server.stop();
  });
  server.run();
  // Should the server end by itself, the waiter gets a signal of our own.
  served = true;
  if (caught == 0) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return EXIT_OK;
}

}  // namespace

int run_console(const ctl_options& options, int argc, char** argv) {
  serve_args args{};
  if (const go_on end = parse_args(argc, argv, args)) return *end;

  // The stop signals wait for the thread that ends the console: every
  // thread started from here inherits this mask. A signal ignored at start
  // (a background job's SIGINT, nohup's SIGHUP) stays ignored.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  int caught = 0;
  const int result = serve(options, args, stop_signals, caught);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  sigaction(SIGPIPE, &old_pipe, nullptr);
  // The device is closed and the socket too: end by the signal, as the
  // shell that sent it expects.
  if (caught != 0) end_by(caught);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace ctl
