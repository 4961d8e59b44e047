#include "ctl/json_out.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "ctl/messages.h"

namespace ctl {

json json_value(const params::param_entry& entry, params::param_value value) {
  if (entry.type == params::PARAM_INT) return params::as_int(value);
  const double widened = params::as_float(value);
  if (!std::isfinite(widened)) return nullptr;
  return widened;
}

json json_device(transport::device_location where) { return text_of(where).text; }

std::string json_line(const json& value) {
  // Bytes that are not UTF-8 cannot come from the device or the catalogue
  // (a file name in a message can hold them); should one turn up, it is
  // replaced rather than ending the program.
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool print_json_line(const json& value) {
  const std::string line = json_line(value);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // A failure is noted for the end of the program, which reports it once.
  flush_standard_output();
  return std::ferror(stdout) == 0;
}

}  // namespace ctl
