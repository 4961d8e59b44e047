#include "ctl/monitor_widgets.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace ctl {

namespace {

struct widget_row {
  const char* name;
  widget_kind kind;
};

// Parameters shown with a picture of their own; integer flags need no row.
constexpr widget_row WIDGET_ROWS[] = {
    {"DOAANGLE", WIDGET_ANGLE},
};

// Sine and cosine of a whole number of degrees. The angle is folded into
// [-90, 90] first, so that the quarter marks come out exact and the dial is
// symmetric to the last character. Wider arithmetic: a device may answer
// any int, INT_MAX included, and the cosine adds a quarter turn to it.
double sin_degrees(long long degrees) {
  int d = static_cast<int>(((degrees % 360) + 360) % 360);
  if (d > 180) d -= 360;
  if (d > 90) d = 180 - d;
  if (d < -90) d = -180 - d;
  return std::sin(d * std::numbers::pi / 180.0);
}

double cos_degrees(long long degrees) { return sin_degrees(degrees + 90); }

constexpr int round_to_int(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

// The hub sits in the middle of the grid; the rim leaves a row above and
// below for the "0" and "180" labels.
constexpr int CENTER_ROW = DIAL_ROWS / 2;
constexpr int CENTER_COL = DIAL_COLS / 2;
constexpr int RIM_ROWS = CENTER_ROW - 1;  // radius in rows
constexpr int RIM_COLS = 10;              // radius in columns
// Room beside the rim for "270 " on the left and " 90" on the right.
static_assert(CENTER_COL - RIM_COLS - 5 >= 0 && CENTER_COL + RIM_COLS + 4 <= DIAL_COLS);

void put(char grid[DIAL_ROWS][DIAL_COLS + 1], int row, int col, char c) {
  if (row >= 0 && row < DIAL_ROWS && col >= 0 && col < DIAL_COLS) grid[row][col] = c;
}

void put_text(char grid[DIAL_ROWS][DIAL_COLS + 1], int row, int col, const char* text) {
  for (int i = 0; text[i] != '\0'; ++i) put(grid, row, col + i, text[i]);
}

// From the hub to the rim in steps small enough to leave no gap; '@' at the tip.
void draw_needle(char grid[DIAL_ROWS][DIAL_COLS + 1], int degrees) {
  const double s = sin_degrees(degrees);
  const double c = cos_degrees(degrees);
  constexpr int STEPS = 2 * RIM_COLS;
  for (int t = 1; t <= STEPS; ++t) {
    const double f = static_cast<double>(t) / STEPS;
    put(grid, CENTER_ROW - round_to_int(f * RIM_ROWS * c),
        CENTER_COL + round_to_int(f * RIM_COLS * s), t == STEPS ? '@' : '*');
  }
}

}  // namespace

widget_kind widget_for(const params::param_entry& entry) {
  for (const widget_row& row : WIDGET_ROWS) {
    if (std::strcmp(row.name, entry.name) == 0) return row.kind;
  }
  if (entry.type == params::PARAM_INT && params::as_int(entry.min) == 0 &&
      params::as_int(entry.max) == 1) {
    return WIDGET_LAMP;
  }
  return WIDGET_NUMBER;
}

void render_dial(int degrees, char grid[DIAL_ROWS][DIAL_COLS + 1]) {
  for (int r = 0; r < DIAL_ROWS; ++r) {
    std::memset(grid[r], ' ', DIAL_COLS);
    grid[r][DIAL_COLS] = '\0';
  }
  // The rim, then the four axis marks over it.
  for (int step = 0; step < 2; ++step) {
    for (int a = 0; a < 360; a += step == 0 ? 5 : 90) {
      put(grid, CENTER_ROW - round_to_int(RIM_ROWS * cos_degrees(a)),
          CENTER_COL + round_to_int(RIM_COLS * sin_degrees(a)), step == 0 ? '.' : '+');
    }
  }
  put_text(grid, CENTER_ROW - RIM_ROWS - 1, CENTER_COL, "0");
  put_text(grid, CENTER_ROW + RIM_ROWS + 1, CENTER_COL - 1, "180");
  put_text(grid, CENTER_ROW, CENTER_COL + RIM_COLS + 2, "90");
  put_text(grid, CENTER_ROW, CENTER_COL - RIM_COLS - 5, "270");
  if (degrees >= 0) draw_needle(grid, degrees);
  put(grid, CENTER_ROW, CENTER_COL, 'o');  // the hub, over the needle's root
}

void render_angle_bar(int degrees, char* out, size_t width) {
  if (width < 3) width = 3;
  const size_t inner = width - 2;
  out[0] = '|';
  for (size_t i = 0; i < inner; ++i) {
    // A tick at every quarter: 90, 180, 270.
    const size_t q1 = inner / 4, q2 = inner / 2, q3 = inner * 3 / 4;
    out[1 + i] = (i == q1 || i == q2 || i == q3) ? '+' : '-';
  }
  out[width - 1] = '|';
  out[width] = '\0';
  if (degrees < 0) return;
  const size_t pos = static_cast<size_t>(degrees % 360) * inner / 360;
  out[1 + pos] = '#';
}

}  // namespace ctl
