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

int too_large(const std::string& name) {
  message("%s is larger than %zu bytes; not a profile", name.c_str(), ops::PROFILE_MAX_BYTES);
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

// The folder part of a path, "." when it has none.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int read_profile_file(const char* path, std::string& text, std::string& name) {
  text.clear();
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
    struct stat st{};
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
  char buf[16384];
  int result = EXIT_OK;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      message("cannot read %s: %s", name.c_str(), std::strerror(errno));
      result = EXIT_USAGE;
      break;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > ops::PROFILE_MAX_BYTES) {
      result = too_large(name);
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  if (!from_stdin) close(fd);
  if (result != EXIT_OK) text.clear();
  return result;
}

int write_profile_file(const char* path, const std::string& text) {
  std::string target = path;
  struct stat st{};
  bool exists = lstat(path, &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // Replace what the link points to, not the link.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) {
      target = resolved;
      exists = stat(resolved, &st) == 0;
    } else {
      exists = false;
    }
  }
  if (exists && S_ISDIR(st.st_mode)) {
    message("%s is a directory", path);
    return EXIT_USAGE;
  }
  const std::string folder = folder_of(target);
  const size_t slash = target.rfind('/');
  const std::string pattern =
      folder + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  std::string temp = pattern;
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && mkdir(folder.c_str(), 0755) == 0) {
    // The first store to /etc/afetune/profile makes its folder; one level
    // only, so a mistyped path is not made into a tree.
    temp = pattern;
    fd = mkostemp(temp.data(), O_CLOEXEC);
  }
  if (fd < 0) {
    message("cannot create a temporary file in %s: %s", folder.c_str(), std::strerror(errno));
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
    unlink(temp.c_str());
    message("cannot %s %s: %s; it was left as it was", step, path, std::strerror(e));
    return EXIT_USAGE;
  };
  if (fchmod(fd, mode) != 0) {
    close(fd);
    return fail("set the permissions for");
  }
  if (!write_all(fd, text.data(), text.size()) || fsync(fd) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return fail("write");
  }
  if (close(fd) != 0) return fail("write");
  if (rename(temp.c_str(), target.c_str()) != 0) return fail("replace");
  // The rename itself reaches the disk with the folder.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return EXIT_OK;
}

}  // namespace ctl
