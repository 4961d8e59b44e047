// afetune-vdev: runs one command against an emulated voice processor. It builds
// a umockdev testbed holding the device at the usbfs level, answers what the
// USB library asks of the device node, and hands every control transfer to the
// device model.

#include <getopt.h>
#include <glib.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "device_model.h"
#include "node_shim.h"

namespace {

// Exit codes of the emulator itself, apart from the command's own.
constexpr int EXIT_VDEV_ERROR = 125;
constexpr int EXIT_NOT_RUN = 127;

constexpr const char* USAGE =
    "Usage: afetune-vdev [OPTIONS] -- COMMAND [ARGS...]\n"
    "\n"
    "Runs COMMAND with an emulated voice processor on USB bus 001 and exits\n"
    "with COMMAND's exit code (128 + signal number if it was killed). Its own\n"
    "errors exit with 125, a COMMAND that cannot be run with 127.\n"
    "\n"
    "Device identity:\n"
    "  --type=smarthome|smarttv   device type (default smarthome)\n"
    "  --firmware=MAJOR.MINOR.PATCH\n"
    "                             firmware version (default 1.2.3)\n"
    "  --info-word=WORD           raw device information word, e.g. 0x00012303;\n"
    "                             overrides --type and --firmware\n"
    "  --control-version=BYTE     control protocol version reported (default 0x10)\n"
    "  --vendor=ID, --product=ID  USB ids (default: the ids afetune was built for)\n"
    "\n"
    "Presence and setup:\n"
    "  By default the device is in the state a Linux host leaves it in after\n"
    "  enumeration: configuration 1 is active and the sound driver (snd-usb-audio)\n"
    "  holds the audio interfaces 0-2. As in the kernel, selecting a configuration\n"
    "  then fails with EBUSY (as it does while any program holds an interface), a\n"
    "  claim of an interface held by the driver or another program fails with\n"
    "  EBUSY, and claims end when the program closes the device or exits.\n"
    "  --bare                     no kernel driver bound and no configuration active:\n"
    "                             selecting configuration 1 succeeds\n"
    "  --no-device                no device at all\n"
    "  --second-device            a second, identical device on the same bus\n"
    "  --fail-open                every open of the device node after enumeration is\n"
    "                             refused (EACCES); libusb-0.1.12 then still returns a\n"
    "                             handle, on which setting the configuration fails\n"
    "  --fail-config              selecting a configuration fails (EBUSY)\n"
    "  --fail-claim               claiming an interface fails (EBUSY)\n"
    "  --fail-get-config[=KIND]   fault every GET_CONFIGURATION request\n"
    "\n"
    "Transfer faults (KIND: stall, timeout, gone, short; default stall):\n"
    "  --fail=N[:KIND]            fault the Nth vendor control transfer, counted from 1;\n"
    "                             may be repeated. stall fails with EPIPE, timeout\n"
    "                             with ETIMEDOUT once the transfer's timeout (at most\n"
    "                             1 s) has passed, short moves one byte less than asked,\n"
    "                             gone fails it and everything after with ENODEV\n"
    "  --fail-writes[=KIND]       fault every vendor write\n"
    "  --fail-reads[=KIND]        fault every vendor read\n"
    "\n"
    "Device behaviour:\n"
    "  --latency=MS               the device takes MS milliseconds (at most 1000) to\n"
    "                             answer each vendor control transfer; a transfer\n"
    "                             whose timeout is not longer fails with ETIMEDOUT\n"
    "  --set=NAME=VALUE           initial value of a parameter; may be repeated.\n"
    "                             Without it every parameter starts at the midpoint\n"
    "                             of its range\n"
    "  --writes=store|clamp|ignore\n"
    "                             what a parameter write does (default store)\n"
    "\n"
    "Coefficients: NLMODEL index i reads -(i+1); AECFILTER of microphone m at\n"
    "index i reads (m+1)*10000+i.\n"
    "\n"
    "  --log=FILE                 write a log, flushed line by line: one line per\n"
    "                             control transfer and an event line per\n"
    "                             configuration or interface request as they come,\n"
    "                             then a summary line per device:\n"
    "    t=SECONDS dev=BUS/DEV n=N|std|- dir=in|out bmRequestType=0xXX bRequest=0xXX\n"
    "    wValue=0xXXXX wIndex=0xXXXX wLength=N timeout=MS result=N|-ERRNO data=HEX|-\n"
    "    event t=SECONDS dev=BUS/DEV configuration=N driver=NAME|none [interfaces=LIST]\n"
    "    event t=SECONDS dev=BUS/DEV client=N set-config|claim|release=N\n"
    "    result=0|-ERRNO [reason=TEXT]\n"
    "    event t=SECONDS dev=BUS/DEV client=N closed released=LIST\n"
    "    summary dev=BUS/DEV opens=N closes=N set_configs=N claims=N releases=N\n"
    "    vendor_transfers=N\n"
    "                             n numbers vendor transfers (the N of --fail), std\n"
    "                             marks standard requests; data is what was sent\n"
    "                             (out) or returned (in); client numbers the opened\n"
    "                             files of the device; a refusal's reason runs to\n"
    "                             the end of its line; opens and closes count the\n"
    "                             connections that used the device beyond\n"
    "                             enumeration, closes only explicit ones; refused\n"
    "                             opens add lines open-refused path=PATH\n"
    "  --help                     show this text\n";

struct device_node {
  std::string path;     // /dev/bus/usb/001/002
  std::string label;    // 001/002
  int devnum = 0;
  vdev::device_model model;
  int opens = 0;
  int closes = 0;
};

// One open file of a device node. Interface claims belong to it, as they
// belong to an open file of usbfs.
struct client_state {
  UMockdevIoctlClient* client;  // referenced while tracked
  device_node* node;
  int id;       // numbered from 1 in order of opening
  long pid;     // the process that opened it, once the shim has said; 0 before
  size_t read_offset;
  bool used;    // configured, claimed or transferred: a handle, not enumeration
  bool closed;  // closed or its process ended: claims dropped, no more requests
};

struct vdev_state {
  GMutex lock;
  std::vector<device_node*> nodes;
  std::vector<client_state> clients;
  std::vector<UMockdevIoctlClient*> abandoned;
  int next_client_id = 1;
  unsigned latency_ms = 0;  // added to every vendor transfer
  FILE* log = nullptr;
  timespec start{};
  GMainLoop* loop = nullptr;
  int exit_code = 0;
};

vdev_state state;

double elapsed() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - state.start.tv_sec) +
         static_cast<double>(now.tv_nsec - state.start.tv_nsec) / 1e9;
}

