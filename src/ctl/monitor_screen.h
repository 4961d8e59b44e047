#pragma once
// The monitor's live screen on a terminal (ncurses): one row per value with
// its name, angles also as a bar and a compass dial, flags as lamps. The
// screen is redrawn in place after every sample.
//
// Only this screen needs the terminal library, and loading it costs more than
// the whole of a restore. So the drawing (monitor_screen.cpp, which links
// ncurses) is built as a plugin of its own, libafetune-screen.so, in
// afetunectl's private library directory; afetunectl does not link it but
// loads it on the first screen_begin (monitor_screen_loader.cpp). The
// functions below are that loader's: the monitor calls them and does not know
// whether the plugin is there.

#include <cstddef>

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
/// the cursor, or the plugin cannot be loaded (said on stderr).
bool screen_begin();

/// Redraws the whole view.
void screen_draw(const monitor_view& view);

/// Whether the user asked to stop ('q' or Esc); handles a resize on the way.
bool screen_stop_requested();

/// Gives the terminal back as it was. The one place that ends the screen:
/// every way out of the monitor passes here; nothing when not begun.
void screen_end();

/// What the plugin exports, under the name in SCREEN_DRIVER_SYMBOL: the four
/// functions above as it implements them. `version` and `view_size` let the
/// loader refuse a plugin of another build, whose monitor_view may differ.
struct screen_driver {
  const char* version;
  size_t view_size;
  bool (*begin)();
  void (*draw)(const monitor_view& view);
  bool (*stop_requested)();
  void (*end)();
};
inline constexpr char SCREEN_DRIVER_SYMBOL[] = "afetune_screen_driver";

/// The plugin's file name, looked for beside the executable (the build tree)
/// and in the private library directory (an installed afetunectl).
inline constexpr char SCREEN_PLUGIN_FILE[] = "libafetune-screen.so";

}  // namespace ctl
