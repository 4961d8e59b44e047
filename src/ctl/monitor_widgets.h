#pragma once
// Pictures of monitored values, drawn as plain character grids so the screen
// code only places them: a compass dial and a bar for an angle, a lamp for an
// on/off flag.

#include <cstddef>

#include "params/catalogue.h"

namespace ctl {

enum widget_kind {
  WIDGET_NUMBER,  ///< the value alone
  WIDGET_ANGLE,   ///< degrees 0..359: a bar on its row and the compass dial
  WIDGET_LAMP,    ///< 0 or 1: a lamp that lights for 1
};

/// How a parameter is shown: a direction as an angle, an integer flag
/// (range 0..1) as a lamp, anything else as a number.
widget_kind widget_for(const params::param_entry& entry);

/// Compass dial: 0 at the top, clockwise, 90 to the right. Characters are
/// about twice as tall as wide, so the circle is twice as wide as tall.
inline constexpr int DIAL_ROWS = 13;  ///< label "0", eleven rows of circle, label "180"
inline constexpr int DIAL_COLS = 31;  ///< "270 ", the circle, " 90"

/// Draws the dial with its needle at `degrees` (taken modulo 360) into
/// `grid`, DIAL_ROWS lines of DIAL_COLS characters, each NUL-terminated.
/// A negative `degrees` draws the dial without a needle (value unknown).
void render_dial(int degrees, char grid[DIAL_ROWS][DIAL_COLS + 1]);

/// Draws "|----+----+...|" of `width` characters (at least 3) with '#'
/// where `degrees` (0..359) falls; no mark when negative.
void render_angle_bar(int degrees, char* out, size_t width);

}  // namespace ctl
