/*
 * Keeps one slot per device that could be identified at start, and routes transfers, reconnection
 * and live sampling through these slots. An operation finds its slot by id, takes that slot's
 * `usb` lock and runs on the open connection; a device lost on the way is closed and marked away
 * until a rescan gives the slot a new connection. Samples are read under `usb` but published under
 * `live_`, and the two locks are never held together. Rescanning takes `scan_` first and then the
 * `usb` locks in id order, an order new code must keep to avoid deadlock.
 */
#include "ctl/console_devices.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/select.h"
#include "ops/param_sample.h"

namespace ctl {

namespace {

/// Live beside the read-only values: the gain the AGC is applying now.
constexpr const char* LIVE_READ_WRITE[] = {"AGCGAIN"};

/// Attached devices in bus order, then device order.
int attached_devices(transport::device_location (&found)[MAX_DEVICES]) {
  const int attached = transport::transport_list(transport::DEVICE_VENDOR_ID,
                                                 transport::DEVICE_PRODUCT_ID, found, MAX_DEVICES);
  // The count can exceed the array, since devices beyond its capacity are still counted; only the
  // stored ones may be sorted.
  const int n = std::min(attached, MAX_DEVICES);
  std::sort(found, found + n, [](transport::device_location a, transport::device_location b) {
    return a.bus != b.bus ? a.bus < b.bus : a.devnum < b.devnum;
  });
  return n;
}

bool same_place(transport::device_location a, transport::device_location b) {
  return a.bus == b.bus && a.devnum == b.devnum;
}

}  // namespace

bool is_live(const params::param_entry& e) {
  if (e.rw == params::RW_READ_ONLY) return true;
  for (const char* name : LIVE_READ_WRITE) {
    if (std::strcmp(name, e.name) == 0) return true;
  }
  return false;
}

console_devices::console_devices(const ctl_options& options) {
  transport::device_location found[MAX_DEVICES];
  const int n = attached_devices(found);
  for (int i = 0; i < n; ++i) {
    connected_device d{};
    // A device that cannot be identified gets no slot and uses up no id: if the second of three
    // fails, the others become 0 and 1.
    if (ctl_connect(found[i], false, d) != EXIT_OK) continue;
    auto s = std::make_unique<slot>();
    // The id is the slot's index in slots_, which find() relies on, so slots must not be removed
    // or reordered.
    s->view = {static_cast<int>(slots_.size()), d.where, d.info, d.type, true};
    s->device = d;
    s->open = true;
    // Without a selection the first device that connects is taken; otherwise the first connected
    // one that matches.
    if (preselected_ < 0 && (!options.selected || selector_matches(options.selector, d.where))) {
      preselected_ = s->view.id;
    }
    slots_.push_back(std::move(s));
  }
  if (slots_.empty()) {
    message("serve: no device to serve (USB id %04x:%04x)",
            static_cast<unsigned>(transport::DEVICE_VENDOR_ID) & 0xFFFF,
            static_cast<unsigned>(transport::DEVICE_PRODUCT_ID) & 0xFFFF);
    start_result_ = EXIT_NO_DEVICE;
  } else if (preselected_ < 0) {
    message("serve: no device matches -s %s", options.selector_text);
    start_result_ = EXIT_NO_DEVICE;
  }
}

console_devices::~console_devices() {
  for (auto& s : slots_) {
    std::lock_guard<std::mutex> lock(s->usb);
    if (s->open) ctl_disconnect(s->device);
    s->open = false;
  }
}

console_devices::slot* console_devices::find(int id) {
  // No lock is needed here, because slots_ does not change after construction and the pointer
  // stays valid as long as the object.
  if (id < 0 || id >= static_cast<int>(slots_.size())) return nullptr;
  return slots_[static_cast<size_t>(id)].get();
}

std::vector<console_device_view> console_devices::devices() {
  std::vector<console_device_view> out;
  for (auto& s : slots_) {
    std::lock_guard<std::mutex> lock(s->usb);
    out.push_back(s->view);
  }
  return out;
}

bool console_devices::open_slot(slot& s) {
  if (s.open) return true;
  // The connection is made in a local first, so the slot takes it over only after the type has
  // been compared.
  connected_device d{};
  if (ctl_connect(s.view.where, false, d) != EXIT_OK) {
    mark_gone(s);
    return false;
  }
  if (d.type != s.view.type) {
    // Another kind of device now sits at that address.
    ctl_disconnect(d);
    mark_gone(s);
    return false;
  }
  s.view.info = d.info;
  s.device = d;
  s.open = true;
  return true;
}

void console_devices::mark_gone(slot& s) {
  if (s.open) ctl_disconnect(s.device);
  s.open = false;
  // Tested before the flag is cleared, so each departure is reported once, however often the slot
  // is marked.
  if (s.view.connected) message("serve: %s has gone away", text_of(s.view.where).text);
  s.view.connected = false;
}

device_outcome console_devices::with_device(int id,
                                            const std::function<uint8_t(connected_device&)>& f) {
  slot* s = find(id);
  if (s == nullptr) return DEVICE_UNKNOWN;
  // The mutex is not recursive and stays held while `f` runs, so `f` must not call with_device,
  // devices or look_for_returns.
  std::lock_guard<std::mutex> lock(s->usb);
  if (!s->view.connected || !open_slot(*s)) return DEVICE_DISCONNECTED;
  const uint8_t r = f(s->device);
  // A failed transfer alone does not count as a departure: with any other error code the device
  // stays connected and the outcome is DEVICE_DONE. Callers need `f` to hand out its own result.
  if (r != transport::XFER_OK && s->device.conn.last_rc == -ENODEV) {
    mark_gone(*s);
    return DEVICE_DISCONNECTED;
  }
  return DEVICE_DONE;
}

void console_devices::look_for_returns() {
  std::lock_guard<std::mutex> scan(scan_);
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // A negative last_look_ means no scan has run yet. After a scan at 10.0 s, a call at 10.4 s
  // returns here and one at 11.0 s goes on.
  if (last_look_ >= 0 && now - last_look_ < 1.0) return;
  // Every device's lock, in id order: the bus list is rebuilt under them.
  std::vector<std::unique_lock<std::mutex>> locks;
  bool any_gone = false;
  for (auto& s : slots_) {
    locks.emplace_back(s->usb);
    any_gone = any_gone || !s->view.connected;
  }
  if (!any_gone) return;
  last_look_ = now;
  transport::transport_rescan();
  transport::device_location found[MAX_DEVICES];
  const int n = attached_devices(found);
  for (int i = 0; i < n; ++i) {
    bool known = false;
    for (auto& s : slots_) {
      // Only connected slots count, so a device back at the address of a lost one is still
      // examined.
      known = known || (s->view.connected && same_place(s->view.where, found[i]));
    }
    if (known) continue;
    connected_device d{};
    if (ctl_connect(found[i], false, d) != EXIT_OK) continue;
    // The device itself, back at its address, or one of its type at a new one.
    slot* back = nullptr;
    // The address match needs a pass of its own before the match by type. If slots 0 and 1 of one
    // type are away from 1:4 and 1:5, a device at 1:5 must return to slot 1, not to the first free
    // slot of its type.
    for (auto& s : slots_) {
      if (back == nullptr && !s->view.connected && same_place(s->view.where, d.where) &&
          s->view.type == d.type) {
        back = s.get();
      }
    }
    for (auto& s : slots_) {
      if (back == nullptr && !s->view.connected && s->view.type == d.type) back = s.get();
    }
    // A device that fits no absent slot is not added; its connection has to be closed here because
    // nothing else holds it.
    if (back == nullptr) {
      ctl_disconnect(d);
      continue;
    }
    // Keeping the id, and leaving the subscriber count alone, lets pages that follow this device
    // carry on. Setting it connected also stops the next device found from taking the same slot.
    back->view = {back->view.id, d.where, d.info, d.type, true};
    back->device = d;
    back->open = true;
    message("serve: %s is back", text_of(d.where).text);
  }
}

void console_devices::subscribe(int id) {
  std::lock_guard<std::mutex> lock(live_);
  if (slot* s = find(id)) ++s->subscribers;
}

void console_devices::unsubscribe(int id) {
  std::lock_guard<std::mutex> lock(live_);
  if (slot* s = find(id)) --s->subscribers;
}

void console_devices::sample_subscribed(double seconds) {
  for (auto& s : slots_) {
    {
      std::lock_guard<std::mutex> lock(live_);
      // The lock ends with this block, so slow transfers do not hold up subscribers or waiting
      // pages.
      if (s->subscribers <= 0) continue;
    }
    live_sample sample;
    sample.seconds = seconds;
    const device_outcome outcome = with_device(s->view.id, [&](connected_device& d) {
      std::vector<const params::param_entry*> entries;
      for (int i = 0; i < d.type->num_params; ++i) {
        if (is_live(d.type->catalogue[i])) entries.push_back(&d.type->catalogue[i]);
      }
      // Sized like `entries`, so that values[i] belongs to entries[i] when they are paired below.
      std::vector<ops::sampled_value> values(entries.size());
      ops::read_sample(d.conn, entries.data(), static_cast<int>(entries.size()), values.data());
      for (size_t i = 0; i < entries.size(); ++i) sample.values.emplace_back(entries[i], values[i]);
      // Individual read failures stay in the sample; only a vanished device is turned into a
      // failed transfer, which lets with_device check the error code and mark it away.
      return ops::sample_device_gone(values.data(), static_cast<int>(values.size()))
                 ? transport::XFER_FAILED
                 : transport::XFER_OK;
    });
    sample.connected = outcome == DEVICE_DONE;
    if (!sample.connected) sample.values.clear();
    std::lock_guard<std::mutex> lock(live_);
    // The number also rises for a disconnected sample, so waiting pages wake and learn of the
    // loss.
    sample.generation = s->latest.generation + 1;
    s->latest = std::move(sample);
  }
  live_changed_.notify_all();
}

live_sample console_devices::wait_sample(int id, uint64_t after, int timeout_ms) {
  std::unique_lock<std::mutex> lock(live_);
  slot* s = find(id);
  if (s == nullptr) return {};
  // The predicate guards against spurious wakeups and samples of other devices. With `after` 3 the
  // wait ends at generation 4; on a timeout the old sample is returned, recognisable by its
  // unchanged generation.
  live_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return stopping_ || s->latest.generation > after; });
  return s->latest;
}

void console_devices::stop() {
  {
    std::lock_guard<std::mutex> lock(live_);
    // Set under the lock so that a waiter between its test and its sleep cannot miss it. It is
    // never reset, so later waits return at once.
    stopping_ = true;
  }
  live_changed_.notify_all();
}

}  // namespace ctl
