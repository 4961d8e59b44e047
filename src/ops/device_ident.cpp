#include "ops/device_ident.h"

#include "transport/byte_order.h"
#include "transport/control_host_support.h"

namespace ops {

uint8_t read_device_info(uint32_t& info) {
  uint8_t buffer[4];
  transport::store_le32(buffer, DEVICE_INFO_UNSET);
  const uint8_t r = transport::transport_read(DEVICE_INFO_RESOURCE_ID, DEVICE_INFO_COMMAND_ID,
                                              buffer, sizeof buffer);
  if (r == transport::XFER_OK) info = transport::load_le32(buffer);
  return r;
}

}  // namespace ops
