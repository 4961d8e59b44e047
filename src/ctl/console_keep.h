#pragma once
// "Keep as the plug-in profile": the console writes a device's values to the
// profile the restore-on-plug-in service reads, as store does.

#include <string>

#include "ctl/connect.h"

namespace ctl {

/// Whether this process may replace the profile at `path`: its folder (or,
/// when that folder is missing, the folder store would make it in) is
/// writable and searchable by the effective user, and an existing file is a
/// regular one it may write. Sets `why` to the reason when not.
bool may_keep_at(const std::string& path, std::string& why);

/// Reads every value store keeps from the open device `d` and replaces the
/// file at `path` with the profile store would write, through store's safe
/// replacement. Returns true, or false with `why` set (a failed read names
/// its parameter; the file is then as it was).
bool keep_profile(connected_device& d, const std::string& path, std::string& why,
                  uint8_t& transfer);

}  // namespace ctl
