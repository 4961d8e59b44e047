#pragma once
// The monitor's live screen on a terminal (ncurses): one row per value with
// its name, angles also as a bar and a compass dial, flags as lamps. The
// screen is redrawn in place after every sample.

#include "ops/param_sample.h"
#include "params/catalogue.h"

namespace ctl {

/// What one redraw shows.
struct monitor_view {
  const char* device;  ///< e.g. "SmartHome 001/002, firmware 1.2.3"
  double interval_s;
  const params::param_entry* const* entries;
  const ops::sampled_value* values;
  int count;
  long sample;             ///< number of the sample shown, from 1
  double seconds;          ///< its start, seconds since the first sample
  const char* last_error;  ///< the transport's latest message, "" for none
};

/// Takes over the terminal on stdout. Returns false (and leaves the terminal
/// alone) when it cannot be driven: an unknown TERM, or one that cannot move
/// the cursor.
bool screen_begin();

/// Redraws the whole view.
void screen_draw(const monitor_view& view);

/// Whether the user asked to stop ('q' or Esc); handles a resize on the way.
bool screen_stop_requested();

/// Gives the terminal back as it was. The one place that ends the screen:
/// every way out of the monitor passes here; nothing when not begun.
void screen_end();

}  // namespace ctl
