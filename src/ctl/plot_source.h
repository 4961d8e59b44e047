#pragma once
// What plot draws: the coefficient dumps a chart can show, their titles and
// labels, and the chart of series read from a device. plot and the console
// both describe their charts here.

#include <array>
#include <cstdint>

#include "ctl/connect.h"
#include "ctl/plot_render.h"
#include "ops/coef_dump.h"

namespace ctl {

inline constexpr int PLOT_MIC_COUNT = ops::MIC_INDEX_MAX + 1;

// The buffers hold the longest dump of the table.
constexpr uint32_t longest_dump() {
  uint32_t n = 0;
  for (const ops::coef_kind& k : ops::COEF_KINDS) n = k.count > n ? k.count : n;
  return n;
}
inline constexpr uint32_t PLOT_MAX_COEFS = longest_dump();
/// The coefficients of every series of one chart.
using plot_coef_table = std::array<std::array<int32_t, PLOT_MAX_COEFS>, PLOT_MIC_COUNT>;

/// What each dump is called on a chart, and its default output file.
struct plot_source {
  const ops::coef_kind* kind;  ///< its row of ops::COEF_KINDS
  const char* title;
  const char* index_label;
  const char* index_column;
  const char* default_file;
};

inline constexpr plot_source PLOT_SOURCES[] = {
    {&ops::coef_kind_named("AECFILTER"), "Echo canceller filter (AECFILTER)", "tap index", "tap",
     "aecfilter.svg"},
    {&ops::coef_kind_named("NLMODEL"), "Non-linear echo model (NLMODEL)", "coefficient index",
     "index", "nlmodel.svg"},
};

/// The source called `typed` in any case; nullptr if none.
const plot_source* find_plot_source(const char* typed);

/// The series of one chart: which microphones (one 0 for a dump without
/// microphone).
struct plot_reading {
  const plot_source* source;
  const ops::coef_kind* kind;
  int mics[PLOT_MIC_COUNT];
  int num_mics;
};

/// Fills `chart` from the coefficients read from `device`, a row per series
/// of `r`: its title names the device, and each series's legend says where
/// it peaks. The chart points into `coefs`.
void describe_chart(const plot_reading& r, const connected_device& device,
                    const plot_coef_table& coefs, plot_chart& chart);

}  // namespace ctl
