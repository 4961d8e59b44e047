// afetune-vdev: runs one command against an emulated voice processor. It builds
// a umockdev testbed holding the device at the usbfs level, answers what the
// USB library asks of the device node, and hands every control transfer and
// every configuration and interface request to the device model.

#include <glib-unix.h>
#include <glib.h>
#include <linux/usbdevice_fs.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_model.h"
#include "node_shim.h"
#include "vdev_log.h"
#include "vdev_options.h"
#include "vdev_state.h"

namespace {

using vdev_cli::EXIT_VDEV_ERROR;

/// Exit code when the command cannot be run.
constexpr int EXIT_NOT_RUN = 127;

/// Longest time a timeout or the latency keeps a transfer waiting.
constexpr unsigned MAX_WAIT_MS = 1000;

struct client_state;

// A device and its open files. Each device is served on a thread of its own,
// so that one device's requests (and the clients' memory they read) never
// wait on another's; its lock keeps its own requests in order.
struct device_node {
  device_node() { g_mutex_init(&lock); }
  ~device_node() { g_mutex_clear(&lock); }
  device_node(const device_node&) = delete;
  device_node& operator=(const device_node&) = delete;

  std::string path;     // /dev/bus/usb/001/002
  std::string label;    // 001:002, as the log and -s name it
  std::string syspath;  // its sysfs entry in the testbed
  int devnum = 0;
  int index = 0;  // which of the devices given on the command line, from 0
  GMutex lock;    // the handlers run on the device's thread, plugging on main's
  // The cable is pulled: the node and the sysfs entry are gone, and every
  // request of a file opened before fails with ENODEV, as usbfs fails them.
  bool unplugged = false;
  bool replugged = false;  // it has come back as a new device
  vdev::device_model model;
  int opens = 0;
  int closes = 0;
  std::vector<client_state> clients;
  std::vector<UMockdevIoctlClient*> abandoned;  // see sweep_clients
  gint64 last_liveness_us = 0;                  // when its clients' processes were last looked at
  UMockdevTestbed* server = nullptr;            // whose worker thread answers the node
  // The socket of direct control transfers (see serve_direct), its
  // connections and their threads.
  std::string direct_path;
  int direct_fd = -1;
  std::thread direct_acceptor;
  std::mutex direct_lock;
  std::condition_variable direct_ended;
  std::vector<int> direct_clients;  // one thread each, which removes itself
};

// One open file of a device node. Interface claims belong to it, as they
// belong to an open file of usbfs.
struct client_state {
  UMockdevIoctlClient* client;  // referenced while tracked
  device_node* node;
  int id;    // numbered from 1 in order of opening
  long pid;  // the process that opened it, once the shim has said; 0 before
  size_t read_offset;
  bool used;    // configured, claimed or transferred: a handle, not enumeration
  bool closed;  // closed or its process ended: claims dropped, no more requests
};

struct vdev_state {
  std::vector<std::unique_ptr<device_node>> nodes;
  std::atomic<int> next_client_id{1};
  unsigned latency_ms = 0;  // added to every vendor transfer
  gint64 start_us = 0;      // the device's clock starts with the emulator
  GMainLoop* loop = nullptr;
  UMockdevTestbed* testbed = nullptr;
  std::string root;                         // the testbed's root directory
  const vdev_cli::options* opts = nullptr;  // what the devices are made from
  int next_devnum = 2;                      // as the host's bus hands them out
  GPid child = 0;
  int exit_code = 0;
};

vdev_state state;

// ---- Clients: the open files of the device nodes

constexpr gint64 LIVENESS_INTERVAL_US = 1000000;

// Milliseconds since the emulator started: the time the device model sees.
uint64_t elapsed_ms() {
  return static_cast<uint64_t>(g_get_monotonic_time() - state.start_us) / 1000;
}

bool liveness_due(const device_node& node) {
  return g_get_monotonic_time() - node.last_liveness_us >= LIVENESS_INTERVAL_US;
}

client_state* add_client(UMockdevIoctlClient* client, device_node* node) {
  g_object_ref(client);
  node->clients.push_back({client, node, state.next_client_id++, 0, 0, false, false});
  return &node->clients.back();
}

client_state* client_for(UMockdevIoctlClient* client, device_node* node) {
  for (auto& c : node->clients) {
    if (c.client == client) return &c;
  }
  return add_client(client, node);
}

void mark_used(client_state& c) {
  if (!c.used) {
    c.used = true;
    ++c.node->opens;
  }
}

// The client's file is closed (explicitly or by its process ending): its
// claims are dropped, as the kernel drops them.
void close_client(client_state& c) {
  if (c.closed) return;
  c.closed = true;
  const uint32_t released = vdev::model_client_gone(c.node->model, c.id);
  if (released != 0) vdev_log::claims_ended(c.node->label.c_str(), c.id, released);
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
// keeps the client "connected" for good. Runs before every request; the
// processes are looked at when a client connects, so that a new program's
// claim never waits on a dead one's, and otherwise at most once a second:
// reading /proc costs more than answering a transfer.
void sweep_clients(device_node& node, bool check_processes) {
  if (check_processes) node.last_liveness_us = g_get_monotonic_time();
  std::erase_if(node.clients, [&node, check_processes](client_state& c) {
    const bool connected = umockdev_ioctl_client_get_connected(c.client);
    const bool ended = check_processes && c.pid > 0 && process_ended(c.pid);
    if (connected && !ended) return false;
    close_client(c);
    if (connected) {
      // Its stream stays open; umockdev complains when such an object goes.
      node.abandoned.push_back(c.client);
    } else {
      g_object_unref(c.client);
    }
    return true;
  });
}

void release_clients(device_node& node) {
  for (auto& c : node.clients) {
    if (umockdev_ioctl_client_get_connected(c.client)) {
      node.abandoned.push_back(c.client);
    } else {
      g_object_unref(c.client);
    }
  }
  node.clients.clear();
}

// ---- Configuration and interface requests

std::string holder_text(int holder) {
  if (holder == vdev::HOLDER_KERNEL) return vdev::KERNEL_DRIVER_NAME;
  return "usbfs for client " + std::to_string(holder);
}

int set_configuration(client_state& c, int value) {
  const vdev::setup_outcome out = vdev::model_set_configuration(c.node->model, c.id, value);
  std::string reason;
  if (out.result == -EBUSY && out.interface >= 0) {
    // The kernel's own words when it refuses.
    reason = "usbfs: interface " + std::to_string(out.interface) + " claimed by " +
             holder_text(out.holder) + " while client " + std::to_string(c.id) + " sets config #" +
             std::to_string(value);
  } else if (out.result == -EBUSY) {
    reason = "refused by --fail-config";
  }
  vdev_log::setup_request(c.node->label.c_str(), c.id, "set-config", value, out.result, reason);
  return out.result;
}

int claim_interface(client_state& c, int value) {
  const vdev::setup_outcome out = vdev::model_claim_interface(c.node->model, c.id, value);
  std::string reason;
  if (out.result == -EBUSY && out.interface >= 0) {
    reason =
        "interface " + std::to_string(out.interface) + " claimed by " + holder_text(out.holder);
  } else if (out.result == -EBUSY) {
    reason = "refused by --fail-claim";
  }
  vdev_log::setup_request(c.node->label.c_str(), c.id, "claim", value, out.result, reason);
  return out.result;
}

int release_interface(client_state& c, int value) {
  const int rc = vdev::model_release_interface(c.node->model, c.id, value);
  vdev_log::setup_request(c.node->label.c_str(), c.id, "release", value, rc, "");
  return rc;
}

// ---- Answering the client

void complete(UMockdevIoctlClient* client, int rc) {
  if (rc < 0) {
    umockdev_ioctl_client_complete(client, -1, -rc);
  } else {
    umockdev_ioctl_client_complete(client, rc, 0);
  }
}

constexpr const char* DEFERRED_RESULT = "afetune-vdev-result";
constexpr const char* DEFERRED_NODE = "afetune-vdev-node";

// A transfer still on the wire when the cable is pulled fails as the host
// controller fails it, with EPROTO: the device may have acted on it. Every
// later one fails with ENODEV before it is sent.
gboolean complete_deferred(gpointer data) {
  auto* client = static_cast<UMockdevIoctlClient*>(data);
  auto* node = static_cast<device_node*>(g_object_get_data(G_OBJECT(client), DEFERRED_NODE));
  int rc = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(client), DEFERRED_RESULT));
  g_mutex_lock(&node->lock);
  if (node->unplugged) rc = -EPROTO;
  g_mutex_unlock(&node->lock);
  complete(client, rc);
  return G_SOURCE_REMOVE;
}

