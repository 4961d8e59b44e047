// The shortest value text, apart from the printf styles: std::to_chars of a
// float lives in the C++ runtime library, which afetune and the monitor's
// screen do not load, so only the programs that call it link it.

#include <charconv>

#include "params/value_text.h"

namespace params {

value_text shortest_text(const param_entry& entry, param_value value) {
  value_text out{};
  char* const end = out.text + sizeof out.text - 1;
  const std::to_chars_result r = entry.type == PARAM_INT
                                     ? std::to_chars(out.text, end, as_int(value))
                                     : std::to_chars(out.text, end, as_float(value));
  *r.ptr = '\0';
  return out;
}

}  // namespace params
