#pragma once
// USB connections to the device and the framed vendor control transfers on
// endpoint zero. Nothing else in the program calls libusb.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The library's device handle (usb.h), opaque to everything above the transport.
struct usb_dev_handle;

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
/// bRequest of every vendor transfer: the device tells them apart by wValue
/// (command) and wIndex (resource) alone.
inline constexpr uint8_t REQUEST_VENDOR_CONTROL = 0;
/// Standard device-to-host request to the device, and GET_CONFIGURATION.
inline constexpr uint8_t REQTYPE_STANDARD_IN = 0x80;
inline constexpr uint8_t REQUEST_GET_CONFIGURATION = 8;

/// Interface argument of transport_open that claims nothing.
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

/// One open device. A process may hold several at once; every transfer names
/// the connection it goes over. A default-constructed connection is closed.
struct connection {
  usb_dev_handle* handle = nullptr;
  /// Released by transport_close; NO_CLAIM when nothing is.
  int claimed_interface = NO_CLAIM;
  /// Where the per-transfer messages (failed and over-long transfers) go:
  /// stdout unless changed, so that they interleave with a command's output;
  /// null says nothing (the library, which never prints).
  FILE* messages = stdout;
  /// Put before each of those messages ("afetunectl: "). Empty, the default,
  /// keeps afetune's messages as they are; with a prefix, a transfer that
  /// moved fewer bytes than asked says how many of how many, instead of the
  /// library's text, which is stale for it.
  const char* prefix = "";
  /// Ask the device for its active configuration before selecting one, and
  /// select configuration 1 only when another is active. The kernel logs a
  /// line each time a process selects a configuration while a driver holds
  /// one of the device's interfaces; a program run every minute must not
  /// flood the log with it. Off by default: afetune's requests stay as
  /// they are.
  bool ask_configuration_first = false;
  /// Raw result of the last control transfer: bytes moved, or the library's
  /// negative errno (-ENODEV once the device has gone away).
  int last_rc = 0;
};

/// How far transport_open got.
enum open_status : uint8_t {
  OPEN_OK,
  OPEN_NOT_FOUND,      ///< no device with the build's ids (there)
  OPEN_FAILED,         ///< the library could not open the match
  OPEN_CONFIG_FAILED,  ///< configuration 1 could not be selected; the device is closed
  OPEN_CLAIM_FAILED,   ///< the interface could not be claimed; the device stays open
};

struct open_result {
  open_status status;
  int claim_rc;   ///< the library's result of the failed claim (OPEN_CLAIM_FAILED)
  int config_rc;  ///< the library's result of the failed selection (OPEN_CONFIG_FAILED)
};

/// Opens a device with the build's vendor and product id (DEVICE_VENDOR_ID,
/// DEVICE_PRODUCT_ID): the one at `*where`, or with `where` null the first
/// match in bus order, then device order. Selects configuration 1 and claims
/// `interface` unless it is NO_CLAIM (vendor requests to the device need no
/// claim, so a connection without one leaves the interface to other
/// programs). Enumerates the buses on first use. Prints nothing; `conn` is
/// open on OPEN_OK and OPEN_CLAIM_FAILED (with nothing claimed) only.
///
/// Selecting the configuration: the kernel refuses SET_CONFIGURATION while any
/// interface of the device is held, and the sound driver holds the audio
/// interfaces from the moment the device is plugged in. When setting fails,
/// the device is asked for its active configuration; if that is already 1,
/// the connection goes on exactly as if setting it had succeeded. With
/// `conn.ask_configuration_first` the device is asked first, and nothing is
/// selected when 1 is active already.
open_result transport_open(connection& conn, const device_location* where, int interface);

/// Lists every attached device with both ids, in bus order, then device
/// order. Fills at most `max` entries of `out` and returns how many devices
/// match (which may be more than `max`). Enumerates the buses on first use.
int transport_list(int vendor_id, int product_id, device_location* out, int max);

/// Enumerates the buses again, so that transport_list sees devices plugged in
/// or removed since. The library frees its records of removed devices: close
/// the connection to a device that has gone away first.
void transport_rescan();

/// Whether this process may open the device node at `where` for writing.
/// False only when the node refuses it (EACCES, EPERM): libusb-0.1 then
/// keeps a read-only handle, or none, on which selecting the configuration
/// fails as if the device had refused it.
bool transport_node_writable(device_location where);

/// Releases the claimed interface and closes the device; nothing when closed.
void transport_close(connection& conn);

/// One-byte read of the device's control protocol version; `version` is
/// written only on XFER_OK.
uint8_t transport_query_version(connection& conn, uint8_t& version);

/// Vendor read of `payload_len` bytes from command `command_id` of resource
/// `resource_id`. On XFER_OK the buffer holds exactly that many bytes.
uint8_t transport_read(connection& conn, uint8_t resource_id, uint8_t command_id, uint8_t* payload,
                       size_t payload_len);

/// Vendor write of `payload_len` bytes to command `command_id` of resource
/// `resource_id`.
uint8_t transport_write(connection& conn, uint8_t resource_id, uint8_t command_id,
                        const uint8_t* payload, size_t payload_len);

}  // namespace transport