// Answers `client` after `delay_ms` without holding up the other clients:
// the handler thread serves every open file of the testbed.
void complete_later(UMockdevIoctlClient* client, device_node* node, int rc, unsigned delay_ms) {
  g_object_set_data(G_OBJECT(client), DEFERRED_RESULT, GINT_TO_POINTER(rc));
  g_object_set_data(G_OBJECT(client), DEFERRED_NODE, node);
  GSource* source = g_timeout_source_new(delay_ms);
  g_source_set_callback(source, complete_deferred, g_object_ref(client), g_object_unref);
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

// ---- usbfs requests

// The memory of the client that a pointer in an ioctl argument points to,
// fetched by umockdev. The caller owns the object resolve returns: this
// releases it when it goes out of scope.
class resolved {
 public:
  resolved() = default;
  resolved(UMockdevIoctlData* parent, size_t offset, size_t len) {
    GError* err = nullptr;
    data_ = umockdev_ioctl_data_resolve(parent, offset, len, &err);
    g_clear_error(&err);
  }
  resolved(const resolved&) = delete;
  resolved& operator=(const resolved&) = delete;
  resolved& operator=(resolved&& other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  ~resolved() {
    if (data_ != nullptr) umockdev_ioctl_data_unref(data_);
  }
  explicit operator bool() const { return data_ != nullptr; }
  UMockdevIoctlData* get() const { return data_; }
  uint8_t* bytes() const { return data_->data; }

 private:
  UMockdevIoctlData* data_ = nullptr;
};

struct control_answer {
  int result;
  unsigned delay_ms;  // how long the device takes to answer
};

// The model's answer to a control transfer; the node's lock is held.
control_answer run_control(device_node& node, const vdev::setup_packet& s, unsigned timeout,
                           uint8_t* buffer);

control_answer handle_control(device_node& node, UMockdevIoctlData* arg) {
  // What resolve hands over is the caller's to release; the parent keeps its
  // own reference until the answer is written back to the client.
  resolved ct_data(arg, 0, sizeof(usbdevfs_ctrltransfer));
  if (!ct_data) return {-EFAULT, 0};
  auto* ct = reinterpret_cast<usbdevfs_ctrltransfer*>(ct_data.bytes());
  const vdev::setup_packet s{ct->bRequestType, ct->bRequest, ct->wValue, ct->wIndex, ct->wLength};
  static uint8_t empty[1];
  uint8_t* buffer = empty;
  resolved buf;
  if (s.wLength > 0) {
    buf = resolved(ct_data.get(), offsetof(usbdevfs_ctrltransfer, data), s.wLength);
    if (!buf) return {-EFAULT, 0};
    buffer = buf.bytes();
  }
  return run_control(node, s, ct->timeout, buffer);
}

control_answer run_control(device_node& node, const vdev::setup_packet& s, unsigned timeout,
                           uint8_t* buffer) {
  vdev::model_set_time(node.model, elapsed_ms());
  vdev::transfer_outcome out = vdev::model_control(node.model, s, buffer);
  // usbfs gives up on a device slower than the transfer's timeout (0: none).
  unsigned delay = out.vendor_index != 0 ? state.latency_ms : 0;
  if (timeout != 0 && delay >= timeout && out.result >= 0) out.result = -ETIMEDOUT;
  // A timeout takes as long as the host allowed for the transfer.
  if (out.result == -ETIMEDOUT) delay = timeout;
  vdev_log::transfer(node.label.c_str(), s, timeout, buffer, out);
  return {out.result, std::min(delay, MAX_WAIT_MS)};
}

// The int argument of a configuration or interface request.
int resolve_int(UMockdevIoctlData* arg, int& value) {
  const resolved d(arg, 0, sizeof(unsigned int));
  if (!d) return -EFAULT;
  std::memcpy(&value, d.bytes(), sizeof value);
  return 0;
}

int connect_info(const device_node& node, UMockdevIoctlData* arg) {
  const resolved d(arg, 0, sizeof(usbdevfs_connectinfo));
  if (!d) return -EFAULT;
  usbdevfs_connectinfo info{static_cast<unsigned>(node.devnum), 0};
  std::memcpy(d.bytes(), &info, sizeof info);
  return 0;
}

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto* node = static_cast<device_node*>(user_data);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  g_mutex_lock(&node->lock);
  sweep_clients(*node, liveness_due(*node));
  client_state& c = *client_for(client, node);
  int rc = -ENOTTY;  // not a hub, and nothing else of usbfs is emulated
  int value = 0;
  unsigned delay_ms = 0;
  // A pulled device answers nothing; the shim's own notes still count.
  const bool gone = node->unplugged && request != VDEV_OPEN_NOTIFY && request != VDEV_CLOSE_NOTIFY;
  switch (gone ? 0 : request) {
    case 0: rc = -ENODEV; break;  // no usbfs request is numbered 0
    case USBDEVFS_CONNECTINFO: rc = connect_info(*node, arg); break;
    case USBDEVFS_SETCONFIGURATION:
      mark_used(c);
      rc = resolve_int(arg, value);
      if (rc == 0) rc = set_configuration(c, value);
      break;
    case USBDEVFS_CLAIMINTERFACE:
      mark_used(c);
      rc = resolve_int(arg, value);
      if (rc == 0) rc = claim_interface(c, value);
      break;
    case USBDEVFS_RELEASEINTERFACE:
      mark_used(c);
      rc = resolve_int(arg, value);
      if (rc == 0) rc = release_interface(c, value);
      break;
    case USBDEVFS_CONTROL: {
      mark_used(c);
      const control_answer answer = handle_control(*node, arg);
      rc = answer.result;
      delay_ms = answer.delay_ms;
      break;
    }
    case VDEV_OPEN_NOTIFY: {
      long pid = 0;
      std::memcpy(&pid, arg->data, std::min(sizeof pid, static_cast<size_t>(arg->data_len)));
      c.pid = pid;
      rc = 0;
      break;
    }
    case VDEV_CLOSE_NOTIFY:
      // The program is closing the file right now.
      if (c.used && !c.closed) ++node->closes;
      close_client(c);
      rc = 0;
      break;
    default: break;
  }
  g_mutex_unlock(&node->lock);
  if (delay_ms > 0) {
    complete_later(client, node, rc, delay_ms);
  } else {
    complete(client, rc);
  }
  return TRUE;
}

// A read of the node gives the descriptors, as usbfs does.
gboolean on_read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto* node = static_cast<device_node*>(user_data);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  g_mutex_lock(&node->lock);
  client_state& c = *client_for(client, node);
  if (node->unplugged) {
    g_mutex_unlock(&node->lock);
    complete(client, -ENODEV);
    return TRUE;
  }
  uint8_t desc[vdev::DESCRIPTORS_SIZE];
  const size_t total = vdev::model_descriptors(node->model, desc, sizeof desc);
  size_t n = static_cast<size_t>(arg->data_len);
  if (c.read_offset >= total) {
    n = 0;
  } else if (n > total - c.read_offset) {
    n = total - c.read_offset;
  }
  std::memcpy(arg->data, desc + c.read_offset, n);
  c.read_offset += n;
  g_mutex_unlock(&node->lock);
  complete(client, static_cast<int>(n));
  return TRUE;
}