const char* errno_name(int e) {
  switch (e) {
    case EPIPE: return "EPIPE";
    case ETIMEDOUT: return "ETIMEDOUT";
    case ENODEV: return "ENODEV";
    case EBUSY: return "EBUSY";
    case EINVAL: return "EINVAL";
    case ENOENT: return "ENOENT";
    default: return "EIO";
  }
}

client_state* add_client(UMockdevIoctlClient* client, device_node* node) {
  g_object_ref(client);
  state.clients.push_back({client, node, state.next_client_id++, 0, 0, false, false});
  return &state.clients.back();
}

client_state* client_for(UMockdevIoctlClient* client, device_node* node) {
  for (auto& c : state.clients) {
    if (c.client == client) return &c;
  }
  return add_client(client, node);
}

// Ends a log line; the log is flushed line by line so that a script running
// several processes can wait on it.
void end_line() {
  std::fputc('\n', state.log);
  std::fflush(state.log);
}

std::string result_text(int rc) {
  return rc < 0 ? std::string("-") + errno_name(-rc) : std::to_string(rc);
}

std::string holder_text(int holder) {
  if (holder == vdev::HOLDER_KERNEL) return vdev::KERNEL_DRIVER_NAME;
  return "usbfs for client " + std::to_string(holder);
}

// Event line of a configuration or interface request; refusals carry the
// reason last, as free text.
void log_setup(const client_state& c, const char* request, int value, int rc,
               const std::string& reason) {
  if (state.log == nullptr) return;
  std::fprintf(state.log, "event t=%.6f dev=%s client=%d %s=%d result=%s", elapsed(),
               c.node->label.c_str(), c.id, request, value, result_text(rc).c_str());
  if (!reason.empty()) std::fprintf(state.log, " reason=%s", reason.c_str());
  end_line();
}

int set_configuration(client_state& c, int value) {
  const vdev::setup_outcome out = vdev::model_set_configuration(c.node->model, c.id, value);
  std::string reason;
  if (out.result == -EBUSY && out.interface >= 0) {
    // The kernel's own words when it refuses.
    reason = "usbfs: interface " + std::to_string(out.interface) + " claimed by " +
             holder_text(out.holder) + " while client " + std::to_string(c.id) +
             " sets config #" + std::to_string(value);
  } else if (out.result == -EBUSY) {
    reason = "refused by --fail-config";
  }
  log_setup(c, "set-config", value, out.result, reason);
  return out.result;
}

