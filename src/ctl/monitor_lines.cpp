#include "ctl/monitor_lines.h"

#include "transport/control_host_support.h"

namespace ctl {

void format_sample_value(const params::param_entry& entry, const ops::sampled_value& value,
                         char* out, size_t out_size) {
  if (value.result != transport::XFER_OK) {
    std::snprintf(out, out_size, "NA");
  } else if (entry.type == params::PARAM_INT) {
    std::snprintf(out, out_size, "%d", params::as_int(value.value));
  } else {
    std::snprintf(out, out_size, "%g", static_cast<double>(params::as_float(value.value)));
  }
}

bool write_sample_line(FILE* out, double seconds, const params::param_entry* const* entries,
                       const ops::sampled_value* values, int count) {
  std::fprintf(out, "%.3f", seconds);
  for (int i = 0; i < count; ++i) {
    char text[32];
    format_sample_value(*entries[i], values[i], text, sizeof text);
    std::fprintf(out, " %s=%s", entries[i]->name, text);
  }
  std::fputc('\n', out);
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace ctl