void on_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
  auto* node = static_cast<device_node*>(user_data);
  g_mutex_lock(&node->lock);
  sweep_clients(*node, true);
  add_client(client, node);
  g_mutex_unlock(&node->lock);
}

// ---- Direct control transfers
//
// After a file's first control transfer, which goes through umockdev like
// every other request, the shim sends the rest over a socket of the
// device's own: one request and one reply each, answered on a thread per
// connection. umockdev's way costs several round trips and most of the
// emulator's time per transfer.

bool read_full(int fd, void* data, size_t len) {
  auto* p = static_cast<uint8_t*>(data);
  while (len > 0) {
    const ssize_t n = read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool write_full(int fd, const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    const ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void serve_direct_client(device_node* node, int fd) {
  std::vector<uint8_t> buffer(65536);
  vdev_direct_request q{};
  while (read_full(fd, &q, sizeof q)) {
    const bool in = (q.bRequestType & 0x80) != 0;
    if (!in && q.wLength > 0 && !read_full(fd, buffer.data(), q.wLength)) break;
    const vdev::setup_packet s{q.bRequestType, q.bRequest, q.wValue, q.wIndex, q.wLength};
    control_answer a{-ENODEV, 0};
    g_mutex_lock(&node->lock);
    if (!node->unplugged) a = run_control(*node, s, q.timeout, buffer.data());
    g_mutex_unlock(&node->lock);
    if (a.delay_ms > 0) {
      g_usleep(static_cast<gulong>(a.delay_ms) * 1000);
      // Still on the wire when the cable was pulled.
      g_mutex_lock(&node->lock);
      if (node->unplugged) a.result = -EPROTO;
      g_mutex_unlock(&node->lock);
    }
    const vdev_direct_reply r{a.result};
    if (!write_full(fd, &r, sizeof r)) break;
    if (in && a.result > 0 && !write_full(fd, buffer.data(), static_cast<size_t>(a.result))) break;
  }
  // Under the lock, so that stop_direct never shuts a number reused since.
  std::lock_guard<std::mutex> hold(node->direct_lock);
  std::erase(node->direct_clients, fd);
  close(fd);
  node->direct_ended.notify_all();
}

void accept_direct(device_node* node, int listen_fd) {
  for (;;) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> hold(node->direct_lock);
    node->direct_clients.push_back(fd);
    std::thread(serve_direct_client, node, fd).detach();
  }
}

// Listens for the shim's direct transfers to `node`; without the socket
// (a path too long for one) every transfer goes through umockdev.
void start_direct(device_node& node) {
  node.direct_path = state.root + VDEV_DIRECT_DIR + node.path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (node.direct_path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, node.direct_path.c_str(), node.direct_path.size() + 1);
  const std::string dir = node.direct_path.substr(0, node.direct_path.rfind('/'));
  g_mkdir_with_parents(dir.c_str(), 0755);
  std::remove(node.direct_path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return;
  }
  node.direct_fd = fd;
  node.direct_acceptor = std::thread(accept_direct, &node, fd);
}

// Stops listening and ends every connection; waits for their threads.
void stop_direct(device_node& node) {
  if (node.direct_fd < 0) return;
  shutdown(node.direct_fd, SHUT_RDWR);
  node.direct_acceptor.join();
  close(node.direct_fd);
  node.direct_fd = -1;
  std::remove(node.direct_path.c_str());
  std::unique_lock<std::mutex> hold(node.direct_lock);
  for (const int fd : node.direct_clients) shutdown(fd, SHUT_RDWR);
  node.direct_ended.wait(hold, [&node] { return node.direct_clients.empty(); });
}

// ---- The testbed

bool has_param(const vdev::device_model& m, const std::string& name) {
  for (int i = 0; i < m.num_params; ++i) {
    if (name == m.catalogue[i].name) return true;
  }
  return false;
}

// Whether a --set names a parameter of any device: a name that only some
// types of a mixed bus have is set where it exists.
bool any_device_has(const vdev_cli::options& o, const std::string& name) {
  for (int i = 0; i < o.devices; ++i) {
    vdev::model_config config = o.config;
    config.info_word = vdev_cli::info_word_of(o, i);
    vdev::device_model m;
    vdev::model_init(m, config);
    if (has_param(m, name)) return true;
  }
  return false;
}

// Plugs device `index` (from 0) of the command line into port index + 1 of
// bus 001 of the testbed as device number `devnum`, with a model fresh from
// its power-on values. Returns false, having said why, when the device cannot
// be emulated.
bool add_node(const vdev_cli::options& o, int index, int devnum) {
  UMockdevTestbed* tb = state.testbed;
  const std::string& root = state.root;
  char sysname[32];
  char major_minor[16];
  char path[32];
  char label[16];
  std::snprintf(sysname, sizeof sysname, "usb1/1-%d", index + 1);
  std::snprintf(major_minor, sizeof major_minor, "189:%d", devnum - 1);
  std::snprintf(path, sizeof path, "/dev/bus/usb/001/%03d", devnum);
  std::snprintf(label, sizeof label, "001:%03d", devnum);
  auto node = std::make_unique<device_node>();
  node->label = label;
  node->path = path;
  node->devnum = devnum;
  node->index = index;
  vdev::model_config config = o.config;
  config.info_word = vdev_cli::info_word_of(o, index);
  config.seed = o.config.seed + static_cast<uint32_t>(index);
  vdev::model_init(node->model, config);
  for (const auto& [name, value] : o.initial) {
    if (!vdev::model_set_value(node->model, name.c_str(), value.c_str()) &&
        (has_param(node->model, name) || !any_device_has(o, name))) {
      std::fprintf(stderr, "afetune-vdev: cannot set %s to '%s' on this device type\n",
                   name.c_str(), value.c_str());
      return false;
    }
  }
  // The attributes a host's sysfs gives every USB device, which programs
  // list the devices by without opening their nodes.
  char devnum_text[8];
  char vendor_text[8];
  char product_text[8];
  std::snprintf(devnum_text, sizeof devnum_text, "%d", devnum);
  std::snprintf(vendor_text, sizeof vendor_text, "%04x", node->model.config.vendor_id);
  std::snprintf(product_text, sizeof product_text, "%04x", node->model.config.product_id);
  gchar* syspath = umockdev_testbed_add_device(
      tb, "usb", sysname, nullptr, "dev", major_minor, "busnum", "1", "devnum", devnum_text,
      "idVendor", vendor_text, "idProduct", product_text, nullptr, "DEVNAME", node->path.c_str(),
      "DEVTYPE", "usb_device", nullptr);
  if (syspath != nullptr) node->syspath = syspath;
  // A host keeps the device descriptor and the configuration descriptors
  // beside the device in sysfs; programs that enumerate read them there.
  uint8_t desc[vdev::DESCRIPTORS_SIZE];
  const size_t desc_len = vdev::model_descriptors(node->model, desc, sizeof desc);
  umockdev_testbed_set_attribute_binary(tb, syspath, "descriptors", desc,
                                        static_cast<gint>(desc_len));
  g_free(syspath);
  // The USB library lists the bus directory itself, so the node must exist
  // as a file in the testbed's /dev.
  const std::string dir = root + "/dev/bus/usb/001";
  g_mkdir_with_parents(dir.c_str(), 0755);
  const std::string file = root + node->path;
  FILE* f = std::fopen(file.c_str(), "a");
  if (f != nullptr) std::fclose(f);

  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), node.get());
  g_signal_connect(handler, "handle-read", G_CALLBACK(on_read), node.get());
  g_signal_connect(handler, "client-connected", G_CALLBACK(on_connected), node.get());
  GError* err = nullptr;
  // A testbed answers its nodes on one worker thread. Each device gets a
  // testbed of its own for that thread; the program reaches its socket
  // through a link where the main testbed's would be.
  node->server = umockdev_testbed_new();
  // A new testbed names itself in UMOCKDEV_DIR; the program needs the main one.
  g_setenv("UMOCKDEV_DIR", root.c_str(), TRUE);
  bool attached = umockdev_testbed_attach_ioctl(node->server, node->path.c_str(), handler, &err);
  g_object_unref(handler);
  gchar* server_root = umockdev_testbed_get_root_dir(node->server);
  const std::string socket = std::string(server_root) + "/ioctl" + node->path;
  g_free(server_root);
  const std::string link = root + "/ioctl" + node->path;
  const std::string link_dir = link.substr(0, link.rfind('/'));
  g_mkdir_with_parents(link_dir.c_str(), 0755);
  if (attached && symlink(socket.c_str(), link.c_str()) != 0) {
    attached = false;
    g_set_error(&err, G_FILE_ERROR, g_file_error_from_errno(errno), "%s: %s", link.c_str(),
                std::strerror(errno));
  }
  if (!attached) {
    std::fprintf(stderr, "afetune-vdev: cannot emulate %s: %s\n", node->path.c_str(), err->message);
    g_clear_error(&err);
    g_object_unref(node->server);
    return false;
  }
  vdev_log::initial_state(node->label.c_str(), node->model);
  start_direct(*node);
  state.nodes.push_back(std::move(node));
  state.next_devnum = devnum + 1;
  return true;
}

