/* A get through libafetune on an open device, against the floor's read of
 * the same value: the table lookup by name, the one transfer and the decode,
 * with no printing on either side (the library prints nothing).
 *   lib_get lib|floor NAME COUNT
 * opens the device and reads NAME COUNT times; bench/run counts the
 * instructions of COUNT reads less those of none, the cost once open. */
#include <afetune.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <usb.h>

#include "floor_table.h"

static volatile unsigned sink;

static unsigned get32(const char *p) {
  return (unsigned)(unsigned char)p[0] | (unsigned)(unsigned char)p[1] << 8 |
         (unsigned)(unsigned char)p[2] << 16 | (unsigned)(unsigned char)p[3] << 24;
}

static int floor_reads(const char *name, long count) {
  usb_init();
  usb_find_busses();
  usb_find_devices();
  struct usb_device *dev = usb_get_busses()->devices;
  usb_dev_handle *handle = usb_open(dev);
  if (handle == NULL || usb_set_configuration(handle, 1) < 0) return 1;
  for (long n = 0; n < count; ++n) {
    const struct floor_param *p = NULL;
    for (int i = 0; i < FLOOR_NUM_PARAMS && p == NULL; ++i) {
      if (strcmp(floor_params[i].name, name) == 0) p = &floor_params[i];
    }
    if (p == NULL) return 1;
    char reply[8];
    const int cmd = (p->command & 0xFF) | 0x80 | (p->type == 1 ? 0x40 : 0);
    if (usb_control_msg(handle, 0xC0, 0, cmd, p->resource, reply, 8, 100) != 8) return 1;
    sink = p->type == 1 ? get32(reply)
                        : (unsigned)ldexpf((float)(int)get32(reply), (int)get32(reply + 4));
  }
  usb_close(handle);
  return 0;
}

static int lib_reads(const char *name, long count) {
  afetune_device *dev;
  if (afetune_open(NULL, &dev) < 0) return 1;
  for (long n = 0; n < count; ++n) {
    afetune_value v;
    if (afetune_get(dev, name, &v) < 0) return 1;
    sink = (unsigned)v.v.i;
  }
  afetune_close(dev);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const long count = strtol(argv[3], NULL, 10);
  return strcmp(argv[1], "lib") == 0 ? lib_reads(argv[2], count) : floor_reads(argv[2], count);
}
