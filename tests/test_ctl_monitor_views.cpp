// The monitor's schedule, interval option, sample lines and pictures.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ctl/monitor_clock.h"
#include "ctl/monitor_lines.h"
#include "ctl/monitor_widgets.h"
#include "params/catalogue.h"
#include "transport/control_host_support.h"

using namespace ctl;

namespace {

// Looks a name up in the SmartHome catalogue. An unknown name fails the test but falls back to
// slot 0, so the reference returned is still valid; a fatal ASSERT cannot be used in a function
// that returns a value.
const params::param_entry& entry(const char* name) {
  const int slot =
      params::find_param(*params::find_device_type(params::DEVICE_TYPE_SMARTHOME), name);
  EXPECT_GE(slot, 0) << name;
  return params::params_smarthome[slot < 0 ? 0 : slot];
}

ops::sampled_value ok_int(int32_t v) { return {params::int_value(v), transport::XFER_OK, 8}; }
ops::sampled_value ok_float(float v) { return {params::float_value(v), transport::XFER_OK, 8}; }
// The value is zero, so a formatter that ignored the failed status would print 0 where "NA" is
// expected.
ops::sampled_value failed(int rc) { return {params::param_value{0}, transport::XFER_FAILED, rc}; }

// Row and column of the needle's tip in a dial.
std::pair<int, int> tip_of(int degrees) {
  // Each row has one character more than the dial is wide, for the NUL that strchr relies on. If
  // no row holds a tip the result is {-1, -1}.
  char grid[DIAL_ROWS][DIAL_COLS + 1];
  render_dial(degrees, grid);
  for (int r = 0; r < DIAL_ROWS; ++r) {
    const char* at = std::strchr(grid[r], '@');
    if (at != nullptr) return {r, static_cast<int>(at - grid[r])};
  }
  return {-1, -1};
}

}  // namespace

TEST(MonitorClock, NextSlotKeepsTheGridAndDropsMissedSlots) {
  constexpr int64_t I = 100'000'000;  // 0.1 s
  struct row {
    int64_t slot;
    int64_t elapsed;
    int64_t next;
  };
  const row rows[] = {
      {0, 3'000'000, 1},      // quick sample: the next slot
      {0, I - 1, 1},          // still within its interval
      {0, I, 1},              // slot 1 begins right now
      {0, I + 5'000'000, 1},  // overran into slot 1 only: start at once
      {0, 3 * I + 1, 3},      // overran three slots: skip to the latest begun
      {7, 7 * I + 10, 8},
      {7, 20 * I, 20},
  };
  for (const row& r : rows) {
    EXPECT_EQ(next_slot(r.slot, I, r.elapsed), r.next) << r.slot << " " << r.elapsed;
  }
  // Checked at compile time, so both conversions must stay constexpr. The value has whole seconds
  // and a remainder, and losing either would break the build.
  static_assert(to_ns(from_ns(12'345'678'901)) == 12'345'678'901);
}

// Both ends of the range, 0.001 and 86400 seconds, are accepted. The whole text must be a number,
// so a unit or a leading space is refused, as are nan, inf and 1e999, which is too large for a
// double.
TEST(MonitorClock, IntervalOption) {
  struct row {
    const char* text;
    bool ok;
    int64_t ns;
  };
  const row rows[] = {
      {"0.1", true, 100'000'000},
      {"2", true, 2'000'000'000},
      {"1e-2", true, 10'000'000},
      {"0.001", true, 1'000'000},
      {"86400", true, 86'400 * NS_PER_SECOND},
      {"0.0009", false, 0},
      {"0", false, 0},
      {"-1", false, 0},
      {"86401", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"0.1s", false, 0},
      {"", false, 0},
      {" 1", false, 0},
      {"1e999", false, 0},
  };
  for (const row& r : rows) {
    int64_t ns = -1;
    EXPECT_EQ(parse_interval(r.text, ns), r.ok) << '"' << r.text << '"';
    if (r.ok) {
      EXPECT_EQ(ns, r.ns) << r.text;
    }
  }
}

// A value outside the parameter's range is printed as it is: DOAANGLE ends at 0, yet -1 appears as
// "-1". Floats take the short form, so 0.1f gives "0.1" and not the digits of its nearest binary
// value.
TEST(MonitorLines, ValuesAsAfetunePrintsThemAndNAForAFailedRead) {
  struct row {
    const char* name;
    ops::sampled_value value;
    const char* text;
  };
  const row rows[] = {
      {"DOAANGLE", ok_int(359), "359"},       {"DOAANGLE", ok_int(-1), "-1"},
      {"AGCGAIN", ok_float(500.5f), "500.5"}, {"AGCGAIN", ok_float(1e-6f), "1e-06"},
      {"AGCGAIN", ok_float(0.1f), "0.1"},     {"DOAANGLE", failed(-32), "NA"},
      {"AGCGAIN", failed(-19), "NA"},
  };
  for (const row& r : rows) {
    EXPECT_STREQ(format_sample_value(entry(r.name), r.value).text, r.text) << r.name;
  }
}

TEST(MonitorLines, OneLinePerSampleTimeThenNameValuePairs) {
  const params::param_entry* entries[] = {&entry("DOAANGLE"), &entry("VOICEACTIVITY"),
                                          &entry("AGCGAIN")};
  // Runs parallel to `entries`: the value at an index belongs to the entry at the same index.
  const ops::sampled_value values[] = {ok_int(90), failed(-32), ok_float(2.5f)};
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  EXPECT_TRUE(write_sample_line(mem, 0.0, entries, values, 3));
  // With a count of 1 the other two entries are left out. The time is rounded to three decimals,
  // 12.3456 to 12.346.
  EXPECT_TRUE(write_sample_line(mem, 12.3456, entries, values, 1));
  // `buf` and `len` are only sure to be current once the stream is flushed or closed, so this
  // comes before they are read. The buffer outlives the stream and has to be freed here.
  std::fclose(mem);
  EXPECT_EQ(std::string(buf, len),
            "0.000 DOAANGLE=90 VOICEACTIVITY=NA AGCGAIN=2.5\n"
            "12.346 DOAANGLE=90\n");
  std::free(buf);
}

// The type alone does not decide the picture: HPFONOFF is an integer like DOAANGLE but is shown as
// a number.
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
  // The centre is row 6, column 15. The tip reaches 5 rows up or down but 10 columns sideways.
  EXPECT_EQ(tip_of(90), std::make_pair(6, 25));
  EXPECT_EQ(tip_of(180), std::make_pair(11, 15));
  EXPECT_EQ(tip_of(270), std::make_pair(6, 5));
  EXPECT_EQ(tip_of(360), tip_of(0));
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
    // Each row must be filled to the full width, even without a needle.
    EXPECT_EQ(std::strlen(row), static_cast<size_t>(DIAL_COLS));
    all += row;
  }
  EXPECT_EQ(all.find_first_of("*@"), std::string::npos);
  for (const char* label : {"0", "90", "180", "270"}) EXPECT_NE(all.find(label), std::string::npos);
}

// A bar of 40 has a border at each end and 38 cells between, at 1 to 38. The mark is at 1 +
// degrees * 38 / 360 rounded down: 359 gives 1 + 37 = 38, and 180 gives 1 + 19 = 20.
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
  // The buffer still holds the mark for 180, so this also shows that the old picture is
  // overwritten.
  render_angle_bar(-1, bar, 40);
  EXPECT_EQ(std::strchr(bar, '#'), nullptr);
}
