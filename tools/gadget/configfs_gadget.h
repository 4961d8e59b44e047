#pragma once
// The gadget in configfs and its FunctionFS mounts: set up step by step, each
// step recording how to undo it, and torn down in reverse order, so that a
// failure half-way or a signal leaves nothing behind.

#include <string>
#include <vector>

#include "gadget_options.h"

namespace gadget {

/// One step to undo: remove a folder or a link, unmount, close a file, or
/// unbind the UDC.
struct undo_step {
  enum kind_t { RMDIR, UNLINK, UMOUNT, CLOSE, UNBIND } kind;
  std::string path;
  int fd = -1;
};

struct configfs_gadget {
  std::string dir;      ///< /sys/kernel/config/usb_gadget/NAME
  std::string udc;      ///< the UDC it is (to be) bound to
  int vendor_ep0 = -1;  ///< ep0 of the vendor function
  int filler_ep0 = -1;  ///< ep0 of the filler function, -1 without one
  std::vector<undo_step> undo;
};

/// The audio function `o` asks for on `udc`: auto resolved.
audio_function audio_for(const options& o, const std::string& udc);

/// Sets the gadget up: ids and strings, the audio function, the FunctionFS
/// functions with their descriptors written, all linked into configuration 1
/// in interface order. Returns false with a message on stderr; what was
/// done is in `g.undo` either way.
bool gadget_setup(const options& o, configfs_gadget& g);

/// Binds the gadget to its UDC: the host sees the device arrive.
bool gadget_bind(configfs_gadget& g);

/// Undoes every step, last first. Safe to call twice.
void gadget_teardown(configfs_gadget& g);

}  // namespace gadget