// ---- Pulling and re-inserting the cable
//
// These run on the main thread, as the summary does: it alone changes the
// list of devices, and the devices' threads never read it.

// The device that has (unplug) or had (replug) number `devnum` and is in the
// state the event needs, or none.
device_node* node_for(const vdev_cli::plug_event& e) {
  for (auto& n : state.nodes) {
    if (n->devnum == e.devnum && n->unplugged == e.replug && !n->replugged) return n.get();
  }
  return nullptr;
}

void unplug(device_node& node) {
  g_mutex_lock(&node.lock);
  node.unplugged = true;
  g_mutex_unlock(&node.lock);
  if (!node.syspath.empty()) umockdev_testbed_remove_device(state.testbed, node.syspath.c_str());
  // The USB library lists the bus directory, where the node file lives.
  std::remove((state.root + node.path).c_str());
  vdev_log::unplugged(node.label.c_str());
}

constexpr int MAX_DEVNUM = 127;

bool devnum_in_use(int devnum) {
  for (const auto& n : state.nodes) {
    if (n->devnum == devnum && !n->unplugged) return true;
  }
  return false;
}

// A Linux host gives a device plugged in the next free device number after
// the last one it gave, wrapping round after 127: never the number the
// device had a moment ago. Number 1 is the root hub's.
int next_free_devnum() {
  for (int i = 0; i < MAX_DEVNUM - 1; ++i) {
    const int devnum = 2 + (state.next_devnum - 2 + i) % (MAX_DEVNUM - 1);
    if (!devnum_in_use(devnum)) return devnum;
  }
  return 0;
}

