#pragma once
// The one USB connection of the process and the framed vendor control
// transfers on endpoint zero. Nothing else in the program calls libusb.

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
/// Standard device-to-host request to the device, and GET_CONFIGURATION.
inline constexpr uint8_t REQTYPE_STANDARD_IN = 0x80;
inline constexpr uint8_t REQUEST_GET_CONFIGURATION = 8;

/// Interface argument of transport_open_at that claims nothing.
inline constexpr int NO_CLAIM = -1;

/// Where a device sits: bus number and device number, as lsusb shows them
/// ("Bus 001 Device 005").
struct device_location {
  int bus;
  int devnum;
};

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
///
/// Selecting the configuration: the kernel refuses SET_CONFIGURATION while any
/// interface of the device is held, and the sound driver holds the audio
/// interfaces from the moment the device is plugged in. When setting fails,
/// the device is asked for its active configuration; if that is already 1,
/// the connection goes on exactly as if setting it had succeeded.
uint8_t transport_open(int vendor_id, int product_id, int interface);

/// Lists every attached device with both ids, in bus order, then device
/// order. Fills at most `max` entries of `out` and returns how many devices
/// match (which may be more than `max`). Enumerates the buses on first use.
int transport_list(int vendor_id, int product_id, device_location* out, int max);

/// Enumerates the buses again, so that transport_list sees devices plugged in
/// or removed since. Does nothing while a device is open: the library frees
/// the records of removed devices, an open one's included.
void transport_rescan();

/// Opens the device at `where`, which must carry the build's vendor and
/// product id (DEVICE_VENDOR_ID, DEVICE_PRODUCT_ID), selects configuration 1 as
/// transport_open does, and claims `interface` unless it is NO_CLAIM (vendor
/// requests to the device need no claim, so a connection without one leaves
/// the interface to other programs). Never ends the process: failures print
/// the same messages as transport_open on stderr and return XFER_FAILED, with
/// the device closed.
uint8_t transport_open_at(device_location where, int interface);

/// Stream for the per-transfer messages (failed and over-long transfers):
/// stdout unless changed, so that they interleave with a command's output.
void transport_set_message_stream(FILE* stream);

/// Raw result of the last control transfer: bytes moved, or the library's
/// negative errno (-ENODEV once the device has gone away).
int transport_last_rc();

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
/// device is ready; otherwise reports, closes and ends the process with
/// EXIT_DEVICE_FAILURE.
void connect_device();

/// Exit code of every failure to find, open, configure, claim or identify the
/// device.
inline constexpr int EXIT_DEVICE_FAILURE = 1;

/// The one way afetune gives up: prints the printf-style message on stderr as
/// report_error does (stdout flushed first), closes the connection if one is
/// open, and ends the process with EXIT_DEVICE_FAILURE through the normal exit,
/// so buffered output is written.
[[noreturn, gnu::format(printf, 1, 2)]] void end_fatally(const char* format, ...);

}  // namespace transport
