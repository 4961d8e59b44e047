#pragma once
// An in-memory stand-in for the libusb-0.1 calls the transport makes: a bus
// list built by the test, scripted results, and a record of every call.

#include <usb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_usb {

struct control_call {
  int request_type;
  int request;
  int value;
  int index;
  int size;
  std::vector<uint8_t> data;  ///< bytes sent (OUT) or returned (IN)
  int device = -1;            ///< flat index of the device whose handle it went to
};

struct script {
  /// Devices per bus as (vendor, product); buses in list order. Bus k (from
  /// 1) is named "00k"; its devices are numbered from 2, after the root hub.
  std::vector<std::vector<std::pair<uint16_t, uint16_t>>> buses;
  int open_fails_at = -1;  ///< flat index of the device whose usb_open fails
  int set_configuration_rc = 0;
  int claim_rc = 0;
  /// Results of successive control transfers; past the end a transfer
  /// succeeds with its full length. A value below 0 is an error.
  std::vector<int> control_rcs;
  /// Bytes returned by successive IN transfers (cycled from the start).
  std::vector<std::vector<uint8_t>> replies;
};

struct record {
  std::vector<std::string> calls;  ///< names in call order
  std::vector<control_call> controls;
  int opened_index = -1;  ///< flat index of the device opened last
  int closes = 0;
  int releases = 0;
};

/// Installs a script and clears the record.
void reset(const script& s);
const record& calls();

}  // namespace fake_usb
