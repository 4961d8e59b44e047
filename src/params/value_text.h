#pragma once
// Values as text: the one place that turns a parameter's 32-bit cell into
// characters, in each style an output needs.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "params/catalogue.h"

namespace params {

/// How a value is written. Integers are decimal in every style.
enum value_style : uint8_t {
  VALUE_SHORT,   ///< "%g" floats: afetune's self-test, the monitor, the manual
  VALUE_LINE,    ///< the same, ending a line: afetune's result lines
  VALUE_COLUMN,  ///< the same, padded to a column of 12: afetune's parameter table
  VALUE_EXACT,   ///< "%.9g" floats, which read back to the same 32 bits: profiles
};

/// Room for the text of any value in any style, NUL included.
inline constexpr size_t VALUE_TEXT_SIZE = 32;

struct value_text {
  char text[VALUE_TEXT_SIZE];
};

/// The value of `entry` (read by its type) as text in `style`.
value_text format_value(const param_entry& entry, param_value value, value_style style);

/// Prints the text format_value gives on standard output, without a buffer
/// between; returns what printf returns.
int print_value(const param_entry& entry, param_value value, value_style style);

}  // namespace params
