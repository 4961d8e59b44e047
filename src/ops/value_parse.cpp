#include "ops/value_parse.h"

#include <climits>
#include <cstdlib>

namespace ops {

// strtol and strtof follow the same rules as the sscanf conversions (white
// space, sign, longest prefix) but report overflow by saturating, where the
// sscanf conversion would be undefined.
int32_t parse_int_value(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

float parse_float_value(const char* text) { return std::strtof(text, nullptr); }

range_position range_of(const params::param_entry& entry, params::param_value value) {
  if (entry.type == params::PARAM_INT) {
    const int32_t v = params::as_int(value);
    if (v > params::as_int(entry.max)) return ABOVE_MAX;
    if (v < params::as_int(entry.min)) return BELOW_MIN;
    return IN_RANGE;
  }
  const float v = params::as_float(value);
  // "Not below or equal", so that NaN is out of range too.
  if (!(v <= params::as_float(entry.max))) return ABOVE_MAX;
  if (v < params::as_float(entry.min)) return BELOW_MIN;
  return IN_RANGE;
}

}  // namespace ops
