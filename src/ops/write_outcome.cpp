#include "ops/write_outcome.h"

#include <cerrno>

#include "transport/control_host_support.h"

namespace ops {

namespace {

/// Failures that prove the request changed nothing: a stall is the device's
/// refusal; usbfs answers ENODEV before submitting to a device that has gone;
/// a handle without write access or without a file sends nothing.
constexpr int UNSENT_ERRORS[] = {EPIPE, ENODEV, EPERM, EACCES, EBADF, EINVAL};

}  // namespace

write_outcome outcome_of_write(uint8_t xfer, int rc) {
  if (xfer == transport::XFER_OK) return WRITE_DONE;
  // Refused by size before any transfer was made.
  if (xfer == transport::XFER_TOO_LONG) return WRITE_NOT_DONE;
  if (rc >= 0) return WRITE_MAYBE_DONE;  // moved fewer bytes than asked
  for (const int e : UNSENT_ERRORS) {
    if (rc == -e) return WRITE_NOT_DONE;
  }
  return WRITE_MAYBE_DONE;
}

const char* outcome_text(write_outcome outcome) {
  switch (outcome) {
    case WRITE_DONE: return "written";
    case WRITE_NOT_DONE: return "not written";
    case WRITE_MAYBE_DONE: return "may have been written";
  }
  return "may have been written";
}

}  // namespace ops
