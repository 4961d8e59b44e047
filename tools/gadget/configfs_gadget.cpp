/*
 * Builds a composite USB gadget out of configfs folders, attributes and links, with an audio
 * function beside one or two FunctionFS functions. gadget_setup creates it, gadget_bind makes it
 * visible to the host by writing the UDC name, and gadget_teardown takes it apart. The three share
 * a configfs_gadget, whose undo list grows by one entry for each thing created. gadget_setup
 * doesn't clean up when it fails, so the caller must run gadget_teardown then as well.
 */
#include "configfs_gadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ffs_descriptors.h"

namespace gadget {

namespace {

constexpr const char* GADGET_ROOT = "/sys/kernel/config/usb_gadget";
constexpr const char* MOUNT_ROOT = "/run/afetune-gadget";
constexpr const char* UDC_CLASS = "/sys/class/udc";

// Returns false so that callers can report and leave in one statement. The message uses the
// current errno, so callers that fail without a system call set errno first.
bool fail(const std::string& what) {
  std::fprintf(stderr, "afetune-gadget: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

// An existing folder counts as a failure and is not recorded, so a gadget of the same name set up
// by someone else is neither taken over nor removed at teardown.
bool make_dir(configfs_gadget& g, const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) return fail("cannot create " + path);
  g.undo.push_back({undo_step::RMDIR, path});
  return true;
}

// Writes `text` to an attribute of configfs (or sysfs). Attributes are not
// links; O_NOFOLLOW refuses one.
bool write_attr(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + path);
  const ssize_t n = write(fd, text.data(), text.size());
  // close() may change errno, so the error from write() is kept for the message.
  const int saved = errno;
  close(fd);
  errno = saved;
  if (n != static_cast<ssize_t>(text.size())) return fail("cannot write '" + text + "' to " + path);
  return true;
}

std::string hex16(unsigned v) {
  char buf[8];
  // Six characters and the terminator fit the 8 bytes, because the mask limits the value to four
  // digits: 0x123 becomes "0x0123".
  std::snprintf(buf, sizeof buf, "0x%04x", v & 0xFFFF);
  return buf;
}

// The first UDC the kernel offers, by name.
std::string first_udc() {
  DIR* d = opendir(UDC_CLASS);
  if (d == nullptr) return {};
  std::string best;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // readdir returns entries in no fixed order, so the smallest name is kept to make the choice
    // repeatable. An empty result means that there is no UDC or no such folder.
    if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
  }
  closedir(d);
  return best;
}

// A folder of our own for the FunctionFS mounts: created, or already there
// as a real folder (never a link).
bool own_dir(const std::string& path) {
  // Not recorded for undo: the folder is shared by gadgets of different names and stays after
  // teardown.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create " + path);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail("cannot inspect " + path);
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    errno = ENOTDIR;
    return fail(path + " is not a folder of ours");
  }
  return true;
}

// Makes FunctionFS instance `instance`, mounts it and writes its blobs.
// Returns its ep0, or -1.
int functionfs(const options& o, configfs_gadget& g, const std::string& instance,
               const interface_layout& layout) {
  // The function folder has to come first, because mounting FunctionFS looks up the instance by
  // name.
  if (!make_dir(g, g.dir + "/functions/ffs." + instance)) return -1;
  const std::string mount_dir = std::string(MOUNT_ROOT) + "/" + o.name + "-" + instance;
  if (!make_dir(g, mount_dir)) return -1;
  if (mount(instance.c_str(), mount_dir.c_str(), "functionfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
            nullptr) != 0) {
    fail("cannot mount FunctionFS at " + mount_dir);
    return -1;
  }
  g.undo.push_back({undo_step::UMOUNT, mount_dir});
  const std::string ep0_path = mount_dir + "/ep0";
  const int fd = open(ep0_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fail("cannot open " + ep0_path);
    return -1;
  }
  // Recorded before the blobs are written, so a refused write still gets the file closed. The
  // descriptor belongs to the undo list and callers must not close it; it has to stay open while
  // the function is in use.
  g.undo.push_back({undo_step::CLOSE, ep0_path, fd});
  const std::vector<uint8_t> descs = descriptors_blob(layout);
  const std::vector<uint8_t> strings = strings_blob();
  // FunctionFS takes the descriptors first and the strings second, each in a single write, and the
  // function can't be bound until both are in.
  if (write(fd, descs.data(), descs.size()) != static_cast<ssize_t>(descs.size()) ||
      write(fd, strings.data(), strings.size()) != static_cast<ssize_t>(strings.size())) {
    fail("FunctionFS refused the descriptors of " + instance);
    return -1;
  }
  return fd;
}

// Functions get their interface numbers in the order in which they are linked, so the order of
// calls to this matters.
bool link_function(configfs_gadget& g, const std::string& function) {
  const std::string target = g.dir + "/functions/" + function;
  const std::string link = g.dir + "/configs/c.1/" + function;
  if (symlink(target.c_str(), link.c_str()) != 0) return fail("cannot link " + function);
  g.undo.push_back({undo_step::UNLINK, link});
  return true;
}

const char* audio_function_name(audio_function a) {
  switch (a) {
    case AUDIO_UAC1: return "uac1";
    case AUDIO_UAC2: return "uac2";
    // Expects a choice already resolved by audio_for; AUDIO_AUTO would end up here as MIDI.
    default: return "midi";
  }
}

}  // namespace