int claim_interface(client_state& c, int value) {
  const vdev::setup_outcome out = vdev::model_claim_interface(c.node->model, c.id, value);
  std::string reason;
  if (out.result == -EBUSY && out.interface >= 0) {
    reason = "interface " + std::to_string(out.interface) + " claimed by " + holder_text(out.holder);
  } else if (out.result == -EBUSY) {
    reason = "refused by --fail-claim";
  }
  log_setup(c, "claim", value, out.result, reason);
  return out.result;
}

int release_interface(client_state& c, int value) {
  const int rc = vdev::model_release_interface(c.node->model, c.id, value);
  log_setup(c, "release", value, rc, "");
  return rc;
}

// The client's file is closed (explicitly or by its process ending): its
// claims are dropped, as the kernel drops them.
void close_client(client_state& c) {
  if (c.closed) return;
  c.closed = true;
  const uint32_t released = vdev::model_client_gone(c.node->model, c.id);
  if (released == 0 || state.log == nullptr) return;
  std::fprintf(state.log, "event t=%.6f dev=%s client=%d closed released=", elapsed(),
               c.node->label.c_str(), c.id);
  const char* sep = "";
  for (int i = 0; i < vdev::NUM_INTERFACES; ++i) {
    if (released & (1u << i)) {
      std::fprintf(state.log, "%s%d", sep, i);
      sep = ",";
    }
  }
  end_line();
}

// Whether process `pid` has ended (a zombie has closed its files too).
bool process_ended(long pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return true;
  char buf[256];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The state follows the parenthesised command name, which may hold blanks.
  const char* close_paren = std::strrchr(buf, ')');
  return close_paren == nullptr || close_paren[1] == '\0' || close_paren[2] == 'Z' ||
         close_paren[2] == 'X';
}

// umockdev announces new clients but not vanished ones: 0.17 never emits its
// client-vanished signal. A client is known to be closed when the shim
// announces the close, when umockdev has seen its socket close (its
// connected property), or when the process that opened it has ended, which
// covers a process killed while its request was being answered: umockdev then
// keeps the client "connected" for good. Runs before every request, so a
// claim never outlives its process.
void sweep_clients() {
  std::erase_if(state.clients, [](client_state& c) {
    const bool connected = umockdev_ioctl_client_get_connected(c.client);
    const bool ended = c.pid > 0 && process_ended(c.pid);
    if (connected && !ended) return false;
    close_client(c);
    if (connected) {
      // Its stream stays open; umockdev complains when such an object goes.
      state.abandoned.push_back(c.client);
    } else {
      g_object_unref(c.client);
    }
    return true;
  });
}

// How the device starts: its active configuration and what the kernel bound.
void log_initial_state(const device_node& node) {
  if (state.log == nullptr) return;
  const auto& m = node.model;
  std::string bound;
  for (int i = 0; i < vdev::NUM_INTERFACES; ++i) {
    if (m.holder[i] != vdev::HOLDER_KERNEL) continue;
    if (!bound.empty()) bound += ',';
    bound += std::to_string(i);
  }
  std::fprintf(state.log, "event t=%.6f dev=%s configuration=%d driver=%s", elapsed(),
               node.label.c_str(), m.configuration,
               bound.empty() ? "none" : vdev::KERNEL_DRIVER_NAME);
  if (!bound.empty()) std::fprintf(state.log, " interfaces=%s", bound.c_str());
  end_line();
}

void mark_used(client_state* c) {
  if (!c->used) {
    c->used = true;
    ++c->node->opens;
  }
}

void log_transfer(const device_node& node, const vdev::setup_packet& s, unsigned timeout_ms,
                  const uint8_t* data, const vdev::transfer_outcome& out) {
  if (state.log == nullptr) return;
  const bool in = (s.bmRequestType & 0x80) != 0;
  std::fprintf(state.log, "t=%.6f dev=%s ", elapsed(), node.label.c_str());
  if (out.vendor_index != 0) {
    std::fprintf(state.log, "n=%u ", out.vendor_index);
  } else if ((s.bmRequestType & 0x60) == 0) {
    std::fputs("n=std ", state.log);
  } else {
    std::fputs("n=- ", state.log);
  }
  std::fprintf(state.log,
               "dir=%s bmRequestType=0x%02x bRequest=0x%02x wValue=0x%04x wIndex=0x%04x "
               "wLength=%u timeout=%u ",
               in ? "in" : "out", s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength,
               timeout_ms);
  if (out.result < 0) {
    std::fprintf(state.log, "result=-%s ", errno_name(-out.result));
  } else {
    std::fprintf(state.log, "result=%d ", out.result);
  }
  const int shown = in ? (out.result > 0 ? out.result : 0) : (out.result < 0 ? 0 : s.wLength);
  if (shown == 0) {
    std::fputs("data=-", state.log);
  } else {
    std::fputs("data=", state.log);
    for (int i = 0; i < shown; ++i) std::fprintf(state.log, "%02x", data[i]);
  }
  end_line();
}

