#include "cli/connect.h"

#include <cstdarg>
#include <cstdlib>

#include "transport/report.h"

namespace cli {

namespace {

// The one way afetune gives up: the message on stderr (stdout flushed first),
// the connection closed, and the normal exit, so buffered output is written.
[[noreturn, gnu::format(printf, 2, 3)]] void end_fatally(transport::connection& conn,
                                                         const char* format, ...) {
  va_list args;
  va_start(args, format);
  transport::vreport_error(format, args);
  va_end(args);
  transport::transport_close(conn);
  std::exit(EXIT_DEVICE_FAILURE);
}

}  // namespace

ops::connect_result connect_or_exit(transport::connection& conn,
                                    const transport::device_location* where) {
  const ops::connect_result r =
      ops::connect_and_identify(conn, where, transport::CONTROL_INTERFACE);
  ops::report_open_failure(r);
  switch (r.stage) {
    case ops::CONNECT_OK: return r;
    case ops::CONNECT_NOT_FOUND:
    case ops::CONNECT_OPEN_FAILED: std::exit(EXIT_DEVICE_FAILURE);
    case ops::CONNECT_CLAIM_FAILED:
      // afetune has always released the interface it asked for before closing,
      // claimed or not; the device sees the same requests as ever.
      conn.claimed_interface = transport::CONTROL_INTERFACE;
      [[fallthrough]];
    case ops::CONNECT_CONFIG_FAILED:
      end_fatally(conn, "Error: Control initialisation over USB failed\n");
    case ops::CONNECT_VERSION_FAILED: end_fatally(conn, "Error: Control query version failed\n");
    case ops::CONNECT_VERSION_MISMATCH:
      end_fatally(conn,
                  "Error: Mismatch of the control version between host and device. "
                  "Expected 0x%X, received 0x%X\n",
                  static_cast<unsigned>(transport::CONTROL_VERSION_EXPECTED),
                  static_cast<unsigned>(r.version));
    case ops::CONNECT_INFO_FAILED: end_fatally(conn, "Error: Control read command failed\n");
    case ops::CONNECT_INFO_UNSET: end_fatally(conn, "Error: Device didn't write to payload\n");
    case ops::CONNECT_UNKNOWN_TYPE:
      end_fatally(conn, "Error: received invalid device type %02x\n",
                  static_cast<unsigned>(ops::device_type_of(r.info)));
  }
  std::exit(EXIT_DEVICE_FAILURE);
}

}  // namespace cli
