// Whether the device node may be written, in a file of its own: only
// afetunectl asks, and afetune links nothing it does not call.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "transport/control_host_support.h"

namespace transport {

bool transport_node_writable(device_location where) {
  // usbfs names the node after the bus and device numbers, three digits each.
  char node[48];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", where.bus, where.devnum);
  const int fd = open(node, O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno != EACCES && errno != EPERM;
}

}  // namespace transport