void complete(UMockdevIoctlClient* client, int rc) {
  if (rc < 0) {
    umockdev_ioctl_client_complete(client, -1, -rc);
  } else {
    umockdev_ioctl_client_complete(client, rc, 0);
  }
}

constexpr const char* DEFERRED_RESULT = "afetune-vdev-result";

gboolean complete_deferred(gpointer data) {
  auto* client = static_cast<UMockdevIoctlClient*>(data);
  complete(client, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(client), DEFERRED_RESULT)));
  return G_SOURCE_REMOVE;
}

// Answers `client` after `delay_ms` without holding up the other clients:
// the handler thread serves every open file of the testbed.
void complete_later(UMockdevIoctlClient* client, int rc, unsigned delay_ms) {
  g_object_set_data(G_OBJECT(client), DEFERRED_RESULT, GINT_TO_POINTER(rc));
  GSource* source = g_timeout_source_new(delay_ms);
  g_source_set_callback(source, complete_deferred, g_object_ref(client), g_object_unref);
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

// Longest time a timeout or the latency keeps a transfer waiting.
constexpr unsigned MAX_WAIT_MS = 1000;

struct control_answer {
  int result;
  unsigned delay_ms;  // how long the device takes to answer
};

control_answer handle_control(device_node* node, UMockdevIoctlData* arg) {
  GError* err = nullptr;
  UMockdevIoctlData* ct_data =
      umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), &err);
  if (ct_data == nullptr) {
    g_clear_error(&err);
    return {-EFAULT, 0};
  }
  auto* ct = reinterpret_cast<usbdevfs_ctrltransfer*>(ct_data->data);
  const vdev::setup_packet s{ct->bRequestType, ct->bRequest, ct->wValue, ct->wIndex, ct->wLength};
  static uint8_t empty[1];
  uint8_t* buffer = empty;
  if (s.wLength > 0) {
    UMockdevIoctlData* buf = umockdev_ioctl_data_resolve(
        ct_data, offsetof(usbdevfs_ctrltransfer, data), s.wLength, &err);
    if (buf == nullptr) {
      g_clear_error(&err);
      return {-EFAULT, 0};
    }
    buffer = buf->data;
  }
  vdev::transfer_outcome out = vdev::model_control(node->model, s, buffer);
  // usbfs gives up on a device slower than the transfer's timeout (0: none).
  const unsigned timeout = ct->timeout;
  unsigned delay = out.vendor_index != 0 ? state.latency_ms : 0;
  if (timeout != 0 && delay >= timeout && out.result >= 0) out.result = -ETIMEDOUT;
  // A timeout takes as long as the host allowed for the transfer.
  if (out.result == -ETIMEDOUT) delay = timeout;
  log_transfer(*node, s, timeout, buffer, out);
  return {out.result, std::min(delay, MAX_WAIT_MS)};
}

