/*
 * Fetches coefficient dumps in chunks, each chunk being a select write that names the start index
 * and microphone, followed by a read from the same resource. Both read_coefficients, which fills a
 * caller's array, and dump_coefficients, which prints to stdout, step through the dump with
 * chunk_count and read_coef_chunk. The first failed transfer ends either of them.
 * dump_coefficients keeps its chunk in a static buffer, so two dumps must not run at the same
 * time.
 */
#include "ops/coef_dump.h"

#include <cstdio>
#include <cstring>

#include "ops/value_parse.h"
#include "transport/byte_order.h"
#include "transport/control_host_support.h"
#include "transport/report.h"

namespace ops {

using transport::load_le32;
using transport::store_le32;

// Three little-endian words: start 512 and microphone 2 give 00 00 00 00, 00 02 00 00, 02 00 00
// 00.
void encode_coef_select(uint32_t start_index, int32_t mic_index, uint8_t* payload) {
  store_le32(payload, 0);
  store_le32(payload + 4, start_index);
  store_le32(payload + 8, static_cast<uint32_t>(mic_index));
}

uint8_t read_coef_chunk(transport::connection& conn, const coef_kind& kind, int32_t mic,
                        uint32_t start, int32_t* out, uint32_t count, coef_transfer* failed) {
  uint8_t select[COEF_SELECT_SIZE];
  encode_coef_select(start, mic, select);
  uint8_t r = transport::transport_write(conn, kind.resource_id, 0, select, sizeof select);
  if (r != transport::XFER_OK) {
    if (failed != nullptr) *failed = COEF_SELECT;
    return r;
  }
  // The chunk arrives as little-endian words in the caller's buffer and is
  // turned into host integers in place, so a dump needs no second buffer.
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  r = transport::transport_read(conn, kind.resource_id, kind.read_command, bytes, count * 4);
  if (r != transport::XFER_OK) {
    if (failed != nullptr) *failed = COEF_READ;
    return r;
  }
  // Each word is loaded whole before its result is stored over the same four bytes, so no later
  // word is disturbed.
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(load_le32(bytes + 4 * i));
  return transport::XFER_OK;
}

namespace {

// Coefficients in the chunk that starts at `start`.
uint32_t chunk_count(const coef_kind& kind, uint32_t start) {
  // For 2049 coefficients, starts 0, 512, 1024 and 1536 give 512 each, and start 2048 gives the 1
  // left over. For 256, the single chunk is 256 long.
  return start + COEFS_PER_CHUNK <= kind.count ? COEFS_PER_CHUNK : kind.count - start;
}

}  // namespace

uint8_t read_coefficients(transport::connection& conn, const coef_kind& kind, int32_t mic,
                          int32_t* out, coef_transfer* failed) {
  for (uint32_t start = 0; start < kind.count; start += COEFS_PER_CHUNK) {
    const uint8_t r =
        read_coef_chunk(conn, kind, mic, start, out + start, chunk_count(kind, start), failed);
    if (r != transport::XFER_OK) return r;
  }
  return transport::XFER_OK;
}

command_result dump_coefficients(transport::connection& conn, const coef_kind& kind, int mode,
                                 const char* value_text) {
  if (mode != (kind.takes_mic ? MODE_SET : MODE_GET)) {
    std::printf("Wrong number of input parameters, expected %d\n", kind.takes_mic ? 1 : 0);
    return RESULT_ARG_COUNT;
  }

  // A kind without a microphone never looks at value_text and sends index 0 in its selects.
  const int32_t mic = kind.takes_mic ? parse_int_value(value_text) : 0;
  if (mic > MIC_INDEX_MAX) {
    std::printf("Value given is greater than the max specified: %d > %d.\n", mic, MIC_INDEX_MAX);
    return RESULT_ABOVE_MAX;
  }
  if (mic < 0) {
    std::printf("Value given is less than the min specified: %d < %d.\n", mic, 0);
    return RESULT_BELOW_MIN;
  }

  // Printed chunk by chunk as it arrives: one chunk's buffer whatever the dump's length.
  static int32_t chunk[COEFS_PER_CHUNK];
  for (uint32_t start = 0; start < kind.count; start += COEFS_PER_CHUNK) {
    const uint32_t count = chunk_count(kind, start);
    coef_transfer failed = COEF_SELECT;
    const uint8_t r = read_coef_chunk(conn, kind, mic, start, chunk, count, &failed);
    if (r != transport::XFER_OK) {
      transport::report_error(failed == COEF_SELECT ? "Error: Control write command failed\n"
                                                    : "Error: Control read command failed\n");
      return result_of_transfer(r);
    }
    // No newline is printed between chunks or at the end, so the whole dump forms one line.
    for (uint32_t i = 0; i < count; ++i) std::printf("%d ", chunk[i]);
  }
  return RESULT_OK;
}

}  // namespace ops
