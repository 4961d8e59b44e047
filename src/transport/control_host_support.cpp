#include "transport/control_host_support.h"

#include <usb.h>

#include <cstdio>
#include <cstdlib>
#include <sys/types.h>

namespace transport {

const int DEVICE_VENDOR_ID = AFETUNE_VENDOR_ID;
const int DEVICE_PRODUCT_ID = AFETUNE_PRODUCT_ID;

namespace {

// The library keeps one bus list for the whole process; it is read once.
bool buses_enumerated = false;

void enumerate_buses() {
  if (buses_enumerated) return;
  usb_init();
  usb_find_busses();
  usb_find_devices();
  buses_enumerated = true;
}

}  // namespace

void transport_rescan() {
  if (!buses_enumerated) usb_init();
  usb_find_busses();
  usb_find_devices();
  buses_enumerated = true;
}

namespace {

bool has_ids(const struct usb_device* dev, int vendor_id, int product_id) {
  return dev->descriptor.idVendor == static_cast<unsigned>(vendor_id) &&
         dev->descriptor.idProduct == static_cast<unsigned>(product_id);
}

// The library names a bus and a device by their usbfs file names, "001" and
// "005"; those are the numbers lsusb shows.
device_location location_of(const struct usb_device* dev) {
  return {static_cast<int>(std::strtol(dev->bus->dirname, nullptr, 10)),
          static_cast<int>(std::strtol(dev->filename, nullptr, 10))};
}

// First device with both ids, in bus order and then device order; with
// `where`, the one at that location.
struct usb_device* find_match(int vendor_id, int product_id, const device_location* where) {
  for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
    for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
      if (!has_ids(dev, vendor_id, product_id)) continue;
      if (where == nullptr) return dev;
      const device_location at = location_of(dev);
      if (at.bus == where->bus && at.devnum == where->devnum) return dev;
    }
  }
  return nullptr;
}

// Standard GET_CONFIGURATION: the device's active configuration value.
uint8_t get_configuration(connection& conn, uint8_t& configuration) {
  char reply = 0;
  conn.last_rc = usb_control_msg(conn.handle,
                                 /* bmRequestType */ REQTYPE_STANDARD_IN,
                                 /* bRequest      */ REQUEST_GET_CONFIGURATION,
                                 /* wValue        */ 0,
                                 /* wIndex        */ 0,
                                 /* data          */ &reply,
                                 /* wLength       */ 1,
                                 /* timeout       */ TRANSFER_TIMEOUT_MS);
  if (conn.last_rc != 1) return XFER_FAILED;
  configuration = static_cast<uint8_t>(reply);
  return XFER_OK;
}

// Configuration 1 is selected when setting it succeeds, or when the kernel
// refused (an interface is held, by the sound driver or another program) and
// the device says 1 is active already.
// `set_rc` is the result of setting it. Asked first, an active 1 is not
// selected again.
bool select_configuration(connection& conn, int& set_rc) {
  set_rc = 0;
  uint8_t active = 0;
  if (conn.ask_configuration_first && get_configuration(conn, active) == XFER_OK &&
      active == CONTROL_CONFIGURATION) {
    return true;
  }
  set_rc = usb_set_configuration(conn.handle, CONTROL_CONFIGURATION);
  if (set_rc >= 0) return true;
  return get_configuration(conn, active) == XFER_OK && active == CONTROL_CONFIGURATION;
}

// Shared tail of every vendor transfer: anything but the full length is a failure.
uint8_t transfer_result(connection& conn, int rc, size_t payload_len) {
  conn.last_rc = rc;
  if (rc >= 0 && static_cast<size_t>(rc) == payload_len) return XFER_OK;
  if (conn.messages == nullptr) return XFER_FAILED;
  if (rc >= 0 && *conn.prefix != '\0') {
    std::fprintf(conn.messages, "%slibusb_control_transfer moved %d of %zu bytes\n", conn.prefix,
                 rc, payload_len);
  } else {
    std::fprintf(conn.messages, "%slibusb_control_transfer returned %s\n", conn.prefix,
                 usb_strerror());
  }
  return XFER_FAILED;
}

