#include "ops/coef_dump.h"

#include <cstdio>
#include <cstring>

#include "ops/param_io.h"
#include "ops/value_parse.h"
#include "transport/control_host_support.h"

namespace ops {

void encode_coef_select(uint32_t start_index, int32_t mic_index, uint8_t* payload) {
  store_le32(payload, 0);
  store_le32(payload + 4, start_index);
  store_le32(payload + 8, static_cast<uint32_t>(mic_index));
}

int dump_coefficients(const char* name, int mode, const char* value_text) {
  const bool nlmodel = std::strcmp(name, "NLMODEL") == 0;
  if (nlmodel && mode != MODE_GET) {
    std::printf("Wrong number of input parameters, expected 0\n");
    return 2;
  }
  if (!nlmodel && mode != MODE_SET) {
    std::printf("Wrong number of input parameters, expected 1\n");
    return 2;
  }

  int32_t mic = 0;
  if (!nlmodel) mic = parse_int_value(value_text);
  if (mic > MIC_INDEX_MAX) {
    std::printf("Value given is greater than the max specified: %d > %d.\n", mic, MIC_INDEX_MAX);
    return 4;
  }
  if (mic < 0) {
    std::printf("Value given is less than the min specified: %d < %d.\n", mic, 0);
    return 5;
  }

  const uint8_t resource = nlmodel ? NLMODEL_RESOURCE_ID : AECFILTER_RESOURCE_ID;
  const uint8_t read_cmd = nlmodel ? NLMODEL_READ_CMD : AECFILTER_READ_CMD;
  const uint32_t total = nlmodel ? NLMODEL_NUM_COEFS : AECFILTER_NUM_COEFS;

  static uint8_t chunk[COEFS_PER_CHUNK * 4];
  uint32_t start = 0;
  for (;;) {
    uint8_t select[COEF_SELECT_SIZE];
    encode_coef_select(start, mic, select);
    uint8_t r = transport::transport_write(resource, 0, select, sizeof select);
    if (r != transport::XFER_OK) {
      std::fflush(stdout);
      std::fprintf(stderr, "Error: Control write command failed\n");
      return r;
    }
    const uint32_t end = start + COEFS_PER_CHUNK;
    const uint32_t count = end <= total ? COEFS_PER_CHUNK : total - start;
    r = transport::transport_read(resource, read_cmd, chunk, count * 4);
    if (r != transport::XFER_OK) {
      std::fflush(stdout);
      std::fprintf(stderr, "Error: Control read command failed\n");
      return r;
    }
    for (uint32_t i = 0; i < count; ++i) {
      std::printf("%d ", static_cast<int32_t>(load_le32(chunk + 4 * i)));
    }
    start = end;
    if (start >= total) return 0;
  }
}

}  // namespace ops
