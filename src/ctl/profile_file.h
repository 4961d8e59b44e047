#pragma once
// Profile files: read whole and bounded, written atomically.

#include <cstddef>

#include "ops/profile.h"

namespace ctl {

/// Reads FILE (or "-") with read_profile_file and checks it whole: every bad
/// line is reported as "FILE:LINE: what is wrong". Returns EXIT_OK with
/// `profile` filled and `name` set as read_profile_file sets it, or the exit
/// code after the messages.
int load_profile(const char* path, ops::profile& profile, const char*& name);

/// Reads a profile: FILE, or standard input for "-". Only regular files (and
/// whatever standard input is) are read, at most ops::PROFILE_MAX_BYTES of
/// them, into `buffer` (which holds `cap` bytes, cap > PROFILE_MAX_BYTES).
/// Sets `size`, and `name` to what messages call the file ("<stdin>" for
/// "-"). Returns EXIT_OK, or EXIT_USAGE after a message.
int read_profile_file(const char* path, char* buffer, size_t cap, size_t& size, const char*& name);

/// Replaces FILE with `size` bytes of `text` through resolve_replacement,
/// make_temporary and commit_replacement (ctl/file_replace.h): a reader sees
/// the old file or the whole new one, links are followed only where the
/// kernel follows them, and owner, group and mode are kept. Returns EXIT_OK,
/// or EXIT_USAGE after a message ending "nothing was stored", FILE as it was.
int write_profile_file(const char* path, const char* text, size_t size);

}  // namespace ctl
