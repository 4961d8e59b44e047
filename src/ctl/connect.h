#pragma once
// One connection to a chosen device: open, check the control protocol,
// identify. Every verb that talks to a device goes through here.

#include <cstdint>

#include "ctl/messages.h"
#include "ops/device_ident.h"
#include "params/catalogue.h"
#include "transport/control_host_support.h"

namespace ctl {

/// A connected device: its own connection and what identifies it. Several can
/// be open at once, of the same or of different types.
struct connected_device {
  transport::device_location where;
  uint32_t info;                    ///< the device information word: type and firmware
  const params::device_type* type;  ///< name, catalogue and count, profile section
  transport::connection conn;       ///< per-transfer messages go to stderr
};

/// Opens the device at `where` (claiming the control interface when `claim`;
/// without it afetune and other programs can still claim it), checks that it
/// speaks control version 0x10, reads the device information word and fills
/// `out`. Returns EXIT_OK with `out.conn` open, or EXIT_NO_DEVICE after a
/// message with it closed. The connection's per-transfer messages and the
/// library's open failures start with `prefix`, which must outlive the
/// connection: a process that watches several devices at once names the
/// device there ("afetunectl: BUS:DEV: ").
int ctl_connect(transport::device_location where, bool claim, connected_device& out,
                const char* prefix = MESSAGE_PREFIX);

/// Releases what ctl_connect claimed and closes the device; nothing when
/// nothing is open.
void ctl_disconnect(connected_device& device);

}  // namespace ctl
