#pragma once
// Coefficient dumps: the non-linear echo model (NLMODEL) and one microphone's
// echo canceller filter (AECFILTER), fetched in chunks of at most 2048 bytes.

#include <cstdint>

namespace ops {

inline constexpr int MODE_GET = 1;  ///< no value given
inline constexpr int MODE_SET = 2;  ///< value given

inline constexpr uint8_t NLMODEL_RESOURCE_ID = 22;
inline constexpr uint8_t NLMODEL_READ_CMD = 0x81;
inline constexpr uint32_t NLMODEL_NUM_COEFS = 256;
inline constexpr uint8_t AECFILTER_RESOURCE_ID = 23;
inline constexpr uint8_t AECFILTER_READ_CMD = 0x82;
inline constexpr uint32_t AECFILTER_NUM_COEFS = 2049;
inline constexpr int MIC_INDEX_MAX = 3;
inline constexpr uint32_t COEFS_PER_CHUNK = 512;
inline constexpr int COEF_SELECT_SIZE = 12;

/// Fills the 12-byte chunk select {0, start_index, mic_index}.
void encode_coef_select(uint32_t start_index, int32_t mic_index, uint8_t* payload);

/// Runs "NLMODEL" (MODE_GET) or "AECFILTER" (MODE_SET, value = microphone
/// index): checks the arguments, then selects and reads chunk after chunk,
/// printing each coefficient as "%d " as it arrives. `name` is the upper-cased
/// name. Returns 0, 2 (argument count), 4 or 5 (index range), or the failed
/// transfer's result.
int dump_coefficients(const char* name, int mode, const char* value_text);

}  // namespace ops
