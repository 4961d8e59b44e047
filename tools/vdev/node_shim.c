/* Preloaded into the command that afetune-vdev runs, ahead of umockdev's own
 * preload library. It tells the emulator about events that usbfs itself never
 * reports, and spares it what a kernel answers without the device:
 *  - an open of a USB device node is announced with VDEV_OPEN_NOTIFY and the
 *    process id, so the emulator can drop the file's interface claims once
 *    the process is gone, however it ended; an explicit close() of an
 *    announced file is announced with VDEV_CLOSE_NOTIFY before the descriptor
 *    goes away, so the emulator can tell a close from a process that merely
 *    exits. A file is announced at its first request: one that is only read
 *    and asked for its device number (enumeration) never reaches the
 *    emulator's request handler;
 *  - USBDEVFS_CONNECTINFO on a file not yet announced is answered here: the
 *    device number is the node's name, and the emulated devices are full
 *    speed, as the emulator itself answers;
 *  - a file's control transfers after its first go straight to the
 *    emulator's socket for the device (node_shim.h), one request and one
 *    reply, instead of umockdev's several round trips;
 *  - a path that is a symbolic link to a USB device node is opened as that
 *    node, as the kernel follows the link (umockdev only redirects paths that
 *    name /dev itself);
 *  - with AFETUNE_VDEV_REFUSE_OPENS_AFTER=N, every open of a USB device node
 *    after that node's first N is refused with EACCES, and each refusal is
 *    appended to the file named by AFETUNE_VDEV_EVENTS.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/usbdevice_fs.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "node_shim.h"

#define MAX_TRACKED 64
#define MAX_NODES 64
#define USB_NODES "/dev/bus/usb/"

struct tracked_file {
  int fd;
  int devnum;
  int announced;
  int controls; /* control transfers made */
  int direct;   /* socket of the direct transfers; -1 none yet, -2 none to be had */
  pid_t owner;  /* the process that connected it: a child makes its own */
  char path[24];
};

static struct tracked_file tracked[MAX_TRACKED];
static int num_tracked;

/* Opens seen of each node, for AFETUNE_VDEV_REFUSE_OPENS_AFTER. */
static struct {
  char path[24];
  long opens;
} nodes_seen[MAX_NODES];
static int num_nodes_seen;

static int is_usb_node(const char *path) {
  return path != NULL && strncmp(path, USB_NODES, sizeof USB_NODES - 1) == 0;
}

/* dlsym hands out functions as object pointers; copy the bits across. */
static void *next_symbol(const char *name) { return dlsym(RTLD_NEXT, name); }

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int real_ioctl(int fd, unsigned long request, void *arg) {
  static ioctl_fn real;
  if (real == NULL) {
    void *sym = next_symbol("ioctl");
    memcpy(&real, &sym, sizeof real);
  }
  return real(fd, request, arg);
}

/* The node `path` links to, in `target`, when it is a link to a USB device
 * node; only a name ending in a device number ("005") is looked at. */
static int link_to_node(const char *path, char *target, size_t size) {
  const size_t len = path == NULL ? 0 : strlen(path);
  if (len < 4 || path[len - 4] != '/') return 0;
  for (size_t i = len - 3; i < len; ++i) {
    if (path[i] < '0' || path[i] > '9') return 0;
  }
  const int saved = errno;
  const ssize_t n = readlink(path, target, size - 1);
  errno = saved;
  if (n <= 0) return 0;
  target[n] = '\0';
  return is_usb_node(target);
}

static void note_refusal(const char *path) {
  const char *events = getenv("AFETUNE_VDEV_EVENTS");
  if (events == NULL) return;
  FILE *f = fopen(events, "a");
  if (f == NULL) return;
  fprintf(f, "open-refused path=%s\n", path);
  fclose(f);
}

static int refuse_open(const char *path) {
  const char *limit = getenv("AFETUNE_VDEV_REFUSE_OPENS_AFTER");
  if (limit == NULL) return 0;
  int i = 0;
  while (i < num_nodes_seen && strcmp(nodes_seen[i].path, path) != 0) ++i;
  if (i == num_nodes_seen) {
    if (num_nodes_seen == MAX_NODES || strlen(path) >= sizeof nodes_seen[0].path) return 1;
    strcpy(nodes_seen[num_nodes_seen++].path, path);
  }
  return ++nodes_seen[i].opens > atol(limit);
}

static void track(int fd, const char *path) {
  if (fd < 0 || num_tracked == MAX_TRACKED) return;
  const char *name = strrchr(path, '/');
  tracked[num_tracked].fd = fd;
  tracked[num_tracked].devnum = name == NULL ? 0 : atoi(name + 1);
  tracked[num_tracked].announced = 0;
  tracked[num_tracked].controls = 0;
  tracked[num_tracked].direct = -1;
  tracked[num_tracked].owner = 0;
  snprintf(tracked[num_tracked].path, sizeof tracked[num_tracked].path, "%s", path);
  ++num_tracked;
}

