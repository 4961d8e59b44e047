#include "ops/device_ident.h"

#include "transport/control_host_support.h"

namespace ops {

uint8_t read_device_info(uint32_t& info) {
  // Preset to the not-written word, little-endian like the reply.
  uint8_t buffer[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t r =
      transport::transport_read(DEVICE_INFO_RESOURCE, DEVICE_INFO_COMMAND, buffer, sizeof buffer);
  if (r != transport::XFER_OK) return r;
  info = static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
         static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24;
  return r;
}

}  // namespace ops
