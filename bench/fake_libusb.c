/* A stand-in for libusb-0.1 (same soname) whose one device answers at once,
 * so that a benchmark measures only the host program's own cost. It answers
 * the voice processor's protocol with fixed values and allocates nothing. */
#include <string.h>
#include <usb.h>

#ifndef BENCH_VENDOR_ID
#define BENCH_VENDOR_ID 0x0000
#endif
#ifndef BENCH_PRODUCT_ID
#define BENCH_PRODUCT_ID 0x0011
#endif

static struct usb_bus bus;
static struct usb_device device;
/* Only the address of this byte matters: cast to usb_dev_handle, it is a non-null token that is
   never looked into. */
static char handle;
/* Start word last selected for index 22 (slot 0) and 23 (slot 1): a 12-byte write sets it, and
   later reads at that index count up from it. */
static unsigned coef_start[2];

/* Lowest byte first whatever the host's byte order: 0x00012302 is stored as 02 23 01 00. */
static void put32(char *p, unsigned v) {
  p[0] = (char)v;
  p[1] = (char)(v >> 8);
  p[2] = (char)(v >> 16);
  p[3] = (char)(v >> 24);
}

static unsigned get32(const char *p) {
  return (unsigned)(unsigned char)p[0] | (unsigned)(unsigned char)p[1] << 8 |
         (unsigned)(unsigned char)p[2] << 16 | (unsigned)(unsigned char)p[3] << 24;
}

void usb_init(void) {}

int usb_find_busses(void) {
  strcpy(bus.dirname, "001");
  /* The next pointers stay null, as both structs are static, so a walk ends after this one device. */
  bus.devices = &device;
  return 1;
}

int usb_find_devices(void) {
  strcpy(device.filename, "002");
  device.bus = &bus;
  device.descriptor.idVendor = BENCH_VENDOR_ID;
  device.descriptor.idProduct = BENCH_PRODUCT_ID;
  return 1;
}

struct usb_bus *usb_get_busses(void) {
  return &bus;
}
usb_dev_handle *usb_open(struct usb_device *dev) { return dev ? (usb_dev_handle *)&handle : 0; }
int usb_close(usb_dev_handle *dev) { return dev ? 0 : -1; }
int usb_set_configuration(usb_dev_handle *dev, int configuration) {
  return dev && configuration == 1 ? 0 : -1;
}
int usb_claim_interface(usb_dev_handle *dev, int interface) {
  return dev && interface >= 0 ? 0 : -1;
}
int usb_release_interface(usb_dev_handle *dev, int interface) {
  return dev && interface >= 0 ? 0 : -1;
}
char *usb_strerror(void) { return "No error"; }

int usb_control_msg(usb_dev_handle *dev, int requesttype, int request, int value, int index,
                    char *bytes, int size, int timeout) {
  (void)dev;
  (void)timeout;
  /* GET_CONFIGURATION: configured, as a device is from plug-in on. */
  if (requesttype == 0x80 && request == 0x08 && size == 1) {
    bytes[0] = 1;
    return 1;
  }
  /* Host-to-device requests return here, before the branches below that would overwrite the
     caller's payload. */
  if (requesttype == 0x40) {
    if ((index == 22 || index == 23) && size == 12) coef_start[index - 22] = get32(bytes + 4);
    return size;
  }
  if (value == 0x80 && index == 0) {
    bytes[0] = 0x10;
  } else if (value == 0xBE && index == 18) {
    put32(bytes, 0x00012302); /* SmartHome, firmware 1.2.3 */
  } else if (index == 22 || index == 23) {
    /* A start of 512 yields 512, 513, 514 and so on; trailing bytes short of a whole word are left
       untouched. */
    for (int i = 0; i + 4 <= size; i += 4)
      put32(bytes + i, coef_start[index - 22] + (unsigned)i / 4);
  } else if (size == 8) {
    /* Bit 0x40 of value asks for an integer, here 90; without it the reply is a mantissa and an
       exponent, 3 * 2^-2 = 0.75. */
    if (value & 0x40) {
      put32(bytes, 90);
      put32(bytes + 4, 0);
    } else {
      put32(bytes, 3);
      put32(bytes + 4, (unsigned)-2);
    }
  }
  return size;
}
