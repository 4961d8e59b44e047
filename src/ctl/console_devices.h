#pragma once
// The devices a tuning console serves, and every access to them. Each device
// has its own connection and its own lock: an operation holds the lock of
// its device, connecting (and identifying) first when the connection is not
// open, and marks the device disconnected when it has gone away. Writes to
// one device therefore go one at a time, while devices do not wait for each
// other.
//
// Nothing claims an interface: vendor requests need no claim, and afetune and
// afetunectl keep working beside the console.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ctl/connect.h"
#include "ctl/options.h"
#include "ops/param_sample.h"
#include "params/catalogue.h"

namespace ctl {

/// What the console knows of one device, as `list` identifies it.
struct console_device_view {
  int id;  ///< stable for the life of the console; a device that comes back keeps it
  transport::device_location where;
  uint32_t info;
  const params::device_type* type;
  bool connected;
};

/// Outcome of an operation on a device.
enum device_outcome {
  DEVICE_DONE,          ///< the operation ran; its transfer result is its own
  DEVICE_UNKNOWN,       ///< no device has that id
  DEVICE_DISCONNECTED,  ///< the device is away; nothing was sent
};

/// The readable values the live panel shows and the page updates on its own:
/// every read-only parameter, and the AGC gain that follows the talker.
bool is_live(const params::param_entry& e);

/// The latest live sample of a device.
struct live_sample {
  uint64_t generation = 0;  ///< 0 before the first sample
  bool connected = false;
  double seconds = 0;  ///< since the console started
  std::vector<std::pair<const params::param_entry*, ops::sampled_value>> values;
};

class console_devices {
 public:
  /// Connects to every attached device once to identify it. Every device is
  /// served; -s only picks the one a page opens on.
  explicit console_devices(const ctl_options& options);
  ~console_devices();
  console_devices(const console_devices&) = delete;
  console_devices& operator=(const console_devices&) = delete;

  /// EXIT_OK when there is a device to serve (and -s matches one), otherwise
  /// EXIT_NO_DEVICE after a message.
  int start_result() const { return start_result_; }
  int preselected() const { return preselected_; }

  std::vector<console_device_view> devices();

  /// Runs `f` on device `id` with its connection open and its lock held.
  /// `f` returns a transfer result; when it failed because the device went
  /// away, the device is marked disconnected.
  device_outcome with_device(int id, const std::function<uint8_t(connected_device&)>& f);

  /// Looks for devices that came back, at most once a second and only while
  /// one is away: a device at its old address, or one of its type at a new
  /// address, takes the place of the disconnected one.
  void look_for_returns();

  /// Live values: a page subscribes to a device, the sampler reads each live
  /// value of every subscribed device once per interval, and every page
  /// waits for the next sample.
  void subscribe(int id);
  void unsubscribe(int id);
  /// Samples every subscribed device once.
  void sample_subscribed(double seconds);
  /// Waits until device `id` has a sample newer than `after`, or `timeout_ms`
  /// has passed, or stop() was called. Returns the latest sample.
  live_sample wait_sample(int id, uint64_t after, int timeout_ms);
  /// Wakes every waiter for the end of the console.
  void stop();

 private:
  struct slot {
    std::mutex usb;  ///< the device's connection and view
    console_device_view view{};
    connected_device device{};
    bool open = false;
    int subscribers = 0;  ///< under live_
    live_sample latest;   ///< under live_
  };
  slot* find(int id);
  bool open_slot(slot& s);  // with s.usb held
  void mark_gone(slot& s);  // with s.usb held

  int start_result_ = 0;
  int preselected_ = -1;
  std::vector<std::unique_ptr<slot>> slots_;  ///< fixed after the constructor
  std::mutex scan_;                           ///< look_for_returns
  double last_look_ = -1;

  std::mutex live_;  ///< subscribers and samples
  std::condition_variable live_changed_;
  bool stopping_ = false;
};

}  // namespace ctl
