#pragma once
// The FunctionFS blobs of afetune-gadget's functions: the vendor control
// interface and the filler that keeps it at interface 3. Pure data, written
// to a function's ep0 before the gadget is bound.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gadget {

/// One interface without endpoints.
struct interface_layout {
  uint8_t interface_class;
  uint8_t subclass;
  uint8_t protocol;
  /// Device-recipient control requests reach this function too
  /// (FUNCTIONFS_ALL_CTRL_RECIP). Only the vendor function may ask for it:
  /// the composite layer hands such a request to the first function that
  /// claims it.
  bool all_control_recipients;
};

/// The vendor interface afetune talks to: class 0xFF, all control recipients.
inline constexpr interface_layout VENDOR_INTERFACE = {0xFF, 0x00, 0x00, true};
/// The filler that numbers the vendor interface 3 on a bus whose audio
/// function has only two interfaces (USB MIDI on dummy_hcd).
inline constexpr interface_layout FILLER_INTERFACE = {0xFF, 0x00, 0x00, false};

/// The descriptors blob (version 2 format): full and high speed, one
/// interface descriptor each.
std::vector<uint8_t> descriptors_blob(const interface_layout& layout);

/// The strings blob: no strings, no languages.
std::vector<uint8_t> strings_blob();

}  // namespace gadget
