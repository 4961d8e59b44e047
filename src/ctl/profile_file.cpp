/*
 * Reads a profile whole into the caller's buffer, and replaces a profile file by way of a
 * temporary one. A read checks what it opened, collects bytes up to a limit and leaves size at 0
 * on failure. A write goes through resolve, temporary, write and commit, and each step runs only
 * when the one before it succeeded.
 */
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
#include "ctl/file_replace.h"
#include "ctl/messages.h"
#include "ops/profile.h"

namespace ctl {

namespace {

int too_large(const char* name) {
  message("%s is larger than %zu bytes; not a profile", name, ops::PROFILE_MAX_BYTES);
  return EXIT_USAGE;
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
    // Asking the open descriptor rather than the path makes sure the file checked is the one read
    // below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      message("%s is %s, not a profile", path,
              S_ISDIR(st.st_mode) ? "a directory" : "not a regular file");
      close(fd);
      return EXIT_USAGE;
    }
    // This spares reading a file already known to be too large. The check after the loop is still
    // needed for standard input and for a file that grows meanwhile.
    if (static_cast<unsigned long long>(st.st_size) > ops::PROFILE_MAX_BYTES) {
      close(fd);
      return too_large(name);
    }
  }
  int result = EXIT_OK;
  // One byte more than a profile may hold tells an oversized input.
  const size_t limit = ops::PROFILE_MAX_BYTES + 1 < cap ? ops::PROFILE_MAX_BYTES + 1 : cap;
  // A read may return less than asked, as pipes often do, so only a return of 0 or a full limit
  // ends the loop.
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
  replacement r;
  int result = resolve_replacement(path, "nothing was stored", r);
  if (result == EXIT_OK) result = make_temporary(r);
  if (result != EXIT_OK) return result;
  if (!write_all(r.fd, text, size)) {
    // Saved first, because the calls made while abandoning the temporary file may change errno.
    const int e = errno;
    abandon_replacement(r);
    message("%s: cannot write: %s; nothing was stored", path, std::strerror(e));
    return EXIT_USAGE;
  }
  return commit_replacement(r);
}

}  // namespace ctl
