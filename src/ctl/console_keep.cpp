/*
 * Replaces the plug-in profile with the values of an open device, or says why it cannot.
 * keep_profile first reads everything into memory, then asks may_keep_at, then writes, so a failed
 * read or a refused path never touches the file. may_keep_at changes nothing and can also be
 * called alone to tell in advance whether keeping would be allowed.
 */
#include "ctl/console_keep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ctl/exit_codes.h"
#include "ctl/profile_file.h"
#include "ctl/stored_profile.h"
#include "ops/profile.h"

namespace ctl {

namespace {

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writable_folder(const std::string& folder, std::string& why) {
  // AT_EACCESS asks for the effective user; plain access() would judge by the real one.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  why = folder + ": " + std::strerror(errno) + " for this user";
  return false;
}

}  // namespace

bool may_keep_at(const std::string& path, std::string& why) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      why = path + " is not a regular file";
      return false;
    }
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      why = path + ": " + std::strerror(errno) + " for this user";
      return false;
    }
    return writable_folder(folder_of(path), why);
  }
  const std::string folder = folder_of(path);
  if (stat(folder.c_str(), &st) == 0) return writable_folder(folder, why);
  // store makes a missing last folder, one level only.
  return writable_folder(folder_of(folder), why);
}

bool keep_profile(connected_device& d, const std::string& path, std::string& why,
                  uint8_t& transfer) {
  params::param_value values[ops::PROFILE_MAX_VALUES] = {};
  std::vector<char> text(ops::PROFILE_TEXT_MAX);
  size_t size = 0;
  int failed = 0;
  transfer = read_stored_profile(d, values, text.data(), size, failed);
  if (transfer != transport::XFER_OK) {
    why = std::string("reading ") + d.type->catalogue[failed].name + " failed; nothing was stored";
    return false;
  }
  // `transfer` is XFER_OK from here on, so a file problem shows only in the false return and
  // `why`.
  if (!may_keep_at(path, why)) return false;
  if (write_profile_file(path.c_str(), text.data(), size) != EXIT_OK) {
    why =
        path + ": the profile could not be replaced (the console's log says why); it is as it was";
    return false;
  }
  return true;
}

}  // namespace ctl