uint8_t refuse_too_long(const connection& conn, size_t payload_len) {
  if (conn.messages == nullptr) return XFER_TOO_LONG;
  std::fprintf(conn.messages, "%scontrol transfer of %zd bytes requested\n", conn.prefix,
               static_cast<ssize_t>(payload_len));
  std::fprintf(conn.messages, "%smaximum control packet size is %d\n", conn.prefix,
               static_cast<int>(MAX_PAYLOAD));
  return XFER_TOO_LONG;
}

}  // namespace

open_result transport_open(connection& conn, const device_location* where, int interface) {
  enumerate_buses();
  struct usb_device* dev = find_match(DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID, where);
  if (dev == nullptr) return {OPEN_NOT_FOUND, 0, 0};
  conn.handle = usb_open(dev);
  if (conn.handle == nullptr) return {OPEN_FAILED, 0, 0};
  int set_rc = 0;
  if (!select_configuration(conn, set_rc)) {
    usb_close(conn.handle);
    conn.handle = nullptr;
    return {OPEN_CONFIG_FAILED, 0, set_rc};
  }
  conn.claimed_interface = NO_CLAIM;
  if (interface == NO_CLAIM) return {OPEN_OK, 0, 0};
  const int rc = usb_claim_interface(conn.handle, interface);
  if (rc < 0) return {OPEN_CLAIM_FAILED, rc, 0};
  conn.claimed_interface = interface;
  return {OPEN_OK, 0, 0};
}

int transport_list(int vendor_id, int product_id, device_location* out, int max) {
  enumerate_buses();
  int count = 0;
  for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
    for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
      if (!has_ids(dev, vendor_id, product_id)) continue;
      if (count < max) out[count] = location_of(dev);
      ++count;
    }
  }
  return count;
}

void transport_close(connection& conn) {
  if (conn.handle == nullptr) return;
  if (conn.claimed_interface != NO_CLAIM)
    usb_release_interface(conn.handle, conn.claimed_interface);
  usb_close(conn.handle);
  conn.handle = nullptr;
  conn.claimed_interface = NO_CLAIM;
}

uint8_t transport_query_version(connection& conn, uint8_t& version) {
  char reply = 0;
  int rc = usb_control_msg(conn.handle,
                           /* bmRequestType */ REQTYPE_VENDOR_IN,
                           /* bRequest      */ REQUEST_VENDOR_CONTROL,
                           /* wValue        */ read_wvalue(0),
                           /* wIndex        */ 0,
                           /* data          */ &reply,
                           /* wLength       */ 1,
                           /* timeout       */ TRANSFER_TIMEOUT_MS);
  uint8_t result = transfer_result(conn, rc, 1);
  if (result == XFER_OK) version = static_cast<uint8_t>(reply);
  return result;
}

uint8_t transport_read(connection& conn, uint8_t resource_id, uint8_t command_id, uint8_t* payload,
                       size_t payload_len) {
  if (!payload_fits(payload_len)) return refuse_too_long(conn, payload_len);
  int rc = usb_control_msg(conn.handle,
                           /* bmRequestType */ REQTYPE_VENDOR_IN,
                           /* bRequest      */ REQUEST_VENDOR_CONTROL,
                           /* wValue        */ read_wvalue(command_id),
                           /* wIndex        */ resource_id,
                           /* data          */ reinterpret_cast<char*>(payload),
                           /* wLength       */ static_cast<int>(payload_len),
                           /* timeout       */ TRANSFER_TIMEOUT_MS);
  return transfer_result(conn, rc, payload_len);
}

uint8_t transport_write(connection& conn, uint8_t resource_id, uint8_t command_id,
                        const uint8_t* payload, size_t payload_len) {
  if (!payload_fits(payload_len)) return refuse_too_long(conn, payload_len);
  // libusb-0.1 takes a non-const buffer for both directions; an OUT transfer
  // only reads it.
  int rc =
      usb_control_msg(conn.handle,
                      /* bmRequestType */ REQTYPE_VENDOR_OUT,
                      /* bRequest      */ REQUEST_VENDOR_CONTROL,
                      /* wValue        */ write_wvalue(command_id),
                      /* wIndex        */ resource_id,
                      /* data          */ const_cast<char*>(reinterpret_cast<const char*>(payload)),
                      /* wLength       */ static_cast<int>(payload_len),
                      /* timeout       */ TRANSFER_TIMEOUT_MS);
  return transfer_result(conn, rc, payload_len);
}

}  // namespace transport
