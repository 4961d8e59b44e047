#pragma once
// afetunectl metrics: what a fleet watches, in the Prometheus text format.
// Built into afetunectl-metrics, the only program that links the exposition
// library; afetunectl hands the verb over to it.

#include "ctl/options.h"

namespace ctl {

/// "metrics [--profile FILE] [-o FILE]" (argv[0] is the verb) on the devices
/// -s leaves (every one of them with -a, else exactly one): each is connected
/// in turn in this process, identified, read whole and compared with the
/// profile. Prints the metrics on stdout, or replaces FILE with them as
/// store replaces its profile. Returns the exit code.
int run_metrics_here(const ctl_options& options, int argc, char** argv);

}  // namespace ctl
