#pragma once
// Wire format of one parameter value: the 8-byte read reply and the 12-byte
// write payload, all words little-endian.

#include <cstdint>

#include "params/catalogue.h"
#include "transport/control_host_support.h"

namespace ops {

inline constexpr uint8_t CMD_INT_BIT = 0x40;
inline constexpr int READ_REPLY_SIZE = 8;
inline constexpr int WRITE_PAYLOAD_SIZE = 12;

/// Command byte of a parameter read: the id's low 8 bits with the transport's
/// read bit, and the integer bit for integer parameters.
uint8_t read_command_byte(const params::param_entry& entry);

/// 2^e for a whole number e, bit for bit what pow(2.0, e) gives: exact from
/// 2^-1074 to 2^1023, 0 below, infinity above. Built from the bits of the
/// double, so afetune needs no maths library.
double exact_pow2(double e);

/// Value of a float reply: the exponent rounded to single precision and
/// widened, 2 to that power narrowed to single precision, times the mantissa
/// rounded to single precision, multiplied in single precision.
float decode_float_reply(int32_t mantissa, int32_t exponent);

/// Decodes an 8-byte read reply for the entry's type.
params::param_value decode_read_reply(const params::param_entry& entry, const uint8_t* reply);

/// Fills the 12-byte write payload {command_id, value bits, type}.
void encode_write_payload(const params::param_entry& entry, params::param_value value,
                          uint8_t* payload);

/// Reads the entry's current value; `value_out` is written only on XFER_OK.
uint8_t read_param(transport::connection& conn, const params::param_entry& entry,
                   params::param_value& value_out);

/// Writes `value` to the entry. Returns the transfer result.
uint8_t write_param(transport::connection& conn, const params::param_entry& entry,
                    params::param_value value);

}  // namespace ops
