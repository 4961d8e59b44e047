#include "transport/control_host_support.h"

#include <usb.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/types.h>

#include "transport/report.h"

namespace transport {

const int DEVICE_VENDOR_ID = AFETUNE_VENDOR_ID;
const int DEVICE_PRODUCT_ID = AFETUNE_PRODUCT_ID;

namespace {

usb_dev_handle* device_handle = nullptr;
/// Interface that transport_close releases; NO_CLAIM when none was asked for.
int claimed_interface = NO_CLAIM;
bool buses_enumerated = false;
FILE* message_stream = stdout;
int last_rc = 0;

void enumerate_buses() {
  usb_init();
  usb_find_busses();
  usb_find_devices();
  buses_enumerated = true;
}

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

void find_device(int vendor_id, int product_id) {
  struct usb_device* dev = find_match(vendor_id, product_id, nullptr);
  if (dev == nullptr) end_fatally("could not find device\n");
  device_handle = usb_open(dev);
  if (device_handle == nullptr) end_fatally("failed to open device\n");
}

// Standard GET_CONFIGURATION: the device's active configuration value.
uint8_t get_configuration(uint8_t& configuration) {
  char reply = 0;
  last_rc = usb_control_msg(device_handle,
                            /* bmRequestType */ REQTYPE_STANDARD_IN,
                            /* bRequest      */ REQUEST_GET_CONFIGURATION,
                            /* wValue        */ 0,
                            /* wIndex        */ 0,
                            /* data          */ &reply,
                            /* wLength       */ 1,
                            /* timeout       */ TRANSFER_TIMEOUT_MS);
  if (last_rc != 1) return XFER_FAILED;
  configuration = static_cast<uint8_t>(reply);
  return XFER_OK;
}

// Configuration 1 is selected when setting it succeeds, or when the kernel
// refused (an interface is held, by the sound driver or another program) and
// the device says 1 is active already.
bool select_configuration() {
  if (usb_set_configuration(device_handle, CONTROL_CONFIGURATION) >= 0) return true;
  uint8_t active = 0;
  return get_configuration(active) == XFER_OK && active == CONTROL_CONFIGURATION;
}

// Configures and claims the opened device. On a configuration failure the
// device is closed; after a claim failure it stays open for transport_close.
uint8_t configure_and_claim(int interface) {
  if (!select_configuration()) {
    report_error("Error setting config 1\n");
    usb_close(device_handle);
    device_handle = nullptr;
    return XFER_FAILED;
  }
  claimed_interface = interface;
  if (interface == NO_CLAIM) return XFER_OK;
  int rc = usb_claim_interface(device_handle, interface);
  if (rc < 0) {
    report_error("Error claiming interface %d %d\n", interface, rc);
    return XFER_FAILED;
  }
  return XFER_OK;
}

// Shared tail of every vendor transfer: anything but the full length is a failure.
uint8_t transfer_result(int rc, size_t payload_len) {
  last_rc = rc;
  if (rc >= 0 && static_cast<size_t>(rc) == payload_len) return XFER_OK;
  std::fprintf(message_stream, "libusb_control_transfer returned %s\n", usb_strerror());
  return XFER_FAILED;
}

uint8_t refuse_too_long(size_t payload_len) {
  std::fprintf(message_stream, "control transfer of %zd bytes requested\n",
               static_cast<ssize_t>(payload_len));
  std::fprintf(message_stream, "maximum control packet size is %d\n",
               static_cast<int>(MAX_PAYLOAD));
  return XFER_TOO_LONG;
}

}  // namespace

uint8_t transport_open(int vendor_id, int product_id, int interface) {
  enumerate_buses();
  find_device(vendor_id, product_id);
  return configure_and_claim(interface);
}

void transport_rescan() {
  if (device_handle != nullptr) return;
  if (!buses_enumerated) usb_init();
  usb_find_busses();
  usb_find_devices();
  buses_enumerated = true;
}

int transport_list(int vendor_id, int product_id, device_location* out, int max) {
  if (!buses_enumerated) enumerate_buses();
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

uint8_t transport_open_at(device_location where, int interface) {
  if (!buses_enumerated) enumerate_buses();
  struct usb_device* dev = find_match(DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID, &where);
  if (dev == nullptr) {
    report_error("could not find device\n");
    return XFER_FAILED;
  }
  device_handle = usb_open(dev);
  if (device_handle == nullptr) {
    report_error("failed to open device\n");
    return XFER_FAILED;
  }
  const uint8_t result = configure_and_claim(interface);
  if (result != XFER_OK && device_handle != nullptr) {
    // The claim failed: nothing to release, only the device to close.
    claimed_interface = NO_CLAIM;
    transport_close();
  }
  return result;
}

void transport_set_message_stream(FILE* stream) { message_stream = stream; }

int transport_last_rc() { return last_rc; }

void transport_close() {
  if (device_handle == nullptr) return;
  if (claimed_interface != NO_CLAIM) usb_release_interface(device_handle, claimed_interface);
  usb_close(device_handle);
  device_handle = nullptr;
  claimed_interface = NO_CLAIM;
}
uint8_t transport_query_version(uint8_t& version) {
  char reply = 0;
  int rc = usb_control_msg(device_handle,
                           /* bmRequestType */ REQTYPE_VENDOR_IN,
                           /* bRequest      */ 0,
                           /* wValue        */ read_wvalue(0),
                           /* wIndex        */ 0,
                           /* data          */ &reply,
                           /* wLength       */ 1,
                           /* timeout       */ TRANSFER_TIMEOUT_MS);
  uint8_t result = transfer_result(rc, 1);
  if (result == XFER_OK) version = static_cast<uint8_t>(reply);
  return result;
}

uint8_t transport_read(uint8_t resource_id, uint8_t command_id, uint8_t* payload,
                       size_t payload_len) {
  if (!payload_fits(payload_len)) return refuse_too_long(payload_len);
  int rc = usb_control_msg(device_handle,
                           /* bmRequestType */ REQTYPE_VENDOR_IN,
                           /* bRequest      */ 0,
                           /* wValue        */ read_wvalue(command_id),
                           /* wIndex        */ resource_id,
                           /* data          */ reinterpret_cast<char*>(payload),
                           /* wLength       */ static_cast<int>(payload_len),
                           /* timeout       */ TRANSFER_TIMEOUT_MS);
  return transfer_result(rc, payload_len);
}

uint8_t transport_write(uint8_t resource_id, uint8_t command_id, const uint8_t* payload,
                        size_t payload_len) {
  if (!payload_fits(payload_len)) return refuse_too_long(payload_len);
  // libusb-0.1 takes a non-const buffer for both directions; an OUT transfer
  // only reads it.
  int rc =
      usb_control_msg(device_handle,
                      /* bmRequestType */ REQTYPE_VENDOR_OUT,
                      /* bRequest      */ 0,
                      /* wValue        */ write_wvalue(command_id),
                      /* wIndex        */ resource_id,
                      /* data          */ const_cast<char*>(reinterpret_cast<const char*>(payload)),
                      /* wLength       */ static_cast<int>(payload_len),
                      /* timeout       */ TRANSFER_TIMEOUT_MS);
  return transfer_result(rc, payload_len);
}

void connect_device() {
  if (transport_open(DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID, CONTROL_INTERFACE) != XFER_OK) {
    end_fatally("Error: Control initialisation over USB failed\n");
  }
  uint8_t version = 0;
  if (transport_query_version(version) != XFER_OK) {
    end_fatally("Error: Control query version failed\n");
  }
  if (version != CONTROL_VERSION_EXPECTED) {
    end_fatally(
        "Error: Mismatch of the control version between host and device. "
        "Expected 0x%X, received 0x%X\n",
        static_cast<unsigned>(CONTROL_VERSION_EXPECTED), static_cast<unsigned>(version));
  }
}

void end_fatally(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport_error(format, args);
  va_end(args);
  transport_close();
  std::exit(EXIT_DEVICE_FAILURE);
}

}  // namespace transport
