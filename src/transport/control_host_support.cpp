#include "transport/control_host_support.h"

#include <usb.h>

#include <cstdio>
#include <cstdlib>
#include <sys/types.h>

namespace transport {

const int DEVICE_VENDOR_ID = AFETUNE_VENDOR_ID;
const int DEVICE_PRODUCT_ID = AFETUNE_PRODUCT_ID;

namespace {

usb_dev_handle* device_handle = nullptr;

[[noreturn]] void die(const char* message) {
  std::fflush(stdout);
  std::fputs(message, stderr);
  std::exit(1);
}

void find_device(int vendor_id, int product_id) {
  for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
    if (device_handle != nullptr) return;
    for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
      if (dev->descriptor.idVendor == static_cast<unsigned>(vendor_id) &&
          dev->descriptor.idProduct == static_cast<unsigned>(product_id)) {
        device_handle = usb_open(dev);
        if (device_handle == nullptr) die("failed to open device\n");
        break;
      }
    }
  }
  if (device_handle == nullptr) die("could not find device\n");
}

// Shared tail of every vendor transfer: anything but the full length is a failure.
uint8_t transfer_result(int rc, size_t payload_len) {
  if (rc >= 0 && static_cast<size_t>(rc) == payload_len) return XFER_OK;
  std::printf("libusb_control_transfer returned %s\n", usb_strerror());
  return XFER_FAILED;
}

uint8_t refuse_too_long(size_t payload_len) {
  std::printf("control transfer of %zd bytes requested\n", static_cast<ssize_t>(payload_len));
  std::printf("maximum control packet size is %d\n", static_cast<int>(MAX_PAYLOAD));
  return XFER_TOO_LONG;
}

[[noreturn]] void end_fatally() {
  transport_close();
  std::exit(1);
}

}  // namespace

uint8_t transport_open(int vendor_id, int product_id, int interface) {
  usb_init();
  usb_find_busses();
  usb_find_devices();
  find_device(vendor_id, product_id);

  if (usb_set_configuration(device_handle, CONTROL_CONFIGURATION) < 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error setting config 1\n");
    usb_close(device_handle);
    device_handle = nullptr;
    return XFER_FAILED;
  }
  int rc = usb_claim_interface(device_handle, interface);
  if (rc < 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error claiming interface %d %d\n", interface, rc);
    return XFER_FAILED;
  }
  return XFER_OK;
}

void transport_close() {
  if (device_handle == nullptr) return;
  usb_release_interface(device_handle, CONTROL_INTERFACE);
  usb_close(device_handle);
  device_handle = nullptr;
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
  int rc = usb_control_msg(device_handle,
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
    std::fflush(stdout);
    std::fprintf(stderr, "Error: Control initialisation over USB failed\n");
    end_fatally();
  }
  uint8_t version = 0;
  if (transport_query_version(version) != XFER_OK) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: Control query version failed\n");
    end_fatally();
  }
  if (version != CONTROL_VERSION_EXPECTED) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Error: Mismatch of the control version between host and device. "
                 "Expected 0x%X, received 0x%X\n",
                 static_cast<unsigned>(CONTROL_VERSION_EXPECTED), static_cast<unsigned>(version));
    end_fatally();
  }
}

}  // namespace transport
