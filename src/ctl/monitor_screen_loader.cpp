// afetunectl's side of the monitor's screen: loads the ncurses plugin when the
// screen first starts and forwards to it. Until then afetunectl has mapped
// nothing of the terminal library.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ctl/messages.h"
#include "ctl/monitor_screen.h"

namespace ctl {

namespace {

const screen_driver* driver = nullptr;

// The directory of the running executable, as the kernel resolved it: a
// plugin is loaded only from beside afetunectl or from the private library
// directory below its prefix, never from a path the environment names.
bool executable_dir(char* out, size_t out_size) {
  const ssize_t n = readlink("/proc/self/exe", out, out_size - 1);
  if (n <= 0) return false;
  out[n] = '\0';
  char* slash = std::strrchr(out, '/');
  if (slash == nullptr) return false;
  *slash = '\0';
  return true;
}

// dlopen of the first candidate that exists: beside the executable (the
// build tree), then PREFIX/LIBDIR/afetune for an afetunectl in PREFIX/bin.
void* open_plugin() {
  char dir[PATH_MAX];
  if (!executable_dir(dir, sizeof dir)) return nullptr;
  char path[PATH_MAX];
  const char* const formats[] = {"%s/%s", "%s/../" AFETUNE_PLUGIN_LIBDIR "/%s"};
  void* handle = nullptr;
  for (const char* format : formats) {
    const int n = std::snprintf(path, sizeof path, format, dir, SCREEN_PLUGIN_FILE);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || access(path, R_OK) != 0) continue;
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) message("monitor: cannot load the screen: %s", dlerror());
    return handle;
  }
  message("monitor: cannot load the screen: %s is not installed", SCREEN_PLUGIN_FILE);
  return nullptr;
}

// The plugin's driver, once; nullptr (said once) when it is missing or of
// another build.
const screen_driver* load_driver() {
  static bool tried = false;
  if (tried) return driver;
  tried = true;
  void* handle = open_plugin();
  if (handle == nullptr) return nullptr;
  const auto* found = static_cast<const screen_driver*>(dlsym(handle, SCREEN_DRIVER_SYMBOL));
  if (found == nullptr || std::strcmp(found->version, AFETUNE_VERSION) != 0 ||
      found->view_size != sizeof(monitor_view)) {
    message("monitor: cannot load the screen: %s is not of this afetunectl %s", SCREEN_PLUGIN_FILE,
            AFETUNE_VERSION);
    dlclose(handle);
    return nullptr;
  }
  // The plugin stays loaded to the end of the process.
  driver = found;
  return driver;
}

}  // namespace

bool screen_begin() {
  const screen_driver* d = load_driver();
  return d != nullptr && d->begin();
}

void screen_draw(const monitor_view& view) {
  if (driver != nullptr) driver->draw(view);
}

bool screen_stop_requested() { return driver != nullptr && driver->stop_requested(); }

void screen_end() {
  if (driver != nullptr) driver->end();
}

}  // namespace ctl
