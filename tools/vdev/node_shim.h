#pragma once
/* The private ioctls with which the preloaded shim tells the emulator about
 * a device node's file: VDEV_OPEN_NOTIFY right after the open, with the
 * process id as its argument, so the emulator can tell when the process has
 * gone; VDEV_CLOSE_NOTIFY just before an explicit close(). */
#include <sys/ioctl.h>

#define VDEV_CLOSE_NOTIFY _IO(0xAF, 0x01)
#define VDEV_OPEN_NOTIFY _IO(0xAF, 0x02)
