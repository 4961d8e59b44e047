/*
 * Stands in for the device's transport by drawing outcomes and replies from one byte stream that
 * reset() installs. A call checks its length, records itself, then takes one byte for its outcome;
 * a successful read takes its reply bytes next. Stream and record are shared by all connections,
 * so reset() must come before a run's first transfer.
 */
#include "fake_transport.h"

#include <cstdio>

#include "transport/control_host_support.h"

namespace fake_transport {
namespace {

// Borrowed, not copied: the buffer given to reset() must outlive the transfers that read from it.
const uint8_t* feed = nullptr;
size_t feed_left = 0;
std::vector<transfer> record;

uint8_t next_byte() {
  // A spent stream gives zeros, which outcome() takes as success.
  if (feed_left == 0) return 0;
  --feed_left;
  return *feed++;
}

// One byte decides the outcome: mostly success, sometimes a failed transfer.
uint8_t outcome() {
  return (next_byte() & 0x0F) == 0x0F ? transport::XFER_FAILED : transport::XFER_OK;
}

}  // namespace

void reset(const uint8_t* data, size_t size) {
  feed = data;
  feed_left = size;
  record.clear();
}

const std::vector<transfer>& transfers() { return record; }

}  // namespace fake_transport

namespace transport {

using fake_transport::record;

uint8_t transport_read(connection&, uint8_t resource_id, uint8_t command_id, uint8_t* payload,
                       size_t payload_len) {
  if (!payload_fits(payload_len)) return XFER_TOO_LONG;
  // Recorded before the outcome is known, so failed transfers count too.
  record.push_back({true, resource_id, command_id, payload_len, {}});
  const uint8_t r = fake_transport::outcome();
  if (r != XFER_OK) return r;
  for (size_t i = 0; i < payload_len; ++i) payload[i] = fake_transport::next_byte();
  return XFER_OK;
}

uint8_t transport_write(connection&, uint8_t resource_id, uint8_t command_id,
                        const uint8_t* payload, size_t payload_len) {
  if (!payload_fits(payload_len)) return XFER_TOO_LONG;
  record.push_back({false, resource_id, command_id, payload_len,
                    std::vector<uint8_t>(payload, payload + payload_len)});
  return fake_transport::outcome();
}

}  // namespace transport
