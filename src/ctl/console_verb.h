#pragma once
// The console's own program: the serve verb with its web server, which
// afetunectl serve hands its process to.

#include "ctl/options.h"

namespace ctl {

/// Serves the console until a stop signal; the verb's arguments as
/// afetunectl serve took them (argv[0] is "serve").
int run_console(const ctl_options& options, int argc, char** argv);

}  // namespace ctl
