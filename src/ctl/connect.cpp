#include "ctl/connect.h"

#include <cerrno>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"

namespace ctl {

namespace {

// A configuration refused for the handle itself (read-only, or no file at
// all: EPERM, EACCES, EBADF), on a node this process may not open for
// writing, is a lack of permission and no fault of the device.
bool no_permission(const ops::connect_result& r, transport::device_location where) {
  if (r.stage != ops::CONNECT_CONFIG_FAILED) return false;
  if (r.config_rc != -EPERM && r.config_rc != -EACCES && r.config_rc != -EBADF) return false;
  return !transport::transport_node_writable(where);
}

}  // namespace

int ctl_connect(transport::device_location where, bool claim, connected_device& out,
                const char* prefix) {
  out = {where, 0, nullptr, {}};
  // stdout carries only data: a failed transfer is told on stderr, as
  // afetunectl's own message.
  out.conn.messages = stderr;
  out.conn.prefix = prefix;
  // Run from timers and scripts: no configuration request (and no kernel log
  // line) when configuration 1 is active, as it is from plug-in on.
  out.conn.ask_configuration_first = true;
  const int interface = claim ? transport::CONTROL_INTERFACE : transport::NO_CLAIM;
  const ops::connect_result r = ops::connect_and_identify(out.conn, &where, interface);
  const location_text loc = text_of(where);
  const char* at = loc.text;
  if (no_permission(r, where)) {
    message("%s: permission denied (install the package's udev rule, or run as root)", at);
    transport::transport_close(out.conn);
    return EXIT_NO_DEVICE;
  }
  ops::report_open_failure(r, prefix);
  switch (r.stage) {
    case ops::CONNECT_OK:
      out.info = r.info;
      out.type = r.type;
      return EXIT_OK;
    case ops::CONNECT_NOT_FOUND:
    case ops::CONNECT_OPEN_FAILED:
    case ops::CONNECT_CONFIG_FAILED:
    case ops::CONNECT_CLAIM_FAILED: message("%s: cannot connect to the device", at); break;
    case ops::CONNECT_VERSION_FAILED:
      message("%s: the control protocol version query failed", at);
      break;
    case ops::CONNECT_VERSION_MISMATCH:
      message("%s: the device speaks control protocol version 0x%X, not 0x%X", at,
              static_cast<unsigned>(r.version),
              static_cast<unsigned>(transport::CONTROL_VERSION_EXPECTED));
      break;
    case ops::CONNECT_INFO_FAILED: message("%s: reading the device information failed", at); break;
    case ops::CONNECT_INFO_UNSET: message("%s: the device did not report its type", at); break;
    case ops::CONNECT_UNKNOWN_TYPE:
      message("%s: unknown device type %02x", at,
              static_cast<unsigned>(ops::device_type_of(r.info)));
      break;
  }
  transport::transport_close(out.conn);
  return EXIT_NO_DEVICE;
}

void ctl_disconnect(connected_device& device) { transport::transport_close(device.conn); }

}  // namespace ctl
