// The monitor screen's pictures: which parameter gets which, the compass dial
// and the angle bar.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "ctl/monitor_widgets.h"
#include "support/entries.h"

using namespace ctl;
using test_entries::entry;

namespace {

// Row and column of the needle's tip in a dial.
std::pair<int, int> tip_of(int degrees) {
  char grid[DIAL_ROWS][DIAL_COLS + 1];
  render_dial(degrees, grid);
  for (int r = 0; r < DIAL_ROWS; ++r) {
    const char* at = std::strchr(grid[r], '@');
    if (at != nullptr) return {r, static_cast<int>(at - grid[r])};
  }
  return {-1, -1};
}

}  // namespace

TEST(MonitorWidgets, PictureByParameter) {
  EXPECT_EQ(widget_for(entry("DOAANGLE")), WIDGET_ANGLE);
  EXPECT_EQ(widget_for(entry("VOICEACTIVITY")), WIDGET_LAMP);
  EXPECT_EQ(widget_for(entry("SPEECHDETECTED")), WIDGET_LAMP);
  EXPECT_EQ(widget_for(entry("AGCGAIN")), WIDGET_NUMBER);   // float
  EXPECT_EQ(widget_for(entry("HPFONOFF")), WIDGET_NUMBER);  // integer 0..3
}

TEST(MonitorWidgets, DialNeedlePointsAtTheAngle) {
  // 0 at the top, clockwise: 90 to the right, as on a compass.
  EXPECT_EQ(tip_of(0), std::make_pair(1, 15));
  EXPECT_EQ(tip_of(90), std::make_pair(6, 25));
  EXPECT_EQ(tip_of(180), std::make_pair(11, 15));
  EXPECT_EQ(tip_of(270), std::make_pair(6, 5));
  EXPECT_EQ(tip_of(360), tip_of(0));
  // Any int a device answers is drawn, at its angle modulo 360.
  EXPECT_EQ(tip_of(INT_MAX), tip_of(INT_MAX % 360));
  EXPECT_EQ(tip_of(INT_MAX - 89), tip_of((INT_MAX - 89) % 360));
  // Between the axes the tip lies in the right quadrant.
  const auto ne = tip_of(45);
  EXPECT_LT(ne.first, 6);
  EXPECT_GT(ne.second, 15);
  const auto sw = tip_of(225);
  EXPECT_GT(sw.first, 6);
  EXPECT_LT(sw.second, 15);

  char grid[DIAL_ROWS][DIAL_COLS + 1];
  render_dial(-1, grid);  // unknown value: the dial without a needle
  std::string all;
  for (auto& row : grid) {
    EXPECT_EQ(std::strlen(row), static_cast<size_t>(DIAL_COLS));
    all += row;
  }
  EXPECT_EQ(all.find_first_of("*@"), std::string::npos);
  for (const char* label : {"0", "90", "180", "270"}) EXPECT_NE(all.find(label), std::string::npos);
}

TEST(MonitorWidgets, AngleBarMarksThePosition) {
  char bar[41];
  render_angle_bar(0, bar, 40);
  EXPECT_EQ(std::strlen(bar), 40u);
  EXPECT_EQ(bar[0], '|');
  EXPECT_EQ(bar[39], '|');
  EXPECT_EQ(std::strchr(bar, '#') - bar, 1);
  render_angle_bar(359, bar, 40);
  EXPECT_EQ(std::strchr(bar, '#') - bar, 38);
  render_angle_bar(180, bar, 40);
  EXPECT_EQ(std::strchr(bar, '#') - bar, 1 + 19);
  render_angle_bar(-1, bar, 40);
  EXPECT_EQ(std::strchr(bar, '#'), nullptr);
}