void replug(device_node& node) {
  node.replugged = true;
  const int devnum = next_free_devnum();
  if (devnum == 0) return;
  // After a wrap the number may be one that a pulled device had: its files
  // stop being served, so that the new device can take the node.
  for (auto& n : state.nodes) {
    if (n->devnum != devnum) continue;
    umockdev_testbed_detach_ioctl(n->server, n->path.c_str(), nullptr);
    stop_direct(*n);
    std::remove((state.root + "/ioctl" + n->path).c_str());
  }
  char label[16];
  std::snprintf(label, sizeof label, "001:%03d", devnum);
  vdev_log::replugged(label, node.label.c_str());
  add_node(*state.opts, node.index, devnum);
}

gboolean on_plug_event(gpointer data) {
  const auto* e = static_cast<const vdev_cli::plug_event*>(data);
  if (device_node* node = node_for(*e)) {
    if (e->replug) {
      replug(*node);
    } else {
      unplug(*node);
    }
  } else {
    std::fprintf(stderr, "afetune-vdev: no device %s at 001:%03d to %s\n",
                 e->replug ? "unplugged" : "plugged in", e->devnum,
                 e->replug ? "replug" : "unplug");
  }
  return G_SOURCE_REMOVE;
}

// SIGUSR1 pulls the cable of the plugged-in device with the lowest number,
// SIGUSR2 puts back the unplugged device that was plugged in earliest, so
// that a test can unplug and replug at the moment it chooses.
gboolean on_plug_signal(gpointer data) {
  const bool replugging = GPOINTER_TO_INT(data) != 0;
  device_node* target = nullptr;
  for (auto& n : state.nodes) {
    const bool fits = replugging ? n->unplugged && !n->replugged : !n->unplugged;
    if (fits && (target == nullptr || (!replugging && n->devnum < target->devnum))) {
      target = n.get();
    }
  }
  if (target != nullptr && replugging) replug(*target);
  if (target != nullptr && !replugging) unplug(*target);
  return G_SOURCE_CONTINUE;
}

