#include "ctl/file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/signal_cleanup.h"

namespace ctl {

namespace {

// ".NAME.XXXXXXXX": the dot, up to this much of the name, the dot and the
// random part. What is cut is cut at a character boundary, so that a UTF-8
// name stays UTF-8.
constexpr size_t TEMP_RANDOM = 8;
constexpr size_t TEMP_NAME_PART = NAME_MAX - 2 - TEMP_RANDOM;

int refuse(const replacement& r, const char* why) {
  message("%s: %s; %s", r.path, why, r.nothing_done);
  return EXIT_USAGE;
}

int refuse_errno(const replacement& r, int err) { return refuse(r, std::strerror(err)); }

// Splits `path` into its folder ("." or "/" for names without one) and its
// last name. False when the name does not fit NAME_MAX or the path is empty
// of a name ("dir/").
bool split(const char* path, char* folder, size_t folder_size, char* name) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash == nullptr ? path : slash + 1;
  if (*base == '\0' || std::strlen(base) > NAME_MAX) return false;
  std::strcpy(name, base);
  int n = 0;
  if (slash == nullptr) {
    n = std::snprintf(folder, folder_size, ".");
  } else if (slash == path) {
    n = std::snprintf(folder, folder_size, "/");
  } else {
    n = std::snprintf(folder, folder_size, "%.*s", static_cast<int>(slash - path), path);
  }
  return n > 0 && static_cast<size_t>(n) < folder_size;
}

int open_folder(const char* folder) { return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The regular file that `opened` is, at its real place: its folder held
// open and its name there, checked to be that same file.
int locate_existing(replacement& r, int opened) {
  struct stat st {};
  if (fstat(opened, &st) != 0) return refuse_errno(r, errno);
  if (!S_ISREG(st.st_mode)) return refuse(r, "not a regular file");
  // The kernel let this caller open the path, links and all; where it led
  // is the file to replace.
  char real[PATH_MAX];
  if (realpath(r.path, real) == nullptr) return refuse_errno(r, errno);
  char folder[PATH_MAX];
  if (!split(real, folder, sizeof folder, r.name)) return refuse_errno(r, ENAMETOOLONG);
  r.folder_fd = open_folder(folder);
  if (r.folder_fd < 0) return refuse_errno(r, errno);
  struct stat there {};
  if (fstatat(r.folder_fd, r.name, &there, AT_SYMLINK_NOFOLLOW) != 0 || there.st_dev != st.st_dev ||
      there.st_ino != st.st_ino) {
    return refuse(r, "changed while it was being replaced");
  }
  r.existed = true;
  r.dev = st.st_dev;
  r.ino = st.st_ino;
  r.uid = st.st_uid;
  r.gid = st.st_gid;
  r.mode = st.st_mode & 07777;
  return EXIT_OK;
}

// A missing name that is not a link: a new file in the path's own folder.
int locate_new(replacement& r) {
  char folder[PATH_MAX];
  if (!split(r.path, folder, sizeof folder, r.name)) return refuse_errno(r, ENAMETOOLONG);
  r.folder_fd = open_folder(folder);
  if (r.folder_fd < 0 && errno == ENOENT) {
    // The first store to /etc/afetune/profile makes its folder; one level
    // only, so a mistyped path is not made into a tree.
    if (mkdir(folder, 0755) != 0) return refuse_errno(r, errno);
    r.folder_fd = open_folder(folder);
  }
  if (r.folder_fd < 0) return refuse_errno(r, errno);
  struct stat st {};
  if (fstatat(r.folder_fd, r.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return refuse(r, "changed while it was being replaced");
  }
  const mode_t mask = umask(0);
  umask(mask);
  r.mode = 0644 & ~mask;
  return EXIT_OK;
}

// A dangling link: its target is created through the link, as the shell's
// `>` would, so the kernel decides whether this caller may; the link itself
// is never replaced.
int create_through_link(replacement& r) {
  const mode_t mask = umask(0);
  umask(mask);
  hold_stop_signals(true);
  const int fd = open(r.path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    hold_stop_signals(false);
    return refuse_errno(r, errno);
  }
  const int located = locate_existing(r, fd);
  close(fd);
  if (located == EXIT_OK) {
    r.created_target = true;
    r.existed = false;
    r.mode = 0644 & ~mask;
    r.target_slot = register_removal(r.folder_fd, r.name);
  }
  hold_stop_signals(false);
  return located;
}

void make_temp_name(replacement& r) {
  size_t keep = std::strlen(r.name);
  if (keep > TEMP_NAME_PART) {
    keep = TEMP_NAME_PART;
    while (keep > 0 && (static_cast<unsigned char>(r.name[keep]) & 0xC0) == 0x80) --keep;
  }
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char random[TEMP_RANDOM];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(std::rand());
  }
  char tail[TEMP_RANDOM + 1];
  for (size_t i = 0; i < TEMP_RANDOM; ++i) tail[i] = digits[random[i] % 36];
  tail[TEMP_RANDOM] = '\0';
  std::snprintf(r.temp, sizeof r.temp, ".%.*s.%s", static_cast<int>(keep), r.name, tail);
}

// rename that fails rather than replace a name that appeared since it was
// found missing; filesystems without the flag get the plain rename.
int rename_into_place(const replacement& r) {
#ifdef SYS_renameat2
  if (!r.existed && !r.created_target) {
    constexpr unsigned NO_REPLACE = 1;  // RENAME_NOREPLACE
    const long rc = syscall(SYS_renameat2, r.folder_fd, r.temp, r.folder_fd, r.name, NO_REPLACE);
    if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return static_cast<int>(rc);
  }
#endif
  return renameat(r.folder_fd, r.temp, r.folder_fd, r.name);
}

int fail(replacement& r, const char* step, int err) {
  abandon_replacement(r);
  message("%s: cannot %s: %s; %s", r.path, step, std::strerror(err), r.nothing_done);
  return EXIT_USAGE;
}

}  // namespace

int resolve_replacement(const char* path, const char* nothing_done, replacement& r) {
  r = {};
  r.path = path;
  r.nothing_done = nothing_done;
  r.folder_fd = -1;
  r.fd = -1;
  r.temp_slot = -1;
  r.target_slot = -1;
  // Opened as the caller's own write would open it: links are followed only
  // where the kernel follows them for this caller, a FIFO without a reader
  // answers ENXIO at once, and nothing is created or truncated.
  const int opened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  int result = EXIT_OK;
  if (opened >= 0) {
    result = locate_existing(r, opened);
    close(opened);
  } else if (errno == ENOENT) {
    struct stat st {};
    const bool is_link = lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
    result = is_link ? create_through_link(r) : locate_new(r);
  } else if (errno == EISDIR || errno == ENXIO || errno == ENODEV || errno == EOPNOTSUPP) {
    // A directory, a FIFO without a reader, a socket, a device without a
    // driver.
    result = refuse(r, "not a regular file");
  } else {
    result = refuse_errno(r, errno);
  }
  if (result != EXIT_OK) abandon_replacement(r);
  return result;
}

int make_temporary(replacement& r) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    make_temp_name(r);
    hold_stop_signals(true);
    r.fd = openat(r.folder_fd, r.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (r.fd >= 0) r.temp_slot = register_removal(r.folder_fd, r.temp);
    const int err = errno;
    hold_stop_signals(false);
    if (r.fd >= 0) return EXIT_OK;
    if (err != EEXIST) {
      r.temp[0] = '\0';
      return fail(r, "create a temporary file beside it", err);
    }
  }
  r.temp[0] = '\0';
  return fail(r, "create a temporary file beside it", EEXIST);
}

