#pragma once
// Replacing a file that afetunectl writes (a stored profile, a plot's image)
// so that a reader sees either the old file or the whole new one, and so that
// running as root never writes where the caller's own `echo > FILE` could not.
//
// Three steps, each its own call:
//
//   replacement r;
//   if (resolve_replacement(path, "nothing was stored", r) != EXIT_OK) ...
//   if (make_temporary(r) != EXIT_OK) ...      // r.fd is the new file
//   ... write the new content to r.fd ...
//   if (commit_replacement(r) != EXIT_OK) ...  // or abandon_replacement(r)
//
// Every failing step prints its message ("afetunectl: FILE: ...; nothing was
// stored") and leaves nothing behind; the old file is untouched.

#include <sys/types.h>

#include <climits>

namespace ctl {

struct replacement {
  const char* path;          ///< as the caller gave it, for messages
  const char* nothing_done;  ///< tail of every refusal: "nothing was stored"
  int folder_fd;             ///< the folder the file is renamed into; -1 when none
  char name[NAME_MAX + 1];   ///< the file's name in that folder
  char temp[NAME_MAX + 1];   ///< the temporary file's name there; empty when none
  int fd;                    ///< the temporary file, open for writing; -1 when none
  bool existed;              ///< a regular file is replaced (else a new name is made)
  bool created_target;       ///< the target of a dangling link was created empty
  dev_t dev;                 ///< of the existing file, to see it was not swapped
  ino_t ino;
  uid_t uid;  ///< kept by the new file
  gid_t gid;
  mode_t mode;    ///< permission bits of the new file
  int temp_slot;  ///< registrations for removal on a signal; -1 when none
  int target_slot;
};

/// Decides what `path` names, as the kernel does for the caller's ordinary
/// write: the path is opened as given (write-only, non-blocking, no
/// controlling terminal, never created or truncated), so that links are
/// followed only where the kernel follows them (fs.protected_symlinks), and
/// what was opened is looked at. Accepted: a regular file, a link to one, a
/// missing name in an existing folder (a missing last folder is made, one
/// level only), and a dangling link, whose target is created empty as
/// `echo > LINK` would create it (the link stays a link). Refused, with exit
/// EXIT_USAGE: every other kind of node ("FILE: not a regular file; ...") and
/// every error of that open (permission, a link the kernel will not follow).
/// On EXIT_OK the caller owns `r` and must commit or abandon it.
int resolve_replacement(const char* path, const char* nothing_done, replacement& r);

/// Creates the temporary file beside the target, with a name that fits
/// NAME_MAX whatever the target's length, and registers it for removal if a
/// signal ends the process. On a failure `r` is abandoned.
int make_temporary(replacement& r);

/// Gives the temporary file the owner, group and mode of the file it replaces
/// (or 0644 less the umask for a new one), flushes it to disk, renames it
/// over the target and flushes the folder. On a failure `r` is abandoned and
/// the old file stays as it was.
int commit_replacement(replacement& r);

/// Removes the temporary file (and a target created empty for a dangling
/// link) and closes what `r` holds. Safe to call on a committed or empty `r`.
void abandon_replacement(replacement& r);

/// Writes all of `size` bytes to `fd`, retrying short and interrupted writes.
bool write_all(int fd, const char* data, size_t size);

}  // namespace ctl