int resolve_int(UMockdevIoctlData* arg, int& value) {
  GError* err = nullptr;
  UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), &err);
  if (d == nullptr) {
    g_clear_error(&err);
    return -EFAULT;
  }
  std::memcpy(&value, d->data, sizeof value);
  return 0;
}

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto* node = static_cast<device_node*>(user_data);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  g_mutex_lock(&state.lock);
  sweep_clients();
  client_state* c = client_for(client, node);
  int rc = -ENOTTY;
  int value = 0;
  unsigned delay_ms = 0;
  switch (request) {
    case USBDEVFS_CONNECTINFO: {
      GError* err = nullptr;
      UMockdevIoctlData* d =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), &err);
      if (d == nullptr) {
        g_clear_error(&err);
        rc = -EFAULT;
        break;
      }
      usbdevfs_connectinfo info{static_cast<unsigned>(node->devnum), 0};
      std::memcpy(d->data, &info, sizeof info);
      rc = 0;
      break;
    }
    case USBDEVFS_SETCONFIGURATION:
      mark_used(c);
      rc = resolve_int(arg, value);
      if (rc == 0) rc = set_configuration(*c, value);
      break;
    case USBDEVFS_CLAIMINTERFACE:
      mark_used(c);
      rc = resolve_int(arg, value);
      if (rc == 0) rc = claim_interface(*c, value);
      break;
    case USBDEVFS_RELEASEINTERFACE:
      mark_used(c);
      rc = resolve_int(arg, value);
      if (rc == 0) rc = release_interface(*c, value);
      break;
    case USBDEVFS_CONTROL: {
      mark_used(c);
      const control_answer answer = handle_control(node, arg);
      rc = answer.result;
      delay_ms = answer.delay_ms;
      break;
    }
    case VDEV_OPEN_NOTIFY: {
      long pid = 0;
      std::memcpy(&pid, arg->data, std::min(sizeof pid, static_cast<size_t>(arg->data_len)));
      c->pid = pid;
      rc = 0;
      break;
    }
    case VDEV_CLOSE_NOTIFY:
      // The program is closing the file right now.
      if (c->used && !c->closed) ++node->closes;
      close_client(*c);
      rc = 0;
      break;
    default:
      // Not a hub, and nothing else of usbfs is emulated.
      rc = -ENOTTY;
      break;
  }
  g_mutex_unlock(&state.lock);
  if (delay_ms > 0) {
    complete_later(client, rc, delay_ms);
  } else {
    complete(client, rc);
  }
  return TRUE;
}

gboolean on_read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto* node = static_cast<device_node*>(user_data);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  g_mutex_lock(&state.lock);
  client_state* c = client_for(client, node);
  uint8_t desc[64];
  const size_t total = vdev::model_descriptors(node->model, desc, sizeof desc);
  size_t n = static_cast<size_t>(arg->data_len);
  if (c->read_offset >= total) {
    n = 0;
  } else if (n > total - c->read_offset) {
    n = total - c->read_offset;
  }
  std::memcpy(arg->data, desc + c->read_offset, n);
  c->read_offset += n;
  g_mutex_unlock(&state.lock);
  complete(client, static_cast<int>(n));
  return TRUE;
}

void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto* node = static_cast<device_node*>(user_data);
  g_mutex_lock(&state.lock);
  sweep_clients();
  add_client(client, node);
  g_mutex_unlock(&state.lock);
}

void on_child_exit(GPid pid, gint status, gpointer) {
  if (WIFEXITED(status)) {
    state.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    state.exit_code = 128 + WTERMSIG(status);
  } else {
    state.exit_code = 1;
  }
  g_spawn_close_pid(pid);
  g_main_loop_quit(state.loop);
}

[[noreturn]] void usage_error(const char* fmt, const char* what) {
  std::fprintf(stderr, "afetune-vdev: ");
  std::fprintf(stderr, fmt, what);
  std::fprintf(stderr, "\nTry 'afetune-vdev --help'.\n");
  std::exit(EXIT_VDEV_ERROR);
}

bool parse_number(const char* text, unsigned long max, unsigned long& out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(text, &end, 0);
  return errno == 0 && *end == '\0' && out <= max;
}

vdev::fault_kind parse_kind(const char* text) {
  if (text == nullptr || std::strcmp(text, "stall") == 0) return vdev::FAULT_STALL;
  if (std::strcmp(text, "timeout") == 0) return vdev::FAULT_TIMEOUT;
  if (std::strcmp(text, "gone") == 0) return vdev::FAULT_GONE;
  if (std::strcmp(text, "short") == 0) return vdev::FAULT_SHORT;
  usage_error("unknown fault kind '%s' (stall, timeout, gone, short)", text);
}

// The preload shim lives beside the executable in the build tree and under
// lib/afetune-vdev once installed.
std::string find_shim() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  std::string dir(exe);
  dir.erase(dir.rfind('/'));
  const std::string candidates[] = {
      dir + "/libafetune-vdev-shim.so",
      dir + "/../" AFETUNE_VDEV_LIBDIR "/afetune-vdev/libafetune-vdev-shim.so",
  };
  for (const auto& c : candidates) {
    if (access(c.c_str(), R_OK) == 0) return c;
  }
  return {};
}

struct options {
  vdev::model_config config;
  int type = 2;
  int major = 1, minor = 2, patch = 3;
  bool raw_info = false;
  bool no_device = false;
  bool second_device = false;
  bool fail_open = false;
  unsigned latency_ms = 0;
  const char* log_path = nullptr;
  std::vector<std::pair<std::string, std::string>> initial;
};

