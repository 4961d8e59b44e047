#include "ops/device_ident.h"

#include "ops/param_io.h"
#include "transport/control_host_support.h"

namespace ops {

uint8_t read_device_info(uint32_t& info) {
  uint8_t buffer[4];
  store_le32(buffer, DEVICE_INFO_NOT_WRITTEN);
  const uint8_t r =
      transport::transport_read(DEVICE_INFO_RESOURCE, DEVICE_INFO_COMMAND, buffer, sizeof buffer);
  if (r == transport::XFER_OK) info = load_le32(buffer);
  return r;
}

}  // namespace ops
