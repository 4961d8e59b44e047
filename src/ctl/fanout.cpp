#include "ctl/fanout.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/exit_codes.h"
#include "ctl/json_out.h"
#include "ctl/messages.h"
#include "ctl/select.h"
#include "ctl/signal_cleanup.h"
#include "transport/device_listing.h"

namespace ctl {

namespace {

// The signal that asked the program to end, and whether it came from
// another process (kill) rather than the terminal, which sends it to the
// children as well.
volatile sig_atomic_t end_signal = 0;
volatile sig_atomic_t end_signal_sent = 0;

void on_end_signal(int sig, siginfo_t* info, void*) {
  end_signal = sig;
  if (info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE)) {
    end_signal_sent = 1;
  }
}

constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int NUM_END_SIGNALS = sizeof END_SIGNALS / sizeof END_SIGNALS[0];

struct saved_handlers {
  struct sigaction old[NUM_END_SIGNALS];
  struct sigaction pipe;
};

void catch_end_signals(saved_handlers& saved) {
  end_signal = 0;
  end_signal_sent = 0;
  struct sigaction catcher {};
  catcher.sa_sigaction = on_end_signal;
  catcher.sa_flags = SA_SIGINFO;
  sigemptyset(&catcher.sa_mask);
  for (int i = 0; i < NUM_END_SIGNALS; ++i) {
    sigaction(END_SIGNALS[i], nullptr, &saved.old[i]);
    // A signal ignored at start (nohup, a background job) stays ignored.
    if (saved.old[i].sa_handler != SIG_IGN) sigaction(END_SIGNALS[i], &catcher, nullptr);
  }
  // A reader that goes away must not end this process while the devices'
  // processes are still writing; the failed write is noted instead, and the
  // program ends by SIGPIPE once they are done.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved.pipe);
}

void restore_end_signals(const saved_handlers& saved) {
  for (int i = 0; i < NUM_END_SIGNALS; ++i) sigaction(END_SIGNALS[i], &saved.old[i], nullptr);
  sigaction(SIGPIPE, &saved.pipe, nullptr);
}

// Reads everything from `fd` into `out`; false on EOF or an error (the fd is
// done with), true while more may come.
bool drain(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// False, with errno set, when not all of it could be written.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The exit code of a reaped child: its own, or 128 + the signal that ended it.
int code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return EXIT_NO_DEVICE;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return EXIT_NO_DEVICE;
  }
  return code_of(status);
}

// Lists the devices in a child, so that this process never initialises the
// USB library. Messages (no device, none matching) are the child's own.
int list_in_child(const ctl_options& options, device_list& devices, int& count) {
  count = 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    message("cannot make a pipe: %s", std::strerror(errno));
    return EXIT_NO_DEVICE;
  }
  // Nothing buffered may be written twice, by this process and a child.
  flush_standard_output();
  const pid_t pid = fork();
  if (pid < 0) {
    message("cannot start a process: %s", std::strerror(errno));
    close(fds[0]);
    close(fds[1]);
    return EXIT_NO_DEVICE;
  }
  if (pid == 0) {
    close(fds[0]);
    device_list found;
    int n = 0;
    const int r = choose_devices(options, true, found, n);
    std::string bytes(reinterpret_cast<const char*>(&n), sizeof n);
    bytes.append(reinterpret_cast<const char*>(found), sizeof found[0] * static_cast<size_t>(n));
    write_all(fds[1], bytes);
    _exit(r);
  }
  close(fds[1]);
  std::string bytes;
  while (drain(fds[0], bytes)) {
  }
  close(fds[0]);
  const int r = wait_for(pid);
  if (r != EXIT_OK) return r;
  int n = 0;
  if (bytes.size() < sizeof n) return EXIT_NO_DEVICE;
  std::memcpy(&n, bytes.data(), sizeof n);
  if (n < 0 || n > MAX_DEVICES || bytes.size() != sizeof n + sizeof devices[0] * n) {
    return EXIT_NO_DEVICE;
  }
  std::memcpy(devices, bytes.data() + sizeof n, sizeof devices[0] * static_cast<size_t>(n));
  count = n;
  return EXIT_OK;
}

// Lists the devices -a runs on: from sysfs in this process where the host
// presents it (no device is opened, and the USB library is not started), or
// through the library in a child.
int list_devices(const ctl_options& options, device_list& devices, int& count) {
  device_list found;
  const int attached = transport::sysfs_list(transport::DEVICE_VENDOR_ID,
                                             transport::DEVICE_PRODUCT_ID, found, MAX_DEVICES);
  if (attached < 0) return list_in_child(options, devices, count);
  count = 0;
  return choose_among(options, true, found, attached, devices, count);
}

struct worker {
  pid_t pid = -1;
  int out_fd = -1;  ///< read ends of the child's stdout and stderr; -1 once closed
  int err_fd = -1;
  std::string out, err;
  int code = EXIT_OK;
};

