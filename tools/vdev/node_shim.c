/* Preloaded into the command that afetune-vdev runs, ahead of umockdev's own
 * preload library. It tells the emulator about events that usbfs itself never
 * reports:
 *  - an explicit close() of a USB device node is announced with the private
 *    ioctl VDEV_CLOSE_NOTIFY before the descriptor goes away, so the emulator
 *    can tell a close from a process that merely exits;
 *  - each open is announced with VDEV_OPEN_NOTIFY and the process id, so the
 *    emulator can drop the file's interface claims once the process is gone,
 *    however it ended;
 *  - with AFETUNE_VDEV_REFUSE_OPENS_AFTER=N, every open of a USB device node
 *    after the first N is refused with EACCES, and each refusal is appended to
 *    the file named by AFETUNE_VDEV_EVENTS.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "node_shim.h"

#define MAX_TRACKED 64

static int tracked[MAX_TRACKED];
static int num_tracked;
static long opens_seen;

static int is_usb_node(const char *path) {
  return path != NULL && strncmp(path, "/dev/bus/usb/", 13) == 0;
}

static void note_refusal(const char *path) {
  const char *events = getenv("AFETUNE_VDEV_EVENTS");
  if (events == NULL) return;
  FILE *f = fopen(events, "a");
  if (f == NULL) return;
  fprintf(f, "open-refused path=%s\n", path);
  fclose(f);
}

static int refuse_open(void) {
  const char *limit = getenv("AFETUNE_VDEV_REFUSE_OPENS_AFTER");
  if (limit == NULL) return 0;
  return ++opens_seen > atol(limit);
}

static void track(int fd) {
  if (fd >= 0 && num_tracked < MAX_TRACKED) tracked[num_tracked++] = fd;
}

static int untrack(int fd) {
  for (int i = 0; i < num_tracked; ++i) {
    if (tracked[i] == fd) {
      tracked[i] = tracked[--num_tracked];
      return 1;
    }
  }
  return 0;
}

typedef int (*open_fn)(const char *, int, ...);

/* dlsym hands out functions as object pointers; copy the bits across. */
static void *next_symbol(const char *name) { return dlsym(RTLD_NEXT, name); }

static int shim_open(const char *name, const char *path, int flags, mode_t mode) {
  open_fn real;
  void *sym = next_symbol(name);
  memcpy(&real, &sym, sizeof real);
  if (!is_usb_node(path)) return real(path, flags, mode);
  if (refuse_open()) {
    note_refusal(path);
    errno = EACCES;
    return -1;
  }
  int fd = real(path, flags, mode);
  if (fd >= 0) {
    int saved = errno;
    ioctl(fd, VDEV_OPEN_NOTIFY, (long)getpid());
    errno = saved;
  }
  track(fd);
  return fd;
}

static mode_t mode_arg(int flags, va_list ap) {
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) return (mode_t)va_arg(ap, int);
  return 0;
}

int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return shim_open("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return shim_open("open64", path, flags, mode);
}

int close(int fd) {
  static int (*real_close)(int);
  if (real_close == NULL) {
    void *sym = next_symbol("close");
    memcpy(&real_close, &sym, sizeof real_close);
  }
  if (untrack(fd)) {
    int saved = errno;
    ioctl(fd, VDEV_CLOSE_NOTIFY, 0);
    errno = saved;
  }
  return real_close(fd);
}
