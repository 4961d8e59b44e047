#pragma once
// Profile files: read whole and bounded, written atomically.

#include <cstddef>

namespace ctl {

/// Reads a profile: FILE, or standard input for "-". Only regular files (and
/// whatever standard input is) are read, at most ops::PROFILE_MAX_BYTES of
/// them, into `buffer` (which holds `cap` bytes, cap > PROFILE_MAX_BYTES).
/// Sets `size`, and `name` to what messages call the file ("<stdin>" for
/// "-"). Returns EXIT_OK, or EXIT_USAGE after a message.
int read_profile_file(const char* path, char* buffer, size_t cap, size_t& size, const char*& name);

/// Replaces FILE with `size` bytes of `text` so that a reader sees either the
/// old file or the whole new one: a temporary file in the same folder,
/// flushed to disk, then renamed over FILE (over the target of a symbolic
/// link). An existing file keeps its permissions; a missing last folder
/// (/etc/afetune) is made. On any failure the temporary file is removed,
/// FILE is left as it was, and EXIT_USAGE is returned after a message.
int write_profile_file(const char* path, const char* text, size_t size);

}  // namespace ctl
