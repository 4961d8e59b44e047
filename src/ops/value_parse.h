#pragma once
// Parsing of value texts typed on the command line, and the range rule that
// every value written to the device passes.

#include <cstdint>

#include "params/catalogue.h"

namespace ops {

/// Decimal integer with the rules of sscanf("%d"): leading white space is
/// skipped, the longest numeric prefix is converted, the rest is ignored, and
/// a text without a number gives 0. Values beyond the signed 32-bit range
/// saturate to INT32_MIN / INT32_MAX instead of wrapping.
int32_t parse_int_value(const char* text);

/// Float with the rules of sscanf("%f"); a text without a number gives +0.0.
float parse_float_value(const char* text);

/// Where a value lies against the entry's inclusive bounds, read by the
/// entry's type. A float NaN is never within bounds and counts as above.
enum range_position { IN_RANGE, ABOVE_MAX, BELOW_MIN };
range_position range_of(const params::param_entry& entry, params::param_value value);

}  // namespace ops
