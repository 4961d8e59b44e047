/* The floor of the benchmark: the least a C program can do for each measured
 * command. It makes the same libusb-0.1 calls and transfers and prints the
 * same output, with nothing else: no checks beyond the lookup, no options.
 *   floor read NAME | write NAME VALUE | list | aecfilter MIC | printall
 *         | restore PROFILE | restore-each N PROFILE | sample COUNT NAME... | version
 * restore-each restores devices 001:002 to 001:N+1 at once, a process each,
 * each process's library shown its own device's node alone. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <usb.h>

#include "floor_table.h"

static usb_dev_handle *handle;

static int xfer(int type, int value, int index, char *buf, int len) {
  return usb_control_msg(handle, type, 0, value, index, buf, len, 100) == len;
}

static unsigned get32(const char *p) {
  return (unsigned)(unsigned char)p[0] | (unsigned)(unsigned char)p[1] << 8 |
         (unsigned)(unsigned char)p[2] << 16 | (unsigned)(unsigned char)p[3] << 24;
}

static void put32(char *p, unsigned v) {
  for (int i = 0; i < 4; ++i) p[i] = (char)(v >> (8 * i));
}

/* 2^e for a whole e as pow(2.0, e) gives it, from the bits of the double:
 * a C program that needs only this much of the maths library does it itself. */
static double pow2(double e) {
  unsigned long long bits;
  double d;
  if (e >= 1024) return HUGE_VAL;
  if (e < -1074) return 0.0;
  bits = e >= -1022 ? (unsigned long long)((int)e + 1023) << 52 : 1ULL << ((int)e + 1074);
  memcpy(&d, &bits, sizeof d);
  return d;
}

