/*
 * Formats samples as text lines, a failed read becoming "NA" so that its name still appears, as in
 * "1.500 DOAANGLE=NA".
 */
#include "ctl/monitor_lines.h"

#include "transport/control_host_support.h"

namespace ctl {

params::value_text format_sample_value(const params::param_entry& entry,
                                       const ops::sampled_value& value) {
  if (value.result != transport::XFER_OK) return {"NA"};
  return params::format_value(entry, value.value, params::VALUE_SHORT);
}

bool write_sample_line(FILE* out, double seconds, const params::param_entry* const* entries,
                       const ops::sampled_value* values, int count) {
  std::fprintf(out, "%.3f", seconds);
  for (int i = 0; i < count; ++i) {
    std::fprintf(out, " %s=%s", entries[i]->name, format_sample_value(*entries[i], values[i]).text);
  }
  std::fputc('\n', out);
  // The fprintf results above are not checked; ferror catches a failure there even when this flush
  // succeeds.
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace ctl