// ---- The command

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

// Ctrl-C at a terminal reaches the whole foreground job, the command as well:
// the emulator stays up so that the command can still release and close the
// device while it ends.
gboolean on_interrupt(gpointer) { return G_SOURCE_CONTINUE; }

// A termination sent to the emulator alone is passed on to the command, which
// ends first; the emulator follows when it sees the command's exit.
gboolean forward_signal(gpointer data) {
  kill(state.child, GPOINTER_TO_INT(data));
  return G_SOURCE_CONTINUE;
}

// The signals the emulator handles for the command; those it was started
// with ignored (a background job's SIGINT) are ignored in the command too,
// as in any program started from here.
constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};
sigset_t ignored_at_start;

// Runs in the command's process between fork and exec: async-signal-safe.
void ignore_as_at_start(gpointer) {
  for (const int sig : HANDLED_SIGNALS) {
    if (sigismember(&ignored_at_start, sig) == 1) signal(sig, SIG_IGN);
  }
}

// Runs the command with the testbed's preload libraries and serves its
// requests until it ends. Returns its exit code (128 + signal when killed),
// or EXIT_NOT_RUN when it cannot be started.
int run_command(char** argv, const std::string& shim, const std::string& events_path,
                bool fail_open) {
  gchar** env = g_get_environ();
  const char* old_preload = g_environ_getenv(env, "LD_PRELOAD");
  // Anything already preloaded (a sanitizer runtime) stays first.
  std::string preload = old_preload != nullptr && *old_preload != '\0'
                            ? std::string(old_preload) + ":"
                            : std::string();
  preload += shim + ":libumockdev-preload.so.0";
  env = g_environ_setenv(env, "LD_PRELOAD", preload.c_str(), TRUE);
  env = g_environ_setenv(env, "AFETUNE_VDEV_EVENTS", events_path.c_str(), TRUE);
  if (fail_open) {
    // Enumeration opens each node twice (descriptors, then the hub query);
    // every later open of it is the program's own.
    const std::string after = "2";
    env = g_environ_setenv(env, "AFETUNE_VDEV_REFUSE_OPENS_AFTER", after.c_str(), TRUE);
  }
  int code = EXIT_NOT_RUN;
  GPid pid;
  GError* err = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                              G_SPAWN_CHILD_INHERITS_STDIN);
  // The handlers are in place before the command exists, so a signal it
  // sends at once (a test pulling the cable as its first step) is never met
  // by the default action. Handlers, not SIG_IGN: exec gives the command the
  // default actions back. What arrives before the loop runs waits for it.
  sigemptyset(&ignored_at_start);
  for (const int sig : HANDLED_SIGNALS) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
      sigaddset(&ignored_at_start, sig);
    }
  }
  const guint sources[] = {
      g_unix_signal_add(SIGINT, on_interrupt, nullptr),
      g_unix_signal_add(SIGTERM, forward_signal, GINT_TO_POINTER(SIGTERM)),
      g_unix_signal_add(SIGHUP, forward_signal, GINT_TO_POINTER(SIGHUP)),
      g_unix_signal_add(SIGUSR1, on_plug_signal, GINT_TO_POINTER(0)),
      g_unix_signal_add(SIGUSR2, on_plug_signal, GINT_TO_POINTER(1)),
  };
  if (g_spawn_async(nullptr, argv, env, flags, ignore_as_at_start, nullptr, &pid, &err)) {
    state.loop = g_main_loop_new(nullptr, FALSE);
    state.child = pid;
    g_child_watch_add(pid, on_child_exit, nullptr);
    for (const auto& e : state.opts->plugs) {
      g_timeout_add(e.at_ms, on_plug_event, const_cast<vdev_cli::plug_event*>(&e));
    }
    g_main_loop_run(state.loop);
    g_main_loop_unref(state.loop);
    code = state.exit_code;
  } else {
    std::fprintf(stderr, "afetune-vdev: cannot run %s: %s\n", argv[0], err->message);
    g_clear_error(&err);
  }
  for (const guint id : sources) g_source_remove(id);
  g_strfreev(env);
  return code;
}

