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

/// The value of `entry` as the shortest decimal text that reads back (by
/// strtof) to the same 32 bits: "1e-09", "0.1", "31.622776". Integers are
/// decimal. For people and the console; afetune's outputs keep their styles.
value_text shortest_text(const param_entry& entry, param_value value);

/// Prints the text format_value gives on standard output, without a buffer
/// between; returns what printf returns.
int print_value(const param_entry& entry, param_value value, value_style style);

}  // namespace params
