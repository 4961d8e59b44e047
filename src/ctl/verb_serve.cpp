// serve: the tuning console, a web page generated from the connected
// devices' catalogues, with live values, filters and profiles. It listens on
// loopback unless told otherwise, and only the holder of its URL's token may
// use it.

#include <getopt.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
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
    "  --open              open the console in the desktop's browser (xdg-open)\n"
    "  --profile FILE      the profile \"Keep as the plug-in profile\" replaces\n"
    "                      (default /etc/afetune/profile, which the restore service reads)\n"
    "\n"
    "Prints the console's address with its access token, then serves until\n"
    "SIGINT or SIGTERM. Anyone who has the address can tune the device.\n";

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

// Starts the desktop's browser on the console; it runs on by itself.
void open_browser(const std::string& url) {
  char program[PATH_MAX];
  if (!find_program("xdg-open", program, sizeof program)) {
    message("serve: no xdg-open to start a browser with; open the address above");
    return;
  }
  char* args[] = {program, const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0) {
    message("serve: could not start xdg-open; open the address above");
  }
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
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  if (args.open) open_browser(server.url());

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
