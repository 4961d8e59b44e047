#pragma once
// The one USB connection of the process and the framed vendor control
// transfers on endpoint zero. Nothing else in the program calls libusb.

#include <cstddef>
#include <cstdint>

namespace transport {

/// Transfer results. Callers test them against XFER_OK and pass them on.
inline constexpr uint8_t XFER_OK = 0;
inline constexpr uint8_t XFER_TOO_LONG = 3;
inline constexpr uint8_t XFER_FAILED = 5;

inline constexpr int CONTROL_INTERFACE = 3;
inline constexpr int CONTROL_CONFIGURATION = 1;
inline constexpr uint8_t CONTROL_VERSION_EXPECTED = 0x10;
/// Largest payload of one transfer; 2048 itself is allowed.
inline constexpr size_t MAX_PAYLOAD = 2048;
inline constexpr int TRANSFER_TIMEOUT_MS = 100;

inline constexpr uint8_t CMD_READ_BIT = 0x80;

/// Request types of the vendor transfers: device recipient, vendor type.
inline constexpr uint8_t REQTYPE_VENDOR_IN = 0xC0;
inline constexpr uint8_t REQTYPE_VENDOR_OUT = 0x40;

/// wValue of a read: the command with the direction bit set.
constexpr uint16_t read_wvalue(uint8_t command_id) { return command_id | CMD_READ_BIT; }
/// wValue of a write: the command with the direction bit cleared.
constexpr uint16_t write_wvalue(uint8_t command_id) { return command_id & 0x7F; }
/// Whether a payload of this length may be transferred.
constexpr bool payload_fits(size_t payload_len) { return payload_len <= MAX_PAYLOAD; }

/// Vendor and product id searched for, fixed at build time.
extern const int DEVICE_VENDOR_ID;
extern const int DEVICE_PRODUCT_ID;

/// Locates the first device with both ids (bus order, then device order),
/// opens it, selects configuration 1 and claims `interface`. Ends the process
/// with exit code 1 when no device matches or the match cannot be opened.
uint8_t transport_open(int vendor_id, int product_id, int interface);

/// Releases the control interface and closes the device; nothing when closed.
void transport_close();

/// One-byte read of the device's control protocol version; `version` is
/// written only on XFER_OK.
uint8_t transport_query_version(uint8_t& version);

/// Vendor read of `payload_len` bytes from command `command_id` of resource
/// `resource_id`. On XFER_OK the buffer holds exactly that many bytes.
uint8_t transport_read(uint8_t resource_id, uint8_t command_id, uint8_t* payload,
                       size_t payload_len);

/// Vendor write of `payload_len` bytes to command `command_id` of resource
/// `resource_id`.
uint8_t transport_write(uint8_t resource_id, uint8_t command_id, const uint8_t* payload,
                        size_t payload_len);

/// Opens the device and checks its control version. Returns only when the
/// device is ready; otherwise reports, closes and ends the process with 1.
void connect_device();

}  // namespace transport