// --state: the devices plugged in at start take their ports' kept values
// (those --set does not name), before the command runs.
bool load_state(const vdev_cli::options& o) {
  std::vector<state_file::kept_value> kept;
  if (!state_file::load(o.state_path, kept)) return false;
  std::vector<std::string> named;
  for (const auto& [name, value] : o.initial) named.push_back(name);
  for (const auto& node : state.nodes) {
    g_mutex_lock(&node->lock);
    state_file::apply(kept, node->index + 1, named, node->model);
    g_mutex_unlock(&node->lock);
  }
  return true;
}

// --state at exit: each port's values as its latest device holds them.
bool save_state(const vdev_cli::options& o) {
  std::vector<const device_node*> latest(static_cast<size_t>(o.devices), nullptr);
  for (const auto& node : state.nodes) latest[static_cast<size_t>(node->index)] = node.get();
  std::vector<vdev::device_model> models;
  models.reserve(latest.size());
  std::vector<state_file::saved_device> saved;
  for (const device_node* node : latest) {
    if (node == nullptr) continue;
    g_mutex_lock(const_cast<GMutex*>(&node->lock));
    models.push_back(node->model);
    g_mutex_unlock(const_cast<GMutex*>(&node->lock));
    saved.push_back({node->index + 1, &models.back()});
  }
  return state_file::save(o.state_path, saved);
}

}  // namespace

