/*
 * Defines the libusb-0.1 functions over a scripted bus list held in memory. reset installs a
 * script, clears the record and builds the buses. The C functions, apart from usb_strerror, then
 * note their name in the record and answer from the script. All of this is file-level state, so
 * one script is in force at a time and each test has to call reset before it relies on the record.
 */
#include "fake_usb.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace fake_usb {
namespace {

script current;
record rec;
// These two own the nodes, while bus_list and the links inside the nodes are plain pointers into
// them.
std::vector<std::unique_ptr<usb_bus>> bus_store;
std::vector<std::unique_ptr<struct usb_device>> device_store;
usb_bus* bus_list = nullptr;
size_t next_rc = 0;
size_t next_reply = 0;
char error_text[128] = "No error";
// usb_dev_handle is opaque; the fake hands out the address of the device's
// own token, so that each open device has a handle of its own.
constexpr size_t MAX_DEVICES = 64;
// A handle is the address of one of these bytes and is never read through. Its offset in the array
// is the device's flat index.
char handle_tokens[MAX_DEVICES];

int device_of(usb_dev_handle* handle) {
  return static_cast<int>(reinterpret_cast<char*>(handle) - handle_tokens);
}

// The old nodes are freed first, so bus and device pointers kept from an earlier enumeration are
// invalid after this call.
void build_buses() {
  bus_store.clear();
  device_store.clear();
  bus_list = nullptr;
  usb_bus* prev_bus = nullptr;
  int bus_number = 0;
  for (const auto& devices : current.buses) {
    auto bus = std::make_unique<usb_bus>();
    // Zeroed memory leaves next null, which is what ends a list.
    std::memset(bus.get(), 0, sizeof(usb_bus));
    std::snprintf(bus->dirname, sizeof bus->dirname, "%03d", ++bus_number);
    struct usb_device* prev_dev = nullptr;
    int devnum = 1;  // the root hub is device 1
    for (const auto& [vid, pid] : devices) {
      auto dev = std::make_unique<struct usb_device>();
      std::memset(dev.get(), 0, sizeof(struct usb_device));
      std::snprintf(dev->filename, sizeof dev->filename, "%03d", ++devnum);
      dev->devnum = static_cast<uint8_t>(devnum);
      dev->descriptor.idVendor = vid;
      dev->descriptor.idProduct = pid;
      dev->bus = bus.get();
      if (prev_dev == nullptr) {
        bus->devices = dev.get();
      } else {
        prev_dev->next = dev.get();
      }
      prev_dev = dev.get();
      // The store runs across all buses, which defines the flat index: with two devices on the
      // first bus, the first device of the second bus has index 2.
      device_store.push_back(std::move(dev));
    }
    if (prev_bus == nullptr) {
      bus_list = bus.get();
    } else {
      prev_bus->next = bus.get();
    }
    prev_bus = bus.get();
    bus_store.push_back(std::move(bus));
  }
}

}  // namespace

void reset(const script& s) {
  current = s;
  rec = record{};
  next_rc = 0;
  next_reply = 0;
  std::strcpy(error_text, "No error");
  // Built now as well as on usb_find_busses, so that a program that
  // enumerated once already sees the new script's buses.
  build_buses();
}

const record& calls() { return rec; }

}  // namespace fake_usb

using namespace fake_usb;

extern "C" {

void usb_init(void) { rec.calls.push_back("usb_init"); }

int usb_find_busses(void) {
  rec.calls.push_back("usb_find_busses");
  build_buses();
  return 0;
}

int usb_find_devices(void) {
  rec.calls.push_back("usb_find_devices");
  return 0;
}

struct usb_bus* usb_get_busses(void) {
  rec.calls.push_back("usb_get_busses");
  return bus_list;
}

// The index is recorded even when the open is refused. A pointer that is not in the store gets -1,
// which equals the default of open_fails_at and so returns null.
usb_dev_handle* usb_open(struct usb_device* dev) {
  rec.calls.push_back("usb_open");
  int index = -1;
  for (size_t i = 0; i < device_store.size(); ++i) {
    if (device_store[i].get() == dev) index = static_cast<int>(i);
  }
  rec.opened_index = index;
  if (index == current.open_fails_at || index >= static_cast<int>(MAX_DEVICES)) return nullptr;
  return reinterpret_cast<usb_dev_handle*>(&handle_tokens[index]);
}

int usb_close(usb_dev_handle*) {
  rec.calls.push_back("usb_close");
  ++rec.closes;
  return 0;
}

int usb_set_configuration(usb_dev_handle*, int) {
  rec.calls.push_back("usb_set_configuration");
  return current.set_configuration_rc;
}

int usb_claim_interface(usb_dev_handle*, int) {
  rec.calls.push_back("usb_claim_interface");
  return current.claim_rc;
}

int usb_release_interface(usb_dev_handle*, int) {
  rec.calls.push_back("usb_release_interface");
  ++rec.releases;
  return 0;
}

int usb_control_msg(usb_dev_handle* handle, int requesttype, int request, int value, int index,
                    char* bytes, int size, int) {
  rec.calls.push_back("usb_control_msg");
  // Transfers in both directions use up one scripted result each, failed ones included.
  int rc = next_rc < current.control_rcs.size() ? current.control_rcs[next_rc] : size;
  ++next_rc;
  control_call call{requesttype, request, value, index, size, {}, device_of(handle)};
  const bool in = (requesttype & 0x80) != 0;
  if (rc < 0) {
    // The text stays after later successes, as the library's last error does, until reset restores
    // it.
    std::strcpy(error_text, "error sending control message: Broken pipe");
  } else if (in) {
    if (!current.replies.empty()) {
      // Only successful IN transfers advance this counter, separately from the results above. Two
      // replies are served in the order 0, 1, 0.
      const auto& reply = current.replies[next_reply++ % current.replies.size()];
      // Copies up to the shorter of the result and the reply. Bytes beyond a short reply keep what
      // the caller's buffer held.
      for (int i = 0; i < rc && i < static_cast<int>(reply.size()); ++i) {
        bytes[i] = static_cast<char>(reply[static_cast<size_t>(i)]);
      }
    }
    call.data.assign(bytes, bytes + rc);
  } else {
    // An OUT transfer records all bytes offered, even if the scripted result is shorter. A failed
    // one records no data.
    call.data.assign(bytes, bytes + size);
  }
  rec.controls.push_back(call);
  return rc;
}

char* usb_strerror(void) { return error_text; }

}  // extern "C"
