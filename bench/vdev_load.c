/* Load on the virtual device: run under afetune-vdev, it makes N vendor
 * control transfers (the control version query) on the first device and
 * measures its parent, the emulator, through /proc:
 *   vdev_load N
 * prints "RSS_AFTER_1000_KIB PEAK_RSS_KIB CPU_NS_PER_TRANSFER", the CPU
 * time (user and system) the emulator spent per transfer after the first
 * 1,000, which are left out as start-up. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <usb.h>

enum { WARM_UP = 1000 };

/* A "Name:   N kB" line of /proc/PID/status, in KiB. */
static long status_kib(pid_t pid, const char *name) {
  char path[64], line[256];
  long v = -1;
  size_t n = strlen(name);
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, name, n) == 0 && line[n] == ':') v = strtol(line + n + 1, NULL, 10);
  fclose(f);
  return v;
}

/* utime + stime of /proc/PID/stat, in clock ticks. */
static long long cpu_ticks(pid_t pid) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char *p = strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long ut = 0, st = 0;
  /* state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime */
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2)
    return -1;
  return (long long)(ut + st);
}

int main(int argc, char **argv) {
  long count = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
  if (count <= WARM_UP) {
    fprintf(stderr, "usage: vdev_load N (N > %d)\n", WARM_UP);
    return 2;
  }
  pid_t vdev = getppid();
  usb_dev_handle *handle = NULL;
  usb_init();
  usb_find_busses();
  usb_find_devices();
  for (struct usb_bus *b = usb_get_busses(); b && !handle; b = b->next)
    if (b->devices) handle = usb_open(b->devices);
  if (!handle) {
    fprintf(stderr, "vdev_load: no device\n");
    return 1;
  }
  char version;
  long long ticks0 = 0;
  long rss0 = 0;
  for (long i = 1; i <= count; ++i) {
    if (usb_control_msg(handle, 0xC0, 0, 0x80, 0, &version, 1, 1000) != 1) {
      fprintf(stderr, "vdev_load: transfer %ld failed\n", i);
      return 1;
    }
    if (i == WARM_UP) {
      rss0 = status_kib(vdev, "VmRSS");
      ticks0 = cpu_ticks(vdev);
    }
  }
  long long ticks = cpu_ticks(vdev) - ticks0;
  long peak = status_kib(vdev, "VmHWM");
  usb_close(handle);
  double ns = (double)ticks * 1e9 / (double)sysconf(_SC_CLK_TCK) / (double)(count - WARM_UP);
  printf("%ld %ld %.0f\n", rss0, peak, ns);
  return 0;
}
