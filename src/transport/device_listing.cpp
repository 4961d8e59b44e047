/*
 * Finds devices by reading small attribute files in sysfs, and builds a tree of symlinks with one
 * numbered folder for each device. sysfs_list gives the locations; views_create turns an array of
 * them into folders, views_enter names one folder in the environment, and views_remove takes them
 * down. Paths are not stored but rebuilt from the array, so creation and removal need the same
 * locations in the same order.
 */
#include "transport/device_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace transport {

namespace {

constexpr const char* SYSFS_USB_DEVICES = "/sys/bus/usb/devices";
constexpr const char* USBFS_NODES = "/dev/bus/usb";
// The variable libusb-0.1 reads for the folder that holds the device nodes.
constexpr const char* USBFS_PATH_VARIABLE = "USB_DEVFS_PATH";

// Reads the attribute `name` of the sysfs entry `entry` as a number in
// `base`; false when it is missing or not a number.
bool read_number(int dir_fd, const char* entry, const char* name, int base, long& value) {
  char path[320];
  std::snprintf(path, sizeof path, "%s/%s", entry, name);
  const int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32];
  ssize_t n;
  do {
    // One byte of the buffer is held back for the terminator, so at most 31 are read.
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  char* end = nullptr;
  value = std::strtol(text, &end, base);
  // The number must fill the text up to a newline or the end: in base 16, "0010\n" gives 16, while
  // "10x" is refused.
  return end != text && (*end == '\n' || *end == '\0');
}

}  // namespace

int sysfs_list(int vendor_id, int product_id, device_location* out, int max) {
  DIR* dir = opendir(SYSFS_USB_DEVICES);
  if (dir == nullptr) return -1;
  const int dir_fd = dirfd(dir);
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    // Devices are "usb1" (a root hub) or "1-2.3"; "1-2:1.0" is an interface.
    if (e->d_name[0] == '.' || std::strchr(e->d_name, ':') != nullptr) continue;
    long vendor = 0, product = 0, bus = 0, devnum = 0;
    if (!read_number(dir_fd, e->d_name, "idVendor", 16, vendor) || vendor != vendor_id) continue;
    if (!read_number(dir_fd, e->d_name, "idProduct", 16, product) || product != product_id) {
      continue;
    }
    // An entry whose numbers cannot be read, say because the device was unplugged during the scan,
    // is not counted.
    if (!read_number(dir_fd, e->d_name, "busnum", 10, bus) ||
        !read_number(dir_fd, e->d_name, "devnum", 10, devnum)) {
      continue;
    }
    // Counting goes on past `max`: three matches with `max` 2 fill two entries and return 3.
    if (count < max) out[count] = {static_cast<int>(bus), static_cast<int>(devnum)};
    ++count;
  }
  closedir(dir);
  return count;
}

namespace {

struct view_paths {
  char bus_dir[320];
  char node[336];
};

view_paths paths_of(const device_views& views, int index, device_location where) {
  view_paths p;
  // For index 0, bus 1 and device 5 the link is ROOT/0/001/005.
  std::snprintf(p.bus_dir, sizeof p.bus_dir, "%s/%d/%03d", views.root, index, where.bus);
  std::snprintf(p.node, sizeof p.node, "%s/%03d", p.bus_dir, where.devnum);
  return p;
}

void remove_view(const device_views& views, int index, device_location where) {
  const view_paths p = paths_of(views, index, where);
  // rmdir takes only empty folders, hence the order from the link outwards. Failures are ignored,
  // so a half-made view can be removed too.
  unlink(p.node);
  rmdir(p.bus_dir);
  char top[300];
  std::snprintf(top, sizeof top, "%s/%d", views.root, index);
  rmdir(top);
}

}  // namespace

bool views_create(device_views& views, const device_location* where, int n) {
  views.root[0] = '\0';
  views.count = 0;
  // A host without the nodes there (usbfs mounted elsewhere) is left to the
  // library's own search.
  if (access(USBFS_NODES, X_OK) != 0) return false;
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over, since the path would then depend on the current directory.
  if (tmp == nullptr || *tmp != '/') tmp = "/tmp";
  const int len = std::snprintf(views.root, sizeof views.root, "%s/afetune-XXXXXX", tmp);
  if (len < 0 || static_cast<size_t>(len) >= sizeof views.root || mkdtemp(views.root) == nullptr) {
    if (len >= 0 && static_cast<size_t>(len) >= sizeof views.root) errno = ENAMETOOLONG;
    views.root[0] = '\0';
    return false;
  }
  for (int i = 0; i < n; ++i) {
    char top[300];
    std::snprintf(top, sizeof top, "%s/%d", views.root, i);
    const view_paths p = paths_of(views, i, where[i]);
    char target[64];
    std::snprintf(target, sizeof target, "%s/%03d/%03d", USBFS_NODES, where[i].bus,
                  where[i].devnum);
    // Counted before anything is made, so that views_remove also clears a view that fails halfway.
    views.count = i + 1;
    if (mkdir(top, 0700) != 0 || mkdir(p.bus_dir, 0700) != 0 || symlink(target, p.node) != 0) {
      // The removal calls can overwrite errno, which the caller needs from the step that failed.
      const int saved = errno;
      views_remove(views, where);
      errno = saved;
      return false;
    }
  }
  return true;
}

void views_enter(const device_views& views, int index) {
  char dir[300];
  std::snprintf(dir, sizeof dir, "%s/%d", views.root, index);
  setenv(USBFS_PATH_VARIABLE, dir, 1);
}

void views_remove(device_views& views, const device_location* where) {
  if (views.root[0] == '\0') return;
  for (int i = 0; i < views.count; ++i) remove_view(views, i, where[i]);
  rmdir(views.root);
  views.root[0] = '\0';
  views.count = 0;
}

}  // namespace transport
