#pragma once
// Ending a verb by SIGINT, SIGTERM or SIGHUP: what the verb leaves on disk is
// removed, a child it started is stopped, and the process then ends by that
// same signal, so that the shell sees 130, 143 or 129 and a loop around
// afetunectl stops. The device is closed with the process.
//
// Signal handlers cannot be handed state, so the files to remove sit in a
// small table of this unit; everything in it is async-signal-safe.

#include <sys/types.h>

namespace ctl {

/// Installs the handler for SIGINT, SIGTERM and SIGHUP, except for a signal
/// that was ignored when the program started (nohup, a background job),
/// which stays ignored. The handler removes every registered file, sends
/// SIGTERM to the registered child, and ends the process by the signal.
void end_by_signal_with_cleanup();

/// Blocks (true) or unblocks (false) the three signals, so that a file is
/// never created without being registered, or removed while still listed.
void hold_stop_signals(bool hold);

/// Registers the file `name` in the folder `folder_fd` for removal if a
/// signal ends the process; `name` must stay valid until it is forgotten.
/// Returns a slot for forget_removal, or -1 when the table is full.
int register_removal(int folder_fd, const char* name);
void forget_removal(int slot);

/// The child (gnuplot) to stop if a signal ends the process; 0 for none.
void register_child(pid_t pid);

/// Ends the process by `sig`: its default action is restored, it is
/// unblocked and raised. For a verb that caught the signal itself (the
/// monitor) and has cleaned up.
[[noreturn]] void end_by(int sig);

}  // namespace ctl
