#pragma once
// An in-memory transport for the fuzz targets: every transfer takes its
// outcome, and a read its reply bytes, from the fuzz input; transfers made
// are recorded for the targets' checks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fake_transport {

struct transfer {
  bool read;
  uint8_t resource;
  uint8_t command;
  size_t length;
  std::vector<uint8_t> payload;  ///< bytes written
};

/// Replaces the reply stream and clears the record.
void reset(const uint8_t* data, size_t size);
const std::vector<transfer>& transfers();

}  // namespace fake_transport
