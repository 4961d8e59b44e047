#pragma once
// Parsing of value texts typed on the command line.

#include <cstdint>

namespace ops {

/// Decimal integer with the rules of sscanf("%d"): leading white space is
/// skipped, the longest numeric prefix is converted, the rest is ignored, and
/// a text without a number gives 0. Values beyond the signed 32-bit range
/// saturate to INT32_MIN / INT32_MAX instead of wrapping.
int32_t parse_int_value(const char* text);

/// Float with the rules of sscanf("%f"); a text without a number gives +0.0.
float parse_float_value(const char* text);

}  // namespace ops
