// The monitor's schedule: the sample grid and the interval option.

#include <gtest/gtest.h>

#include <cstdint>

#include "ctl/monitor_clock.h"

using namespace ctl;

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
  static_assert(to_ns(from_ns(12'345'678'901)) == 12'345'678'901);
}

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
