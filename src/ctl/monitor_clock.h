#pragma once
// The sampling schedule of the monitor: sample k starts at start + k * interval
// on the monotonic clock, so the interval runs from sample start to sample
// start whatever the transfers take.

#include <cstdint>
#include <ctime>

namespace ctl {

inline constexpr int64_t NS_PER_SECOND = 1000000000;

constexpr int64_t to_ns(timespec t) {
  return static_cast<int64_t>(t.tv_sec) * NS_PER_SECOND + t.tv_nsec;
}

constexpr timespec from_ns(int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / NS_PER_SECOND);
  t.tv_nsec = static_cast<long>(ns % NS_PER_SECOND);
  return t;
}

/// Slot of the sample after `slot`, `elapsed_ns` after the start of slot 0.
/// Normally slot + 1. When that slot has already begun (a sample overran its
/// interval), the latest slot that has begun: the late sample starts at once
/// and the missed ones are dropped instead of being run back to back.
constexpr int64_t next_slot(int64_t slot, int64_t interval_ns, int64_t elapsed_ns) {
  const int64_t begun = elapsed_ns / interval_ns;
  return begun > slot + 1 ? begun : slot + 1;
}

/// Interval text in seconds ("0.1", "2", "1e-2") to nanoseconds: a decimal
/// number from 0.001 to 86400, nothing after it. Returns false otherwise.
bool parse_interval(const char* text, int64_t& interval_ns);

}  // namespace ctl
