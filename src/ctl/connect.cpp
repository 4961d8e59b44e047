#include "ctl/connect.h"

#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ops/device_ident.h"

namespace ctl {

namespace {

int refuse(transport::device_location where, const char* what) {
  message("%s: %s", text_of(where).text, what);
  transport::transport_close();
  return EXIT_NO_DEVICE;
}

}  // namespace

int ctl_connect(transport::device_location where, bool claim, connected_device& out) {
  using transport::XFER_OK;
  const int interface = claim ? transport::CONTROL_INTERFACE : transport::NO_CLAIM;
  if (transport::transport_open_at(where, interface) != XFER_OK) {
    if (transport::transport_permission_denied()) {
      return refuse(where, "permission denied (install the package's udev rule, or run as root)");
    }
    return refuse(where, "cannot connect to the device");
  }
  uint8_t version = 0;
  if (transport::transport_query_version(version) != XFER_OK) {
    return refuse(where, "the control protocol version query failed");
  }
  if (version != transport::CONTROL_VERSION_EXPECTED) {
    message("%s: the device speaks control protocol version 0x%X, not 0x%X", text_of(where).text,
            static_cast<unsigned>(version),
            static_cast<unsigned>(transport::CONTROL_VERSION_EXPECTED));
    transport::transport_close();
    return EXIT_NO_DEVICE;
  }
  uint32_t info = 0;
  if (ops::read_device_info(info) != XFER_OK) {
    return refuse(where, "reading the device information failed");
  }
  if (info == ops::DEVICE_INFO_UNSET) {
    return refuse(where, "the device did not report its type");
  }
  const params::device_type* type = params::find_device_type(ops::device_type_of(info));
  if (type == nullptr) {
    message("%s: unknown device type %02x", text_of(where).text,
            static_cast<unsigned>(ops::device_type_of(info)));
    transport::transport_close();
    return EXIT_NO_DEVICE;
  }
  out = {where, info, type};
  params::active_catalogue = type->catalogue;
  params::num_params = type->num_params;
  return EXIT_OK;
}

void ctl_disconnect() { transport::transport_close(); }

}  // namespace ctl