// Starts the job of one device in a child whose stdout and stderr are pipes
// to this process. With `views`, the child's USB library sees that device's
// folder alone, so it opens no other device's node.
bool start_worker(worker& w, transport::device_location where, device_job job, void* context,
                  const saved_handlers& saved, const transport::device_views* views,
                  const worker* earlier, int num_earlier) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  // Nothing buffered may be written twice, by this process and a child.
  flush_standard_output();
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    restore_end_signals(saved);
    if (views != nullptr) transport::views_enter(*views, num_earlier);
    for (int i = 0; i < num_earlier; ++i) {
      if (earlier[i].out_fd >= 0) close(earlier[i].out_fd);
      if (earlier[i].err_fd >= 0) close(earlier[i].err_fd);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    const int code = worst(job(where, context), finish_standard_output());
    _exit(code);
  }
  close(out[1]);
  close(err[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  w.pid = pid;
  w.out_fd = out[0];
  w.err_fd = err[0];
  return true;
}

// Waits for output of any worker and takes it in.
void gather(std::vector<worker>& workers) {
  std::vector<pollfd> fds;
  std::vector<std::pair<int*, std::string*>> targets;
  for (worker& w : workers) {
    if (w.out_fd >= 0) {
      fds.push_back({w.out_fd, POLLIN, 0});
      targets.emplace_back(&w.out_fd, &w.out);
    }
    if (w.err_fd >= 0) {
      fds.push_back({w.err_fd, POLLIN, 0});
      targets.emplace_back(&w.err_fd, &w.err);
    }
  }
  if (fds.empty()) return;
  if (poll(fds.data(), fds.size(), -1) < 0) return;  // EINTR: the caller looks at signals
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (!drain(fds[i].fd, *targets[i].second)) {
      close(fds[i].fd);
      *targets[i].first = -1;
    }
  }
}

// What a device's process wrote on stderr, each line starting with
// "afetunectl: BUS:DEV: ": a line with afetunectl's prefix gets the device
// after it unless it names the device already, any other line gets both.
std::string tagged_messages(transport::device_location where, const std::string& err) {
  const std::string device = std::string(text_of(where).text) + ": ";
  const std::string prefix = MESSAGE_PREFIX;
  std::string out;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + at, end - at);
    at = end;
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    out += prefix;
    if (!line.starts_with(device)) out += device;
    out += line;
    if (out.back() != '\n') out += '\n';
  }
  return out;
}

// {"device", "error": {"exit", "message"}} of a device that failed without
// printing anything on stdout. `tagged` is its stderr after tagged_messages.
std::string error_object(transport::device_location where, int code, const std::string& tagged) {
  std::string last;
  const size_t skip = std::strlen(MESSAGE_PREFIX) + std::strlen(text_of(where).text) + 2;
  if (!tagged.empty()) {
    const size_t begin = tagged.rfind('\n', tagged.size() - 2);
    last = tagged.substr(begin == std::string::npos ? 0 : begin + 1);
    last = last.substr(skip, last.size() - skip - 1);
  } else if (code > 128) {
    last = "ended by signal " + std::to_string(code - 128);
  } else {
    last = "ended with exit code " + std::to_string(code);
  }
  json object;
  object["device"] = json_device(where);
  object["error"] = {{"exit", code}, {"message", last}};
  return json_line(object);
}

int run_all(const ctl_options& options, device_job job, void* context, bool json_errors) {
  device_list devices;
  int count = 0;
  const int listed = list_devices(options, devices, count);
  if (listed != EXIT_OK) return listed;

  saved_handlers saved{};
  catch_end_signals(saved);
  // Without the folders each child's library enumerates every device, which
  // is slower but works the same.
  transport::device_views views;
  const bool viewed = transport::views_create(views, devices, count);
  std::vector<worker> workers(static_cast<size_t>(count));
  int result = EXIT_OK;
  for (int i = 0; i < count; ++i) {
    if (!start_worker(workers[i], devices[i], job, context, saved, viewed ? &views : nullptr,
                      workers.data(), i)) {
      message("%s: cannot start a process: %s", text_of(devices[i]).text, std::strerror(errno));
      workers[i].code = EXIT_NO_DEVICE;
    }
  }
  bool forwarded = false;
  for (int next = 0; next < count;) {
    worker& w = workers[next];
    if (w.out_fd >= 0 || w.err_fd >= 0) {
      gather(workers);
    } else {
      // Its output is complete: the child has ended or is about to.
      if (w.pid > 0) w.code = wait_for(w.pid);
      w.pid = -1;
      w.err = tagged_messages(devices[next], w.err);
      if (json_errors && w.code != EXIT_OK && w.out.empty()) {
        w.out = error_object(devices[next], w.code, w.err);
      }
      flush_standard_output();
      if (!write_all(STDOUT_FILENO, w.out)) note_output_error(errno);
      write_all(STDERR_FILENO, w.err);
      result = worst(result, w.code);
      ++next;
    }
    if (end_signal != 0 && end_signal_sent != 0 && !forwarded) {
      for (const worker& v : workers) {
        if (v.pid > 0) kill(v.pid, end_signal);
      }
      forwarded = true;
    }
  }
  views_remove(views, devices);
  restore_end_signals(saved);
  if (end_signal != 0) end_by(end_signal);
  return result;
}

}  // namespace

int run_on_chosen(const ctl_options& options, bool all, device_job job, void* context, bool json) {
  if (all) return run_all(options, job, context, json);
  device_list devices;
  int count = 0;
  const int chosen = choose_devices(options, false, devices, count);
  if (chosen != EXIT_OK) return chosen;
  return job(devices[0], context);
}

}  // namespace ctl
