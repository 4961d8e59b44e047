/*
 * Walks a device type's catalogue in slot order and exercises the device behind each entry,
 * printing the results as it goes. run_self_test writes a write-only entry's minimum without
 * reading it; for other entries it prints the bounds and the current value. A read-write entry
 * then goes through bound_step twice, minimum first, so after successful writes it is left at its
 * maximum. The value read beforehand is printed but not restored.
 */
#include "ops/self_test.h"

#include <cstdio>
#include <ctime>

#include "ops/param_io.h"
#include "params/value_text.h"
#include "transport/control_host_support.h"

namespace ops {

using params::param_entry;
using params::param_value;

namespace {

void pause_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // When a signal interrupts nanosleep, the unslept time is stored back in ts, so the next round
  // sleeps just the remainder and the device still gets its full pause.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Writes one bound and reads it back: "value:" on success, "NA:\n" when the
// read-back fails, nothing when the write fails.
void bound_step(transport::connection& conn, const param_entry& entry, param_value bound) {
  if (write_param(conn, entry, bound) != transport::XFER_OK) return;
  pause_ms(SELF_TEST_PAUSE_MS);
  param_value back{0};
  if (read_param(conn, entry, back) == transport::XFER_OK) {
    params::print_value(entry, back, params::VALUE_SHORT);
    std::printf(":");
  } else {
    std::printf("NA:\n");
  }
}

}  // namespace

void run_self_test(transport::connection& conn, const params::device_type& type) {
  std::printf("NUMPARAMS %d\n", type.num_params);
  for (int slot = 0; slot < type.num_params; ++slot) {
    const param_entry& entry = type.catalogue[slot];
    std::printf("RESULT %s ", entry.name);
    if (!params::readable(entry)) {
      std::printf("WRITE BLANK\n");
      write_param(conn, entry, entry.min);
      pause_ms(SELF_TEST_PAUSE_MS);
      continue;
    }
    std::printf(entry.rw == params::RW_READ_ONLY ? "READ " : "READ_WRITE ");
    params::print_value(entry, entry.min, params::VALUE_SHORT);
    std::printf(":");
    params::print_value(entry, entry.max, params::VALUE_SHORT);
    std::printf(":");
    param_value current{0};
    if (read_param(conn, entry, current) != transport::XFER_OK) continue;
    params::print_value(entry, current, params::VALUE_SHORT);
    if (entry.rw == params::RW_READ_WRITE) {
      std::printf(":");
      bound_step(conn, entry, entry.min);
      bound_step(conn, entry, entry.max);
    }
    std::printf("\n");
  }
}

}  // namespace ops
