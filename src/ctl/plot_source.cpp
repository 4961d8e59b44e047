/*
 * Turns a typed dump name into its row of PLOT_SOURCES, and a finished reading into a plot_chart
 * ready to draw. The chart gets its own copy of the title and legends but only points at the
 * coefficient values, so the table must outlive it.
 */
#include "ctl/plot_source.h"

#include <cstdio>
#include <cstring>

#include "ctl/messages.h"
#include "params/catalogue.h"

namespace ctl {

const plot_source* find_plot_source(const char* typed) {
  char upper[16];
  // The comparison below is exact, so the typed name is upper-cased first; one that cannot be
  // converted into the 16 bytes counts as unknown.
  if (!params::upper_case_name(typed, upper, sizeof upper)) return nullptr;
  for (const plot_source& s : PLOT_SOURCES) {
    if (std::strcmp(s.kind->name, upper) == 0) return &s;
  }
  return nullptr;
}

void describe_chart(const plot_reading& r, const connected_device& device,
                    const plot_coef_table& coefs, plot_chart& chart) {
  chart = {};
  std::snprintf(chart.title, sizeof chart.title, "%s, %s %s, firmware %d.%d.%d", r.source->title,
                device.type->name, text_of(device.where).text, ops::version_major_of(device.info),
                ops::version_minor_of(device.info), ops::version_patch_of(device.info));
  chart.index_label = r.source->index_label;
  chart.index_column = r.source->index_column;
  chart.value_label = "coefficient value";
  chart.num_series = r.num_mics;
  for (int i = 0; i < r.num_mics; ++i) {
    plot_series& s = chart.series[i];
    // Rows follow the order of r.mics, not microphone numbers: with mics {2}, series 0 takes
    // coefs[0] and is named mic2.
    s.values = coefs[i].data();
    s.count = r.kind->count;
    const uint32_t peak = peak_index(s.values, s.count);
    if (r.kind->takes_mic) {
      std::snprintf(s.column, sizeof s.column, "mic%d", r.mics[i]);
      // Where the filter peaks is the delay of the echo path.
      std::snprintf(s.legend, sizeof s.legend, "mic %d (peak at tap %u)", r.mics[i], peak);
    } else {
      std::snprintf(s.column, sizeof s.column, "%s", r.kind->name);
      std::snprintf(s.legend, sizeof s.legend, "%s (peak at %u)", r.kind->name, peak);
    }
  }
}

}  // namespace ctl