options parse_options(int argc, char** argv, int& command_index) {
  options o;
  o.config.vendor_id = static_cast<uint16_t>(AFETUNE_VENDOR_ID);
  o.config.product_id = static_cast<uint16_t>(AFETUNE_PRODUCT_ID);
  enum {
    OPT_TYPE = 256, OPT_FIRMWARE, OPT_INFO, OPT_CVER, OPT_VENDOR, OPT_PRODUCT, OPT_NODEV,
    OPT_SECOND, OPT_FOPEN, OPT_FCONFIG, OPT_FCLAIM, OPT_FAIL, OPT_FWRITES, OPT_FREADS, OPT_SET,
    OPT_WRITES, OPT_LOG, OPT_HELP, OPT_BARE, OPT_FGETCONFIG, OPT_LATENCY,
  };
  static const option longopts[] = {
      {"type", required_argument, nullptr, OPT_TYPE},
      {"firmware", required_argument, nullptr, OPT_FIRMWARE},
      {"info-word", required_argument, nullptr, OPT_INFO},
      {"control-version", required_argument, nullptr, OPT_CVER},
      {"vendor", required_argument, nullptr, OPT_VENDOR},
      {"product", required_argument, nullptr, OPT_PRODUCT},
      {"no-device", no_argument, nullptr, OPT_NODEV},
      {"second-device", no_argument, nullptr, OPT_SECOND},
      {"fail-open", no_argument, nullptr, OPT_FOPEN},
      {"fail-config", no_argument, nullptr, OPT_FCONFIG},
      {"fail-claim", no_argument, nullptr, OPT_FCLAIM},
      {"bare", no_argument, nullptr, OPT_BARE},
      {"fail-get-config", optional_argument, nullptr, OPT_FGETCONFIG},
      {"latency", required_argument, nullptr, OPT_LATENCY},
      {"fail", required_argument, nullptr, OPT_FAIL},
      {"fail-writes", optional_argument, nullptr, OPT_FWRITES},
      {"fail-reads", optional_argument, nullptr, OPT_FREADS},
      {"set", required_argument, nullptr, OPT_SET},
      {"writes", required_argument, nullptr, OPT_WRITES},
      {"log", required_argument, nullptr, OPT_LOG},
      {"help", no_argument, nullptr, OPT_HELP},
      {nullptr, 0, nullptr, 0},
  };
  unsigned long v = 0;
  int opt;
  // '+' stops at the first non-option, so the command's own options pass through.
  while ((opt = getopt_long(argc, argv, "+", longopts, nullptr)) != -1) {
    switch (opt) {
      case OPT_TYPE:
        if (std::strcmp(optarg, "smarthome") == 0) {
          o.type = 2;
        } else if (std::strcmp(optarg, "smarttv") == 0) {
          o.type = 1;
        } else {
          usage_error("unknown device type '%s' (smarthome, smarttv)", optarg);
        }
        break;
      case OPT_FIRMWARE: {
        unsigned a = 0, b = 0, c = 0;
        char tail = 0;
        if (std::sscanf(optarg, "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 15 ||
            c > 15) {
          usage_error("bad firmware version '%s' (MAJOR 0-255, MINOR and PATCH 0-15)", optarg);
        }
        o.major = static_cast<int>(a);
        o.minor = static_cast<int>(b);
        o.patch = static_cast<int>(c);
        break;
      }
      case OPT_INFO:
        if (!parse_number(optarg, 0xFFFFFFFFul, v)) usage_error("bad information word '%s'", optarg);
        o.config.info_word = static_cast<uint32_t>(v);
        o.raw_info = true;
        break;
      case OPT_CVER:
        if (!parse_number(optarg, 0xFF, v)) usage_error("bad control version '%s'", optarg);
        o.config.control_version = static_cast<uint8_t>(v);
        break;
      case OPT_VENDOR:
        if (!parse_number(optarg, 0xFFFF, v)) usage_error("bad vendor id '%s'", optarg);
        o.config.vendor_id = static_cast<uint16_t>(v);
        break;
      case OPT_PRODUCT:
        if (!parse_number(optarg, 0xFFFF, v)) usage_error("bad product id '%s'", optarg);
        o.config.product_id = static_cast<uint16_t>(v);
        break;
      case OPT_NODEV: o.no_device = true; break;
      case OPT_SECOND: o.second_device = true; break;
      case OPT_FOPEN: o.fail_open = true; break;
      case OPT_FCONFIG: o.config.fail_config = true; break;
      case OPT_FCLAIM: o.config.fail_claim = true; break;
      case OPT_BARE: o.config.kernel_driver = false; break;
      case OPT_FGETCONFIG: o.config.fail_get_config = parse_kind(optarg); break;
      case OPT_LATENCY:
        if (!parse_number(optarg, 1000, v)) usage_error("bad latency '%s' (0 to 1000 ms)", optarg);
        o.latency_ms = static_cast<unsigned>(v);
        break;
      case OPT_FAIL: {
        const std::string rule(optarg);
        const size_t colon = rule.find(':');
        const std::string index = rule.substr(0, colon);
        if (!parse_number(index.c_str(), 0xFFFFFFFFul, v) || v == 0) {
          usage_error("bad transfer number in --fail=%s", optarg);
        }
        if (o.config.num_faults == vdev::MAX_FAULT_RULES) usage_error("too many --fail%s", "");
        o.config.faults[o.config.num_faults++] = {
            static_cast<uint32_t>(v),
            parse_kind(colon == std::string::npos ? nullptr : optarg + colon + 1)};
        break;
      }
      case OPT_FWRITES: o.config.fail_writes = parse_kind(optarg); break;
      case OPT_FREADS: o.config.fail_reads = parse_kind(optarg); break;
      case OPT_SET: {
        const char* eq = std::strchr(optarg, '=');
        if (eq == nullptr || eq == optarg) usage_error("--set takes NAME=VALUE, not '%s'", optarg);
        o.initial.emplace_back(std::string(optarg, static_cast<size_t>(eq - optarg)), std::string(eq + 1));
        break;
      }
      case OPT_WRITES:
        if (std::strcmp(optarg, "store") == 0) {
          o.config.writes = vdev::WRITES_STORE;
        } else if (std::strcmp(optarg, "clamp") == 0) {
          o.config.writes = vdev::WRITES_CLAMP;
        } else if (std::strcmp(optarg, "ignore") == 0) {
          o.config.writes = vdev::WRITES_IGNORE;
        } else {
          usage_error("unknown write behaviour '%s' (store, clamp, ignore)", optarg);
        }
        break;
      case OPT_LOG: o.log_path = optarg; break;
      case OPT_HELP: std::fputs(USAGE, stdout); std::exit(0);
      default: usage_error("%s", "bad option");
    }
  }
  if (optind < argc && std::strcmp(argv[optind - 1], "--") != 0 &&
      std::strcmp(argv[optind], "--") == 0) {
    ++optind;
  }
  if (optind >= argc) usage_error("%s", "no command given after --");
  command_index = optind;
  if (!o.raw_info) o.config.info_word = vdev::make_info_word(o.type, o.major, o.minor, o.patch);
  return o;
}

bool add_node(UMockdevTestbed* tb, const std::string& root, const options& o, int devnum) {
  char sysname[32];
  char major_minor[16];
  char label[16];
  std::snprintf(sysname, sizeof sysname, "usb1/1-%d", devnum - 1);
  std::snprintf(major_minor, sizeof major_minor, "189:%d", devnum - 1);
  std::snprintf(label, sizeof label, "001/%03d", devnum);
  auto* node = new device_node;
  node->label = label;
  node->path = std::string("/dev/bus/usb/") + label;
  node->devnum = devnum;
  vdev::model_init(node->model, o.config);
  for (const auto& [name, value] : o.initial) {
    if (!vdev::model_set_value(node->model, name.c_str(), value.c_str())) {
      std::fprintf(stderr, "afetune-vdev: cannot set %s to '%s' on this device type\n",
                   name.c_str(), value.c_str());
      std::exit(EXIT_VDEV_ERROR);
    }
  }
  gchar* syspath = umockdev_testbed_add_device(
      tb, "usb", sysname, nullptr, "dev", major_minor, "idVendor", "0000", nullptr, "DEVNAME",
      node->path.c_str(), "DEVTYPE", "usb_device", nullptr);
  g_free(syspath);
  // The USB library lists the bus directory itself, so the node must exist
  // as a file in the testbed's /dev.
  const std::string dir = root + "/dev/bus/usb/001";
  g_mkdir_with_parents(dir.c_str(), 0755);
  const std::string file = root + node->path;
  FILE* f = std::fopen(file.c_str(), "a");
  if (f != nullptr) std::fclose(f);

  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), node);
  g_signal_connect(handler, "handle-read", G_CALLBACK(on_read), node);
  g_signal_connect(handler, "client-connected", G_CALLBACK(on_connected), node);
  GError* err = nullptr;
  if (!umockdev_testbed_attach_ioctl(tb, node->path.c_str(), handler, &err)) {
    std::fprintf(stderr, "afetune-vdev: cannot emulate %s: %s\n", node->path.c_str(),
                 err->message);
    g_clear_error(&err);
    g_object_unref(handler);
    delete node;
    return false;
  }
  g_object_unref(handler);
  state.nodes.push_back(node);
  log_initial_state(*node);
  return true;
}