int main(int argc, char** argv) {
  int command_index = 0;
  const vdev_cli::options o = vdev_cli::parse_options(argc, argv, command_index);
  state.start_us = g_get_monotonic_time();
  state.latency_ms = o.latency_ms;

  if (o.log_path != nullptr && !vdev_log::open(o.log_path)) {
    std::fprintf(stderr, "afetune-vdev: cannot write %s: %s\n", o.log_path, std::strerror(errno));
    return EXIT_VDEV_ERROR;
  }

  const std::string shim = find_shim();
  if (shim.empty()) {
    std::fprintf(stderr, "afetune-vdev: libafetune-vdev-shim.so not found\n");
    return EXIT_VDEV_ERROR;
  }

  // The testbeds are folders made and removed for every command; on tmpfs
  // that costs a tenth of what it costs on a disk's file system. TMPDIR, when
  // set, is the user's choice; the command gets the environment it had.
  const char* user_tmp = std::getenv("TMPDIR");
  const bool on_shm = user_tmp == nullptr && access("/dev/shm", W_OK | X_OK) == 0;
  if (on_shm) g_setenv("TMPDIR", "/dev/shm", TRUE);
  (void)g_get_tmp_dir();  // read once, and kept by GLib for the testbeds to come
  if (on_shm) g_unsetenv("TMPDIR");

  UMockdevTestbed* tb = umockdev_testbed_new();
  gchar* root_c = umockdev_testbed_get_root_dir(tb);
  state.root = root_c;
  g_free(root_c);
  state.testbed = tb;
  state.opts = &o;
  const std::string events_path = state.root + "/vdev-events";

  bool ok = true;
  if (!o.no_device) {
    for (int i = 0; ok && i < o.devices; ++i) ok = add_node(o, i, i + 2);
  }
  if (ok && o.state_path != nullptr) ok = load_state(o);
  int code =
      ok ? run_command(argv + command_index, shim, events_path, o.fail_open) : EXIT_VDEV_ERROR;
  if (ok && o.state_path != nullptr && !save_state(o) && code == 0) code = EXIT_VDEV_ERROR;

  for (const auto& node : state.nodes) stop_direct(*node);
  vdev_log::copy_lines(events_path);
  for (const auto& node : state.nodes) {
    g_mutex_lock(&node->lock);
    vdev_log::summary(node->label.c_str(), node->opens, node->closes, node->model);
    release_clients(*node);
    g_mutex_unlock(&node->lock);
  }
  vdev_log::close();
  for (const auto& node : state.nodes) g_object_unref(node->server);
  g_object_unref(tb);
  state.nodes.clear();
  return code;
}