static struct tracked_file *tracked_file_of(int fd) {
  for (int i = 0; i < num_tracked; ++i) {
    if (tracked[i].fd == fd) return &tracked[i];
  }
  return NULL;
}

typedef int (*open_fn)(const char *, int, ...);

static int shim_open(const char *name, const char *path, int flags, mode_t mode) {
  open_fn real;
  void *sym = next_symbol(name);
  memcpy(&real, &sym, sizeof real);
  char target[PATH_MAX];
  if (!is_usb_node(path)) {
    if (!link_to_node(path, target, sizeof target)) return real(path, flags, mode);
    path = target;
  }
  if (refuse_open(path)) {
    note_refusal(path);
    errno = EACCES;
    return -1;
  }
  const int fd = real(path, flags, mode);
  track(fd, path);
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

typedef int (*close_fn)(int);

static int real_close(int fd) {
  static close_fn real;
  if (real == NULL) {
    void *sym = next_symbol("close");
    memcpy(&real, &sym, sizeof real);
  }
  return real(fd);
}

static int io_full(int fd, void *data, size_t len, int out) {
  char *p = data;
  while (len > 0) {
    const ssize_t n = out ? send(fd, p, len, MSG_NOSIGNAL) : read(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    len -= (size_t)n;
  }
  return 1;
}

/* The socket of the file's direct transfers, connected on first use; -1 when
 * the emulator offers none (the transfer then goes through umockdev). */
static int direct_socket(struct tracked_file *t) {
  if (t->direct >= 0 && t->owner == getpid()) return t->direct;
  if (t->direct == -2) return -1;
  const char *root = getenv("UMOCKDEV_DIR");
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const int len = root == NULL ? -1
                               : snprintf(addr.sun_path, sizeof addr.sun_path, "%s%s%s", root,
                                          VDEV_DIRECT_DIR, t->path);
  const int saved = errno;
  int s = -1;
  if (len > 0 && (size_t)len < sizeof addr.sun_path)
    s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s >= 0 && connect(s, (const struct sockaddr *)&addr, sizeof addr) != 0) {
    real_close(s);
    s = -1;
  }
  errno = saved;
  t->direct = s >= 0 ? s : -2;
  t->owner = getpid();
  return s;
}

/* One control transfer over the direct socket; -2 when it could not be sent. */
static int direct_control(int s, struct usbdevfs_ctrltransfer *ct) {
  struct vdev_direct_request q = {ct->bRequestType, ct->bRequest, ct->wValue,
                                  ct->wIndex,       ct->wLength,  ct->timeout};
  const int in = (ct->bRequestType & 0x80) != 0;
  if (!io_full(s, &q, sizeof q, 1)) return -2;
  if (!in && ct->wLength > 0 && !io_full(s, ct->data, ct->wLength, 1)) return -2;
  struct vdev_direct_reply r;
  if (!io_full(s, &r, sizeof r, 0)) return -2;
  if (in && r.result > 0 && !io_full(s, ct->data, (size_t)r.result, 0)) return -2;
  if (r.result < 0) {
    errno = -r.result;
    return -1;
  }
  return r.result;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  struct tracked_file *t = tracked_file_of(fd);
  if (t != NULL && !t->announced) {
    if (request == USBDEVFS_CONNECTINFO && arg != NULL) {
      struct usbdevfs_connectinfo info = {(unsigned)t->devnum, 0};
      memcpy(arg, &info, sizeof info);
      return 0;
    }
    const int saved = errno;
    real_ioctl(fd, VDEV_OPEN_NOTIFY, (void *)(long)getpid());
    errno = saved;
    t->announced = 1;
  }
  /* The first control transfer goes through umockdev, so that the emulator
   * knows the file as a handle; the rest go direct. */
  if (t != NULL && request == USBDEVFS_CONTROL && arg != NULL && t->controls++ > 0) {
    /* usbfs takes transfers on one file from several threads at once; the
     * socket carries one at a time. */
    static pthread_mutex_t locks[16] = {
        PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
        PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
        PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
        PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
        PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER,
        PTHREAD_MUTEX_INITIALIZER};
    pthread_mutex_t *lock = &locks[fd & 15];
    pthread_mutex_lock(lock);
    const int s = direct_socket(t);
    int rc = s >= 0 ? direct_control(s, arg) : -3;
    pthread_mutex_unlock(lock);
    if (rc == -2) {
      errno = EIO;
      rc = -1;
    }
    if (rc != -3) return rc;
  }
  return real_ioctl(fd, request, arg);
}

int close(int fd) {
  /* The program closing a direct socket's number itself: connect anew. */
  for (int i = 0; i < num_tracked; ++i) {
    if (tracked[i].direct == fd) tracked[i].direct = -1;
  }
  struct tracked_file *t = tracked_file_of(fd);
  if (t != NULL) {
    const int saved = errno;
    if (t->announced) real_ioctl(fd, VDEV_CLOSE_NOTIFY, 0);
    if (t->direct >= 0 && t->owner == getpid()) real_close(t->direct);
    errno = saved;
    *t = tracked[--num_tracked];
  }
  return real_close(fd);
}
