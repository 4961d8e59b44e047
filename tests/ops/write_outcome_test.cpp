// What a failed write is reported as, for each way a transfer can end.

#include "ops/write_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "transport/control_host_support.h"

namespace {

using namespace ops;
using transport::XFER_FAILED;

TEST(WriteOutcome, EachWayATransferEnds) {
  struct row {
    const char* what;
    uint8_t xfer;
    int rc;
    write_outcome outcome;
  };
  // Both arguments matter: rc 0 is WRITE_NOT_DONE with XFER_TOO_LONG, as nothing was sent, but
  // WRITE_MAYBE_DONE with XFER_FAILED. Among failures only the four listed errno values prove the
  // device did not take the write. A short count such as 11, a timeout or an unlisted error like
  // -EIO leaves it open, so a new errno belongs with WRITE_NOT_DONE only if it rules the write
  // out.
  const row rows[] = {
      {"completed", transport::XFER_OK, 12, WRITE_DONE},
      {"stalled by the device", XFER_FAILED, -EPIPE, WRITE_NOT_DONE},
      {"device gone before it was sent", XFER_FAILED, -ENODEV, WRITE_NOT_DONE},
      {"handle without write access", XFER_FAILED, -EPERM, WRITE_NOT_DONE},
      {"handle without a file", XFER_FAILED, -EBADF, WRITE_NOT_DONE},
      {"too long to send", transport::XFER_TOO_LONG, 0, WRITE_NOT_DONE},
      {"short", XFER_FAILED, 11, WRITE_MAYBE_DONE},
      {"nothing moved", XFER_FAILED, 0, WRITE_MAYBE_DONE},
      {"timed out", XFER_FAILED, -ETIMEDOUT, WRITE_MAYBE_DONE},
      {"protocol error", XFER_FAILED, -EPROTO, WRITE_MAYBE_DONE},
      {"unknown", XFER_FAILED, -EIO, WRITE_MAYBE_DONE},
  };
  for (const row& r : rows) EXPECT_EQ(outcome_of_write(r.xfer, r.rc), r.outcome) << r.what;
  // EXPECT_STREQ compares the characters; EXPECT_EQ would compare the pointers.
  EXPECT_STREQ(outcome_text(WRITE_DONE), "written");
  EXPECT_STREQ(outcome_text(WRITE_NOT_DONE), "not written");
  EXPECT_STREQ(outcome_text(WRITE_MAYBE_DONE), "may have been written");
}

}  // namespace
