/*
 * Carries one catalogue entry to and from the device: a read derives a command byte from the
 * entry, fetches eight bytes and decodes them by the entry's type, while a write packs id, value
 * bits and type into twelve. Nothing is kept between calls, and a failed transfer's result goes
 * back to the caller unchanged.
 */
#include "ops/param_io.h"

#include <bit>
#include <limits>

#include "transport/byte_order.h"
#include "transport/control_host_support.h"

namespace ops {

using params::param_entry;
using params::param_value;
using transport::load_le32;
using transport::store_le32;

uint8_t read_command_byte(const param_entry& entry) {
  uint8_t cmd = static_cast<uint8_t>(entry.command_id) | transport::CMD_READ_BIT;
  if (entry.type == params::PARAM_INT) cmd |= CMD_INT_BIT;
  return cmd;
}

double exact_pow2(double e) {
  if (e >= 1024) return std::numeric_limits<double>::infinity();
  if (e < -1074) return 0.0;  // 2^-1075 and below round to 0, as pow's result does
  // The two checks above leave n between -1074 and 1023, so neither shift count below can go
  // negative. For example, n = 3 gives 1026 << 52, the bits of 8.0, and n = -1074 gives 1, the
  // smallest denormal.
  const int n = static_cast<int>(e);
  // Normal numbers carry the biased exponent; below 2^-1022 a single mantissa
  // bit stands for the power.
  const uint64_t bits =
      n >= -1022 ? static_cast<uint64_t>(n + 1023) << 52 : uint64_t{1} << (n + 1074);
  return std::bit_cast<double>(bits);
}

float decode_float_reply(int32_t mantissa, int32_t exponent) {
  const double e = static_cast<double>(static_cast<float>(exponent));
  const float scale = static_cast<float>(exact_pow2(e));
  // Mantissa 3 with exponent -1 gives 3 * 0.5 = 1.5.
  return static_cast<float>(mantissa) * scale;
}

param_value decode_read_reply(const param_entry& entry, const uint8_t* reply) {
  const uint32_t value = load_le32(reply);
  // An integer is complete in the first word; the second is ignored.
  if (entry.type == params::PARAM_INT) return {value};
  const auto exponent = static_cast<int32_t>(load_le32(reply + 4));
  return params::float_value(decode_float_reply(static_cast<int32_t>(value), exponent));
}

void encode_write_payload(const param_entry& entry, param_value value, uint8_t* payload) {
  store_le32(payload, static_cast<uint32_t>(entry.command_id));
  store_le32(payload + 4, value.bits);
  store_le32(payload + 8, static_cast<uint32_t>(entry.type));
}

uint8_t read_param(transport::connection& conn, const param_entry& entry, param_value& value_out) {
  uint8_t reply[READ_REPLY_SIZE] = {};
  const uint8_t r = transport::transport_read(conn, entry.resource_id, read_command_byte(entry),
                                              reply, sizeof reply);
  if (r != transport::XFER_OK) return r;
  value_out = decode_read_reply(entry, reply);
  return transport::XFER_OK;
}

uint8_t write_param(transport::connection& conn, const param_entry& entry, param_value value) {
  uint8_t payload[WRITE_PAYLOAD_SIZE];
  encode_write_payload(entry, value, payload);
  // The id travels in the payload's first word, so 0 goes where a read passes its command byte.
  return transport::transport_write(conn, entry.resource_id, 0, payload, sizeof payload);
}

}  // namespace ops
