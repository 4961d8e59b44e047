#pragma once
/* The private ioctl with which the preloaded shim announces an explicit
 * close() of a device node to the emulator. */
#include <sys/ioctl.h>

#define VDEV_CLOSE_NOTIFY _IO(0xAF, 0x01)