audio_function audio_for(const options& o, const std::string& udc) {
  // An explicit choice wins even on dummy_hcd. Otherwise the name's prefix decides: "dummy_udc.0"
  // gives MIDI, other names UAC1.
  if (o.audio != AUDIO_AUTO) return o.audio;
  // dummy_hcd has no isochronous endpoints: USB MIDI is audio class on bulk.
  return udc.rfind("dummy_udc", 0) == 0 ? AUDIO_MIDI : AUDIO_UAC1;
}

bool gadget_setup(const options& o, configfs_gadget& g) {
  g.udc = o.udc.empty() ? first_udc() : o.udc;
  if (g.udc.empty()) {
    errno = ENODEV;
    return fail(std::string("no UDC in ") + UDC_CLASS + " (load a UDC driver, e.g. dummy_hcd)");
  }
  struct stat st {};
  if (stat(GADGET_ROOT, &st) != 0) {
    return fail(std::string(GADGET_ROOT) + " (mount configfs, load libcomposite)");
  }
  if (!own_dir(MOUNT_ROOT)) return false;
  g.dir = std::string(GADGET_ROOT) + "/" + o.name;
  if (!make_dir(g, g.dir)) return false;
  const uint32_t info = o.config.info_word;
  // Takes the two version bytes out of the info word: 0x00045602 gives 0x0456, which is version
  // 4.56.
  const unsigned bcd_device = ((info >> 16) & 0xFF) << 8 | ((info >> 8) & 0xFF);
  const bool ids = write_attr(g.dir + "/idVendor", hex16(o.config.vendor_id)) &&
                   write_attr(g.dir + "/idProduct", hex16(o.config.product_id)) &&
                   write_attr(g.dir + "/bcdDevice", hex16(bcd_device)) &&
                   write_attr(g.dir + "/bcdUSB", hex16(0x0200));
  if (!ids || !make_dir(g, g.dir + "/strings/0x409")) return false;
  if (!write_attr(g.dir + "/strings/0x409/manufacturer", "afetune") ||
      !write_attr(g.dir + "/strings/0x409/product", "afetune-gadget voice processor") ||
      !write_attr(g.dir + "/strings/0x409/serialnumber", o.name)) {
    return false;
  }
  if (!make_dir(g, g.dir + "/configs/c.1") || !make_dir(g, g.dir + "/configs/c.1/strings/0x409") ||
      !write_attr(g.dir + "/configs/c.1/strings/0x409/configuration", "voice processor") ||
      !write_attr(g.dir + "/configs/c.1/MaxPower", "100")) {
    return false;
  }

  const audio_function audio = audio_for(o, g.udc);
  const std::string audio_fn = std::string(audio_function_name(audio)) + "." + o.name;
  if (!make_dir(g, g.dir + "/functions/" + audio_fn)) return false;
  // USB MIDI has two interfaces, UAC1 and UAC2 three (control, playback,
  // capture): a filler keeps the vendor interface at 3.
  if (audio == AUDIO_MIDI) {
    // MIDI takes interfaces 0 and 1, the filler 2 and the vendor function 3.
    g.filler_ep0 = functionfs(o, g, o.name + "_filler", FILLER_INTERFACE);
    if (g.filler_ep0 < 0) return false;
  }
  g.vendor_ep0 = functionfs(o, g, o.name + "_vendor", VENDOR_INTERFACE);
  if (g.vendor_ep0 < 0) return false;

  // Audio, filler, vendor: this order gives the vendor function interface 3.
  if (!link_function(g, audio_fn)) return false;
  if (audio == AUDIO_MIDI && !link_function(g, "ffs." + o.name + "_filler")) return false;
  if (!link_function(g, "ffs." + o.name + "_vendor")) return false;
  // Whoever binds the UDC (we, or the caller after --no-bind), the gadget is
  // unbound before its functions go.
  g.undo.push_back({undo_step::UNBIND, g.dir + "/UDC"});
  return true;
}

bool gadget_bind(configfs_gadget& g) { return write_attr(g.dir + "/UDC", g.udc); }

void gadget_teardown(configfs_gadget& g) {
  while (!g.undo.empty()) {
    // Copied, because pop_back destroys the entry. Results of the steps are ignored so that one
    // failure doesn't keep the rest from being undone.
    const undo_step step = g.undo.back();
    g.undo.pop_back();
    switch (step.kind) {
      case undo_step::RMDIR: rmdir(step.path.c_str()); break;
      case undo_step::UNLINK: unlink(step.path.c_str()); break;
      // Detaches the mount at once even if something still has a file open in it.
      case undo_step::UMOUNT: umount2(step.path.c_str(), MNT_DETACH); break;
      case undo_step::CLOSE: close(step.fd); break;
      case undo_step::UNBIND: {
        // Unbound already when someone else wrote the file; that is fine.
        const int fd = open(step.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
          // A bare newline counts as an empty UDC name, which unbinds the gadget.
          const bool unbound = write(fd, "\n", 1) == 1;
          static_cast<void>(unbound);
          close(fd);
        }
        break;
      }
    }
  }
  // The CLOSE steps have closed these descriptors, and their numbers may soon be reused for other
  // files.
  g.vendor_ep0 = g.filler_ep0 = -1;
}

}  // namespace gadget
