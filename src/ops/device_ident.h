#pragma once
// Connecting to a device and identifying it: the control protocol version and
// the device information word that gives its type and firmware version.

#include <cstdint>

#include "params/catalogue.h"
#include "transport/control_host_support.h"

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
uint8_t read_device_info(transport::connection& conn, uint32_t& info);

/// How far a connection got; every stage but CONNECT_OK is a failure.
enum connect_stage : uint8_t {
  CONNECT_OK,
  CONNECT_NOT_FOUND,         ///< no device there
  CONNECT_OPEN_FAILED,       ///< the device could not be opened
  CONNECT_CONFIG_FAILED,     ///< configuration 1 could not be selected
  CONNECT_CLAIM_FAILED,      ///< the interface is held by another program
  CONNECT_VERSION_FAILED,    ///< the control version query failed
  CONNECT_VERSION_MISMATCH,  ///< the device speaks another control version
  CONNECT_INFO_FAILED,       ///< the device information read failed
  CONNECT_INFO_UNSET,        ///< the device wrote nothing into its information word
  CONNECT_UNKNOWN_TYPE,      ///< the word names no device type
};

struct connect_result {
  connect_stage stage;
  int claim_rc;     ///< the library's result of the failed claim
  int config_rc;    ///< the library's result of the failed configuration selection
  uint8_t version;  ///< the device's control version, from CONNECT_VERSION_MISMATCH on
  uint32_t info;    ///< the device information word, from CONNECT_INFO_UNSET on
  const params::device_type* type;  ///< the device's row of DEVICE_TYPES on CONNECT_OK
};

/// Opens the device at `*where` (the first one with `where` null) as
/// transport_open does, claiming `interface` unless it is NO_CLAIM; checks
/// that it speaks CONTROL_VERSION_EXPECTED, reads its information word and
/// finds its type. Prints only what the transfers print (to conn.messages).
/// `conn` stays open from CONNECT_CLAIM_FAILED on and with CONNECT_OK; the
/// caller closes it.
connect_result connect_and_identify(transport::connection& conn,
                                    const transport::device_location* where, int interface);

/// Reports an open failure (CONNECT_NOT_FOUND to CONNECT_CLAIM_FAILED) on
/// stderr as the one line both tools print for it, after `prefix` (empty for
/// afetune, whose line is fixed); nothing for other stages.
void report_open_failure(const connect_result& result, const char* prefix = "");

}  // namespace ops
