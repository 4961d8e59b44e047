#pragma once
/* The private ioctls with which the preloaded shim tells the emulator about
 * a device node's file: VDEV_OPEN_NOTIFY right after the open, with the
 * process id as its argument, so the emulator can tell when the process has
 * gone; VDEV_CLOSE_NOTIFY just before an explicit close(). */
#include <sys/ioctl.h>

#define VDEV_CLOSE_NOTIFY _IO(0xAF, 0x01)
#define VDEV_OPEN_NOTIFY _IO(0xAF, 0x02)

/* Control transfers of a file after its first go to the emulator over a
 * socket of the device's own, at UMOCKDEV_DIR VDEV_DIRECT_DIR NODE_PATH, one
 * request and one reply each, instead of umockdev's round trips: the
 * request, then the OUT data; the reply, then the IN data moved. */
#define VDEV_DIRECT_DIR "/vdev-direct"

struct vdev_direct_request {
  unsigned char bRequestType;
  unsigned char bRequest;
  unsigned short wValue;
  unsigned short wIndex;
  unsigned short wLength;
  unsigned int timeout;
};

struct vdev_direct_reply {
  int result; /* bytes moved, or a negative errno */
};