static float as_float(unsigned bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

static void read_one(const struct floor_param *p) {
  char reply[8];
  int cmd = (p->command & 0xFF) | 0x80 | (p->type == 1 ? 0x40 : 0);
  printf("%s:", p->name);
  if (!xfer(0xC0, cmd, p->resource, reply, 8)) {
    printf("NA\n");
  } else if (p->type == 1) {
    printf("%i\n", (int)get32(reply));
  } else {
    float scale = (float)pow2((double)(float)(int)get32(reply + 4));
    printf("%g\n", (double)((float)(int)get32(reply) * scale));
  }
}

static const struct floor_param *lookup(const char *name) {
  for (int i = 0; i < FLOOR_NUM_PARAMS; ++i) {
    if (strcmp(floor_params[i].name, name) == 0) return &floor_params[i];
  }
  return 0;
}

static void dump(int resource, int cmd, unsigned total, int mic) {
  static char chunk[2048];
  for (unsigned start = 0; start < total; start += 512) {
    char select[12];
    put32(select, 0);
    put32(select + 4, start);
    put32(select + 8, (unsigned)mic);
    unsigned n = total - start < 512 ? total - start : 512;
    if (!xfer(0x40, 0, resource, select, 12) || !xfer(0xC0, cmd, resource, chunk, (int)n * 4))
      return;
    for (unsigned i = 0; i < n; ++i) printf("%d ", (int)get32(chunk + 4 * i));
  }
}

static void print_lines(const char *info, int indent) {
  int first = 1;
  for (const char *p = info; *p;) {
    const char *end = strchr(p, '\n');
    if (!end) end = p + strlen(p);
    if (end != p) {
      if (first)
        printf(" %.*s\n", (int)(end - p), p);
      else
        printf("%*c%.*s\n", indent, ' ', (int)(end - p), p);
      first = 0;
    }
    p = *end ? end + 1 : end;
  }
}

static void list(void) {
  const char *fmt = "%-22s %-7s %-12s %-12s %-12s %-40s\n";
  printf(fmt, "paramater", "type", "max", "min", "r/w", "info");
  printf(fmt, "---------", "----", "---", "---", "---", "----");
  for (int i = 0; i < FLOOR_NUM_PARAMS; ++i) {
    const struct floor_param *p = &floor_params[i];
    printf("%-22s ", p->name);
    if (p->type == 1)
      printf("%-7s %-12d %-12d", "int", (int)p->max, (int)p->min);
    else
      printf("%-7s %-12g %-12g", "float", (double)as_float(p->max), (double)as_float(p->min));
    printf(" %-12s", p->rw == 0 ? "read-only" : p->rw == 1 ? "write-only" : "read-write");
    print_lines(p->info, 70);
  }
  printf("\n");
}

/* Writes the values of a profile's "NAME = VALUE" lines, one transfer each,
 * and says how many on stderr; false when the file cannot be read or names
 * an unknown parameter. Section headers and comments are skipped, nothing is
 * checked. */
static int restore(const char *path, const char *bus, const char *dev) {
  static char text[65536];
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  size_t len = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[len] = 0;
  int count = 0;
  for (char *line = text, *next; *line; line = next) {
    next = strchr(line, '\n');
    if (next)
      *next++ = 0;
    else
      next = line + strlen(line);
    char *eq = strchr(line, '=');
    if (!eq || line[0] == '[' || line[0] == '#') continue;
    char *end = eq;
    while (end > line && end[-1] == ' ') --end;
    *end = 0;
    const struct floor_param *p = lookup(line);
    if (!p) return 0;
    unsigned bits;
    if (p->type == 1) {
      bits = (unsigned)strtol(eq + 1, 0, 10);
    } else {
      float v = strtof(eq + 1, 0);
      memcpy(&bits, &v, sizeof bits);
    }
    char payload[12];
    put32(payload, (unsigned)p->command);
    put32(payload + 4, bits);
    put32(payload + 8, (unsigned)p->type);
    if (!xfer(0x40, 0, p->resource, payload, 12)) return 0;
    ++count;
  }
  fprintf(stderr, "afetunectl: %s:%s: restored %d values from %s\n", bus, dev, count, path);
  return 1;
}

/* Starts a process per device; returns -1 in each child, which goes on to
 * restore its device, and 0 in this process once they have all ended. */
static int fan_out(int n) {
  char root[] = "/tmp/floor-XXXXXX", path[64], node[64];
  if (!mkdtemp(root)) return 1;
  for (int i = 0; i < n; ++i) {
    snprintf(path, sizeof path, "%s/%d", root, i);
    mkdir(path, 0700);
    snprintf(path, sizeof path, "%s/%d/001", root, i);
    mkdir(path, 0700);
    snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", i + 2);
    snprintf(path, sizeof path, "%s/%d/001/%03d", root, i, i + 2);
    if (symlink(node, path) != 0) return 1;
    if (fork() == 0) {
      snprintf(path, sizeof path, "%s/%d", root, i);
      setenv("USB_DEVFS_PATH", path, 1);
      return -1;
    }
  }
  while (wait(NULL) > 0) {
  }
  for (int i = 0; i < n; ++i) {
    snprintf(path, sizeof path, "%s/%d/001/%03d", root, i, i + 2);
    unlink(path);
    snprintf(path, sizeof path, "%s/%d/001", root, i);
    rmdir(path);
    snprintf(path, sizeof path, "%s/%d", root, i);
    rmdir(path);
  }
  rmdir(root);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  if (strcmp(argv[1], "restore-each") == 0 && argc == 4) {
    const int r = fan_out(atoi(argv[2]));
    if (r >= 0) return r;
    argv[1] = "restore";
    argv[2] = argv[3];
    argc = 3;
  }
  /* The start-up of a program that loads what afetune loads and does nothing. */
  if (strcmp(argv[1], "version") == 0) {
    printf("floor 1\n");
    return 0;
  }
  usb_init();
  usb_find_busses();
  usb_find_devices();
  const char *bus = "", *dev = "";
  for (struct usb_bus *b = usb_get_busses(); b && !handle; b = b->next)
    for (struct usb_device *d = b->devices; d; d = d->next)
      if (d->descriptor.idVendor == BENCH_VENDOR_ID &&
          d->descriptor.idProduct == BENCH_PRODUCT_ID) {
        handle = usb_open(d);
        bus = b->dirname;
        dev = d->filename;
        break;
      }
  if (!handle) return 1;
  /* A bound sound driver makes the kernel refuse the configuration; it is
   * active already when the device says 1. */
  char active = 0;
  if (usb_set_configuration(handle, 1) < 0 &&
      (usb_control_msg(handle, 0x80, 8, 0, 0, &active, 1, 100) != 1 || active != 1))
    return 1;
  if (usb_claim_interface(handle, 3) < 0) return 1;
  char version, info[4];
  if (!xfer(0xC0, 0x80, 0, &version, 1) || !xfer(0xC0, 0xBE, 18, info, 4)) return 1;

  if (strcmp(argv[1], "read") == 0 && argc == 3) {
    read_one(lookup(argv[2]));
  } else if (strcmp(argv[1], "write") == 0 && argc == 4) {
    const struct floor_param *p = lookup(argv[2]);
    char payload[12];
    int v = (int)strtol(argv[3], 0, 10);
    put32(payload, (unsigned)p->command);
    put32(payload + 4, (unsigned)v);
    put32(payload + 8, (unsigned)p->type);
    printf("%s:", p->name);
    if (xfer(0x40, 0, p->resource, payload, 12))
      printf("%i\n", v);
    else
      printf("NA\n");
  } else if (strcmp(argv[1], "list") == 0) {
    list();
  } else if (strcmp(argv[1], "aecfilter") == 0 && argc == 3) {
    dump(23, 0x82, 2049, atoi(argv[2]));
  } else if (strcmp(argv[1], "printall") == 0) {
    for (int i = 0; i < FLOOR_NUM_PARAMS; ++i) read_one(&floor_params[i]);
    for (int mic = 0; mic < 4; ++mic) {
      printf("\n%s %d:\n", "AECFILTER", mic);
      dump(23, 0x82, 2049, mic);
    }
    printf("\n%s:\n", "NLMODEL");
    dump(22, 0x81, 256, 0);
  } else if (strcmp(argv[1], "restore") == 0 && argc == 3) {
    if (!restore(argv[2], bus, dev)) return 1;
  } else if (strcmp(argv[1], "sample") == 0 && argc >= 4) {
    /* The monitor's floor: COUNT samples of the values, back to back. */
    for (int n = atoi(argv[2]); n > 0; --n) {
      for (int i = 3; i < argc; ++i) read_one(lookup(argv[i]));
      fflush(stdout);
    }
  }
  usb_release_interface(handle, 3);
  usb_close(handle);
  return 0;
}
