#pragma once
// Running a verb on the chosen devices: one device in this process, or with
// -a every device at once, each in a child process of its own.
//
// The USB library keeps process-wide state and is not safe to use from
// several threads, nor to carry across fork() once initialised. So with -a
// this process never starts the library: it lists the devices from sysfs (or,
// on a host without it, a first child lists them through the library), and
// then each device gets a child that connects on its own, its library shown
// that one device alone. Each child's output
// is gathered and printed when it ends, in bus order, so the output of two
// devices never interleaves.

#include "ctl/options.h"
#include "transport/control_host_support.h"

namespace ctl {

/// The work on one device; returns that device's exit code. What it prints
/// on stdout and stderr is its output.
using device_job = int (*)(transport::device_location where, void* context);

/// Chooses the devices as choose_devices does (with `all`, every device -s
/// leaves) and runs `job` on each. Without `all` it runs in this process.
/// With `all` the jobs run concurrently in child processes; each device's
/// stdout, then its stderr, is printed in bus order as soon as it and every
/// device before it have finished. Returns the highest exit code. A signal
/// that ends the program (SIGINT, SIGTERM, SIGHUP) is passed on to the
/// children; the output they leave is printed, then the program ends by that
/// signal.
///
/// With `all`, every line a device's process wrote on stderr starts with
/// "afetunectl: BUS:DEV: " (the transport's and the USB library's lines
/// included), and with `json` a device that ends with a nonzero code and
/// printed nothing on stdout gets the object {"device", "error": {"exit",
/// "message"}} there, "message" being its last message without the prefix.
int run_on_chosen(const ctl_options& options, bool all, device_job job, void* context,
                  bool json = false);

}  // namespace ctl
