/*
 * Fetches the device information word and passes it on only when the read succeeded and really
 * filled it in.
 */
#include "cli/device_info.h"

#include "transport/control_host_support.h"

namespace cli {

uint32_t query_device_info() {
  // Starting from the unset value exposes a read that succeeds but writes nothing.
  uint32_t info = ops::DEVICE_INFO_UNSET;
  if (ops::read_device_info(info) != transport::XFER_OK) {
    transport::end_fatally("Error: Control read command failed\n");
  }
  if (info == ops::DEVICE_INFO_UNSET) {
    transport::end_fatally("Error: Device didn't write to payload\n");
  }
  return info;
}

}  // namespace cli
