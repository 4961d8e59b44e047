// afetune-gadget: the emulated voice processor on a real USB device port. It
// sets up a configfs gadget (an audio function on interfaces 0 to 2, the
// vendor control interface 3 on FunctionFS), binds it to a UDC, and hands
// every control request that reaches interface 3's function to the device
// model, until a signal ends it.

#include <linux/usb/functionfs.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "configfs_gadget.h"
#include "device_model.h"
#include "gadget_options.h"
#include "vdev_log.h"

namespace {

volatile sig_atomic_t stop_signal = 0;

void on_signal(int sig) { stop_signal = sig; }

constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void sleep_ms(unsigned ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR && stop_signal == 0) {
  }
}

uint16_t le16(uint16_t v) {
  const auto* b = reinterpret_cast<const uint8_t*>(&v);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Halts ep0 for the pending request: a read stalls an IN request, a write an
// OUT one (the wrong direction for each).
void stall(int ep0, bool in) {
  ssize_t rc = in ? read(ep0, nullptr, 0) : write(ep0, nullptr, 0);
  static_cast<void>(rc);
}

struct server {
  vdev::device_model model;
  unsigned latency_ms = 0;
  std::string label;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
};

// One control request of the vendor function. A write's fault is known before
// its data stage: once the data has arrived the UDC acknowledges the status
// stage itself, and the request can no longer be stalled.
void serve_setup(server& sv, int ep0, const usb_ctrlrequest& req) {
  const vdev::setup_packet s{req.bRequestType, req.bRequest, le16(req.wValue), le16(req.wIndex),
                             le16(req.wLength)};
  const bool in = (s.bmRequestType & USB_DIR_IN) != 0;
  const bool vendor = (s.bmRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR;
  uint8_t* data = sv.buffer.data();
  std::memset(data, 0, s.wLength);
  if (vendor && sv.latency_ms > 0) sleep_ms(sv.latency_ms);
  vdev::transfer_outcome out{};
  if (in) {
    out = vdev::model_control(sv.model, s, data);
    if (out.result >= 0) {
      const ssize_t n = write(ep0, data, static_cast<size_t>(out.result));
      if (n < 0) out.result = -errno;
    } else if (out.result != -ETIMEDOUT) {
      stall(ep0, true);
    }
  } else {
    const vdev::fault_kind early =
        vendor ? vdev::model_next_fault(sv.model, false) : vdev::FAULT_NONE;
    if (early == vdev::FAULT_STALL || early == vdev::FAULT_TIMEOUT || early == vdev::FAULT_GONE) {
      out = vdev::model_control(sv.model, s, data);
      if (out.result != -ETIMEDOUT) stall(ep0, false);
    } else if (s.wLength > 0) {
      const ssize_t n = read(ep0, data, s.wLength);
      if (n != s.wLength) {
        std::fprintf(stderr, "afetune-gadget: data stage of a write: %s\n",
                     n < 0 ? std::strerror(errno) : "short");
        return;
      }
      out = vdev::model_control(sv.model, s, data);
    } else {
      out = vdev::model_control(sv.model, s, data);
      if (out.result >= 0) {
        ssize_t rc = read(ep0, nullptr, 0);  // the status stage
        static_cast<void>(rc);
      } else if (out.result != -ETIMEDOUT) {
        stall(ep0, false);
      }
    }
  }
  vdev_log::transfer(sv.label.c_str(), s, 0, data, out);
}

// Reads and handles the pending events of a function's ep0. The filler has
// no requests of its own: they are refused.
bool serve_events(server& sv, int ep0, bool vendor) {
  usb_functionfs_event events[4];
  const ssize_t n = read(ep0, events, sizeof events);
  if (n < 0) {
    // EIDRM: the request we left unanswered was cancelled by the next one.
    if (errno == EIDRM || errno == EINTR || errno == EAGAIN) return true;
    std::fprintf(stderr, "afetune-gadget: reading ep0: %s\n", std::strerror(errno));
    return false;
  }
  for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) {
    const usb_functionfs_event& ev = events[i];
    switch (ev.type) {
      case FUNCTIONFS_ENABLE:
        if (vendor) sv.model.configuration = 1;
        break;
      case FUNCTIONFS_DISABLE:
      case FUNCTIONFS_UNBIND:
        if (vendor) sv.model.configuration = 0;
        break;
      case FUNCTIONFS_SETUP:
        if (vendor) {
          serve_setup(sv, ep0, ev.u.setup);
        } else {
          stall(ep0, (ev.u.setup.bRequestType & USB_DIR_IN) != 0);
        }
        break;
      default: break;
    }
  }
  return true;
}

// Ends the process by the signal that stopped it, as if it had not been caught.
[[noreturn]] void end_by(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
  const gadget::options o = gadget::parse_options(argc, argv);
  server sv;
  sv.latency_ms = o.latency_ms;
  vdev::model_config config = o.config;
  config.kernel_driver = false;  // the host's kernel decides what binds
  vdev::model_init(sv.model, config);
  for (const auto& [name, value] : o.initial) {
    if (!vdev::model_set_value(sv.model, name.c_str(), value.c_str())) {
      std::fprintf(stderr, "afetune-gadget: cannot set %s to '%s' on this device type\n",
                   name.c_str(), value.c_str());
      return gadget::EXIT_GADGET_ERROR;
    }
  }
  if (o.log_path != nullptr && !vdev_log::open(o.log_path)) {
    std::fprintf(stderr, "afetune-gadget: cannot write %s: %s\n", o.log_path, std::strerror(errno));
    return gadget::EXIT_GADGET_ERROR;
  }

  // The end signals are blocked but while waiting and serving: a signal
  // between the check of stop_signal and the wait cannot be missed, and one
  // that comes while an answer waits for a host that gave up ends the wait.
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  for (int sig : END_SIGNALS) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&blocked, sig);
  }
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  for (int sig : END_SIGNALS) sigdelset(&waiting, sig);

  gadget::configfs_gadget g;
  if (!gadget::gadget_setup(o, g) || (o.bind && !gadget::gadget_bind(g))) {
    gadget::gadget_teardown(g);
    vdev_log::close();
    return gadget::EXIT_GADGET_ERROR;
  }
  sv.label = g.udc;
  std::printf("afetune-gadget: %s %s %s\n", g.dir.c_str(), o.bind ? "bound to" : "ready for",
              g.udc.c_str());
  std::fflush(stdout);

  bool ok = true;
  while (ok && stop_signal == 0) {
    pollfd fds[2] = {{g.vendor_ep0, POLLIN, 0}, {g.filler_ep0, POLLIN, 0}};
    const nfds_t count = g.filler_ep0 >= 0 ? 2 : 1;
    const int rc = ppoll(fds, count, nullptr, &waiting);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    sigprocmask(SIG_SETMASK, &waiting, nullptr);
    if (fds[0].revents != 0) ok = serve_events(sv, g.vendor_ep0, true);
    if (ok && count == 2 && fds[1].revents != 0) ok = serve_events(sv, g.filler_ep0, false);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  }
  gadget::gadget_teardown(g);
  vdev_log::summary(sv.label.c_str(), 0, 0, sv.model);
  vdev_log::close();
  if (stop_signal != 0) end_by(stop_signal);
  return ok ? 0 : 1;
}
