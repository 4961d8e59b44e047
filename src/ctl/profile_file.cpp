#include "ctl/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ops/profile.h"

namespace ctl {

namespace {

int too_large(const char* name) {
  message("%s is larger than %zu bytes; not a profile", name, ops::PROFILE_MAX_BYTES);
  return EXIT_USAGE;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int read_profile_file(const char* path, char* buffer, size_t cap, size_t& size, const char*& name) {
  size = 0;
  const bool from_stdin = std::strcmp(path, "-") == 0;
  name = from_stdin ? "<stdin>" : path;
  int fd = STDIN_FILENO;
  if (!from_stdin) {
    // Non-blocking, so that opening a FIFO without a writer does not hang;
    // only regular files are read.
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      message("cannot open %s: %s", path, std::strerror(errno));
      return EXIT_USAGE;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      message("%s is %s, not a profile", path,
              S_ISDIR(st.st_mode) ? "a directory" : "not a regular file");
      close(fd);
      return EXIT_USAGE;
    }
    if (static_cast<unsigned long long>(st.st_size) > ops::PROFILE_MAX_BYTES) {
      close(fd);
      return too_large(name);
    }
  }
  int result = EXIT_OK;
  // One byte more than a profile may hold tells an oversized input.
  const size_t limit = ops::PROFILE_MAX_BYTES + 1 < cap ? ops::PROFILE_MAX_BYTES + 1 : cap;
  while (size < limit) {
    const ssize_t n = read(fd, buffer + size, limit - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      message("cannot read %s: %s", name, std::strerror(errno));
      result = EXIT_USAGE;
      break;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  if (result == EXIT_OK && size > ops::PROFILE_MAX_BYTES) result = too_large(name);
  if (!from_stdin) close(fd);
  if (result != EXIT_OK) size = 0;
  return result;
}

int write_profile_file(const char* path, const char* text, size_t size) {
  char target[PATH_MAX];
  if (std::snprintf(target, sizeof target, "%s", path) >= static_cast<int>(sizeof target)) {
    message("%s: name too long", path);
    return EXIT_USAGE;
  }
  struct stat st {};
  bool exists = lstat(path, &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Replace what the link points to, not the link.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) {
      std::memcpy(target, resolved, sizeof target);
      exists = stat(target, &st) == 0;
    } else {
      exists = false;
    }
  }
  if (exists && S_ISDIR(st.st_mode)) {
    message("%s is a directory", path);
    return EXIT_USAGE;
  }
  // The folder ("." or "/" for names without one) and the file name.
  char folder[PATH_MAX];
  const char* slash = std::strrchr(target, '/');
  const char* base = slash == nullptr ? target : slash + 1;
  if (slash == nullptr) {
    std::strcpy(folder, ".");
  } else if (slash == target) {
    std::strcpy(folder, "/");
  } else {
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - target), target);
  }
  char pattern[PATH_MAX];
  if (std::snprintf(pattern, sizeof pattern, "%s/.%s.XXXXXX", folder, base) >=
      static_cast<int>(sizeof pattern)) {
    message("%s: name too long", path);
    return EXIT_USAGE;
  }
  char temp[PATH_MAX];
  std::memcpy(temp, pattern, sizeof temp);
  int fd = mkostemp(temp, O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && mkdir(folder, 0755) == 0) {
    // The first store to /etc/afetune/profile makes its folder; one level
    // only, so a mistyped path is not made into a tree.
    std::memcpy(temp, pattern, sizeof temp);
    fd = mkostemp(temp, O_CLOEXEC);
  }
  if (fd < 0) {
    message("cannot create a temporary file in %s: %s", folder, std::strerror(errno));
    return EXIT_USAGE;
  }
  mode_t mode = 0;
  if (exists && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  auto fail = [&](const char* step) {
    const int e = errno;
    unlink(temp);
    message("cannot %s %s: %s; it was left as it was", step, path, std::strerror(e));
    return EXIT_USAGE;
  };
  if (fchmod(fd, mode) != 0) {
    close(fd);
    return fail("set the permissions for");
  }
  if (!write_all(fd, text, size) || fsync(fd) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return fail("write");
  }
  if (close(fd) != 0) return fail("write");
  if (rename(temp, target) != 0) return fail("replace");
  // The rename itself reaches the disk with the folder.
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return EXIT_OK;
}

}  // namespace ctl
