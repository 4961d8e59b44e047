#pragma once
// Identification of a connected device: the device information word that
// gives its type and firmware version.

#include <cstdint>

namespace ops {

inline constexpr uint8_t DEVICE_INFO_RESOURCE_ID = 18;
inline constexpr uint8_t DEVICE_INFO_COMMAND_ID = 190;
/// The preset of the reply buffer: a word still holding it was never written.
inline constexpr uint32_t DEVICE_INFO_UNSET = 0xFFFFFFFF;

/// Fields of the word: type in bits 0-7, patch 8-11, minor 12-15, major 16-23.
constexpr int device_type_of(uint32_t info) { return static_cast<int>(info & 0xFF); }
constexpr int version_patch_of(uint32_t info) { return static_cast<int>((info >> 8) & 0xF); }
constexpr int version_minor_of(uint32_t info) { return static_cast<int>((info >> 12) & 0xF); }
constexpr int version_major_of(uint32_t info) { return static_cast<int>((info >> 16) & 0xFF); }

/// Reads the 4-byte word from resource 18, command 190. Returns the transfer
/// result; on XFER_OK `info` holds the word, which may still be
/// DEVICE_INFO_UNSET when the device wrote nothing into the reply.
uint8_t read_device_info(uint32_t& info);

}  // namespace ops
