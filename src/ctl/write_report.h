#pragma once
// The report of a run of writes that stopped at a failure (restore of a
// profile, set of several values): which values the device took, which it
// may have taken, and which it did not, so that the job can be finished by
// hand or by running the command again.

#include "ops/write_outcome.h"

namespace ctl {

struct write_run {
  const char* at;            ///< the device, "BBB:DDD"
  const char* const* names;  ///< the values' names in the order they were written
  int count;
  int written;                      ///< written in full before the failure
  ops::write_outcome failed_write;  ///< of names[written], the one that failed
};

/// Prints, each on a line of its own after "afetunectl: AT: ":
///   "written: NAME ..."                   the first `written`, or "(none)"
///   "may have been written: NAME"         the failed one, when it may have been
///   "not written: NAME ..."               the failed one unless it may have
///                                         been, and everything after it
void report_write_run(const write_run& run);

}  // namespace ctl
