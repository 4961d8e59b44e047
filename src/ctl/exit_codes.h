#pragma once
// Exit codes of afetunectl. Scripts and the restore-on-plug-in unit rely on
// them; with -a the worst (highest) code of all devices is returned.

namespace ctl {

inline constexpr int EXIT_OK = 0;
/// diff found differences.
inline constexpr int EXIT_DIFFERENT = 1;
/// Bad usage, a profile that cannot be read or written, or an invalid
/// profile; nothing was written to the device.
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INVALID_PROFILE = EXIT_USAGE;
/// No device, no device chosen, or the connection failed.
inline constexpr int EXIT_NO_DEVICE = 3;
/// A transfer failed during the verb.
inline constexpr int EXIT_TRANSFER = 4;

/// The code of a run over several devices.
constexpr int worst(int a, int b) { return a > b ? a : b; }

}  // namespace ctl
