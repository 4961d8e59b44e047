#pragma once
// Results of the commands. A command returns one of these, and afetune makes
// it its exit code (-1 shows as 255). They are not transfer results: where a
// transfer's outcome becomes a command's, result_of_transfer converts it.

#include <cstdint>

#include "transport/control_host_support.h"

namespace ops {

enum command_result : int {
  RESULT_OK = 0,
  RESULT_NOT_FOUND = -1,       ///< the name is in no catalogue
  RESULT_ARG_COUNT = 2,        ///< a value given where none is taken, or none where one is needed
  RESULT_ACCESS_REFUSED = 3,   ///< write to a read-only or read of a write-only parameter
  RESULT_ABOVE_MAX = 4,        ///< value above the maximum
  RESULT_BELOW_MIN = 5,        ///< value below the minimum
  RESULT_TRANSFER_FAILED = 5,  ///< a transfer failed; the same code as RESULT_BELOW_MIN
};

/// RESULT_OK for XFER_OK, RESULT_TRANSFER_FAILED for any failed transfer.
constexpr command_result result_of_transfer(uint8_t xfer) {
  return xfer == transport::XFER_OK ? RESULT_OK : RESULT_TRANSFER_FAILED;
}

}  // namespace ops
