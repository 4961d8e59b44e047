#include "params/value_text.h"

namespace params {

namespace {

// printf formats of each style, by value type.
// Arrays rather than pointers: the table needs no relocation at start-up.
struct style_formats {
  char of_int[8];
  char of_float[8];
};

// clang-format off
constexpr style_formats STYLE_FORMATS[] = {
    /* VALUE_SHORT  */ {"%d",    "%g"},
    /* VALUE_LINE   */ {"%d\n",  "%g\n"},
    /* VALUE_COLUMN */ {"%-12d", "%-12g"},
    /* VALUE_EXACT  */ {"%d",    "%.9g"},
};
// clang-format on
static_assert(sizeof STYLE_FORMATS / sizeof STYLE_FORMATS[0] == VALUE_EXACT + 1);

}  // namespace

// The formats come from the table above, which holds one conversion each of
// the argument's type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

value_text format_value(const param_entry& entry, param_value value, value_style style) {
  value_text out;
  const style_formats& f = STYLE_FORMATS[style];
  if (entry.type == PARAM_INT) {
    std::snprintf(out.text, sizeof out.text, f.of_int, as_int(value));
  } else {
    std::snprintf(out.text, sizeof out.text, f.of_float, static_cast<double>(as_float(value)));
  }
  return out;
}

int print_value(const param_entry& entry, param_value value, value_style style) {
  const style_formats& f = STYLE_FORMATS[style];
  if (entry.type == PARAM_INT) return std::printf(f.of_int, as_int(value));
  return std::printf(f.of_float, static_cast<double>(as_float(value)));
}

#pragma GCC diagnostic pop

}  // namespace params
