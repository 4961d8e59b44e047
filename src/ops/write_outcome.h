#pragma once
// What a failed write left on the device. A transfer that the device stalled
// or that was never sent did not change it; one that ended short or timed
// out may have reached it before the host gave up, so a report must not call
// it "not written".

#include <cstdint>

namespace ops {

enum write_outcome {
  WRITE_DONE,        ///< the transfer completed in full
  WRITE_NOT_DONE,    ///< refused by the device (stall), or never sent
  WRITE_MAYBE_DONE,  ///< ended short, timed out, or failed in a way that does not tell
};

/// The outcome of a write whose transfer returned `xfer`, with the raw result
/// `rc` of that transfer (bytes moved, or a negative errno).
write_outcome outcome_of_write(uint8_t xfer, int rc);

/// Words for the outcome in a report: "written", "not written", "may have
/// been written".
const char* outcome_text(write_outcome outcome);

}  // namespace ops
