#include "cli/device_info.h"

#include "transport/byte_order.h"
#include "transport/control_host_support.h"

namespace cli {

uint32_t query_device_info() {
  uint8_t buffer[4];
  transport::store_le32(buffer, DEVICE_INFO_UNSET);
  if (transport::transport_read(DEVICE_INFO_RESOURCE_ID, DEVICE_INFO_COMMAND_ID, buffer,
                                sizeof buffer) != transport::XFER_OK) {
    transport::end_fatally("Error: Control read command failed\n");
  }
  const uint32_t info = transport::load_le32(buffer);
  if (info == DEVICE_INFO_UNSET) {
    transport::end_fatally("Error: Device didn't write to payload\n");
  }
  return info;
}

}  // namespace cli
