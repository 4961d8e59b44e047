#pragma once
// Identification of a connected device: the device information word that
// gives its type and firmware version.

#include <cstdint>

namespace ops {

inline constexpr uint8_t DEVICE_INFO_RESOURCE = 18;
inline constexpr uint8_t DEVICE_INFO_COMMAND = 190;
/// Preset of the reply: a word still holding it was never written.
inline constexpr uint32_t DEVICE_INFO_NOT_WRITTEN = 0xFFFFFFFF;

/// Fields of the word: type in bits 0-7, patch 8-11, minor 12-15, major 16-23.
constexpr int info_type(uint32_t info) { return static_cast<int>(info & 0xFF); }
constexpr int info_patch(uint32_t info) { return static_cast<int>((info >> 8) & 0xF); }
constexpr int info_minor(uint32_t info) { return static_cast<int>((info >> 12) & 0xF); }
constexpr int info_major(uint32_t info) { return static_cast<int>((info >> 16) & 0xFF); }

/// Reads the 4-byte word. Returns the transfer result; on XFER_OK `info`
/// holds the word, which may still be DEVICE_INFO_NOT_WRITTEN.
uint8_t read_device_info(uint32_t& info);

}  // namespace ops