int commit_replacement(replacement& r) {
  // The owner first: changing it clears the set-id bits that the mode sets.
  if (r.existed && fchown(r.fd, r.uid, r.gid) != 0 && errno != EPERM) {
    return fail(r, "keep the owner of", errno);
  }
  if (fchmod(r.fd, r.mode) != 0) return fail(r, "set the permissions", errno);
  if (fsync(r.fd) != 0) return fail(r, "write", errno);
  const int fd = r.fd;
  r.fd = -1;
  if (close(fd) != 0) return fail(r, "write", errno);
  hold_stop_signals(true);
  if (rename_into_place(r) != 0) {
    const int err = errno;
    hold_stop_signals(false);
    return fail(r, "replace", err);
  }
  // The temporary name is gone, and a created target now holds the content.
  forget_removal(r.temp_slot);
  forget_removal(r.target_slot);
  r.temp_slot = r.target_slot = -1;
  r.temp[0] = '\0';
  r.created_target = false;
  hold_stop_signals(false);
  // The rename reaches the disk with its folder.
  fsync(r.folder_fd);
  abandon_replacement(r);
  return EXIT_OK;
}

void abandon_replacement(replacement& r) {
  hold_stop_signals(true);
  if (r.fd >= 0) close(r.fd);
  r.fd = -1;
  if (r.temp[0] != '\0' && r.folder_fd >= 0) unlinkat(r.folder_fd, r.temp, 0);
  r.temp[0] = '\0';
  if (r.created_target && r.folder_fd >= 0) {
    // Only the empty file made for the link, not one that took its place.
    struct stat st {};
    if (fstatat(r.folder_fd, r.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == r.dev &&
        st.st_ino == r.ino && st.st_size == 0) {
      unlinkat(r.folder_fd, r.name, 0);
    }
  }
  r.created_target = false;
  forget_removal(r.temp_slot);
  forget_removal(r.target_slot);
  r.temp_slot = r.target_slot = -1;
  hold_stop_signals(false);
  if (r.folder_fd >= 0) close(r.folder_fd);
  r.folder_fd = -1;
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

}  // namespace ctl
