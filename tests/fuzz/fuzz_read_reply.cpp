// Read replies: integers pass unchanged; a float is mantissa * 2^exponent
// rounded once, an infinity or NaN from exponent 128 on, zero from -150 down.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ops/param_io.h"

// Decodes the first eight bytes once as an integer and once as a float parameter, and aborts when
// either result differs from the one worked out here from the same mantissa and exponent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const auto f = params::make_param(19, "F", params::PARAM_FLOAT, 3, params::float_value(1),
                                    params::float_value(0), params::RW_READ_WRITE, "t");
  const auto i = params::make_param(19, "I", params::PARAM_INT, 3, params::int_value(1),
                                    params::int_value(0), params::RW_READ_WRITE, "t");
  int32_t mantissa;
  int32_t exponent;
  std::memcpy(&mantissa, data, 4);
  std::memcpy(&exponent, data + 4, 4);

  if (params::as_int(ops::decode_read_reply(i, data)) != mantissa) std::abort();

  const float v = params::as_float(ops::decode_read_reply(f, data));
  const float m = static_cast<float>(mantissa);
  if (exponent >= 128) {
    // A zero mantissa has no sign to give an infinity, so it must decode to NaN.
    if (mantissa == 0 ? !std::isnan(v) : v != (m > 0 ? INFINITY : -INFINITY)) std::abort();
  } else if (exponent <= -150) {
    // Zero even where the product would fit: mantissa 1048576 with exponent -150 is 2^-130, still
    // a subnormal float.
    if (v != 0.0f) std::abort();
  } else {
    const float want = std::ldexp(m, exponent);
    if (std::memcmp(&v, &want, sizeof v) != 0) std::abort();
  }
  return 0;
}