void write_summary(const std::string& events_path) {
  if (state.log == nullptr) return;
  if (FILE* ev = std::fopen(events_path.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, ev) != nullptr) std::fputs(line, state.log);
    std::fclose(ev);
  }
  for (const device_node* node : state.nodes) {
    const auto& m = node->model;
    std::fprintf(state.log,
                 "summary dev=%s opens=%d closes=%d set_configs=%d claims=%d releases=%d "
                 "vendor_transfers=%u\n",
                 node->label.c_str(), node->opens, node->closes, m.set_configs, m.claims,
                 m.releases, m.vendor_transfers);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int command_index = 0;
  const options o = parse_options(argc, argv, command_index);
  g_mutex_init(&state.lock);
  clock_gettime(CLOCK_MONOTONIC, &state.start);
  state.latency_ms = o.latency_ms;

  if (o.log_path != nullptr) {
    state.log = std::fopen(o.log_path, "w");
    if (state.log == nullptr) {
      std::fprintf(stderr, "afetune-vdev: cannot write %s: %s\n", o.log_path,
                   std::strerror(errno));
      return EXIT_VDEV_ERROR;
    }
  }

  const std::string shim = find_shim();
  if (shim.empty()) {
    std::fprintf(stderr, "afetune-vdev: libafetune-vdev-shim.so not found\n");
    return EXIT_VDEV_ERROR;
  }

  UMockdevTestbed* tb = umockdev_testbed_new();
  gchar* root_c = umockdev_testbed_get_root_dir(tb);
  const std::string root(root_c);
  g_free(root_c);
  const std::string events_path = root + "/vdev-events";

  bool ok = true;
  if (!o.no_device) {
    ok = add_node(tb, root, o, 2);
    if (ok && o.second_device) ok = add_node(tb, root, o, 3);
  }

  int code = EXIT_VDEV_ERROR;
  if (ok) {
    gchar** env = g_get_environ();
    const char* old_preload = g_environ_getenv(env, "LD_PRELOAD");
    // Anything already preloaded (a sanitizer runtime) stays first.
    std::string preload = old_preload != nullptr && *old_preload != '\0'
                              ? std::string(old_preload) + ":"
                              : std::string();
    preload += shim + ":libumockdev-preload.so.0";
    env = g_environ_setenv(env, "LD_PRELOAD", preload.c_str(), TRUE);
    env = g_environ_setenv(env, "AFETUNE_VDEV_EVENTS", events_path.c_str(), TRUE);
    if (o.fail_open) {
      // Enumeration opens each node twice (descriptors, then the hub query);
      // every later open is the program's own.
      const std::string after = std::to_string(2 * state.nodes.size());
      env = g_environ_setenv(env, "AFETUNE_VDEV_REFUSE_OPENS_AFTER", after.c_str(), TRUE);
    }
    GPid pid;
    GError* err = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                                G_SPAWN_CHILD_INHERITS_STDIN);
    if (g_spawn_async(nullptr, argv + command_index, env, flags, nullptr, nullptr, &pid, &err)) {
      state.loop = g_main_loop_new(nullptr, FALSE);
      g_child_watch_add(pid, on_child_exit, nullptr);
      g_main_loop_run(state.loop);
      g_main_loop_unref(state.loop);
      code = state.exit_code;
    } else {
      std::fprintf(stderr, "afetune-vdev: cannot run %s: %s\n", argv[command_index],
                   err->message);
      g_clear_error(&err);
      code = EXIT_NOT_RUN;
    }
    g_strfreev(env);
  }

  g_mutex_lock(&state.lock);
  write_summary(events_path);
  for (auto& c : state.clients) {
    if (umockdev_ioctl_client_get_connected(c.client)) {
      state.abandoned.push_back(c.client);
    } else {
      g_object_unref(c.client);
    }
  }
  state.clients.clear();
  g_mutex_unlock(&state.lock);
  if (state.log != nullptr) std::fclose(state.log);
  g_object_unref(tb);
  for (device_node* node : state.nodes) delete node;
  state.nodes.clear();
  return code;
}
