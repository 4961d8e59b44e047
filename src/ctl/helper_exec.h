#pragma once
// Verbs whose libraries afetunectl does not load itself (the console's web
// server, the metrics' exposition library) run as programs of their own,
// which take over the process with afetunectl's arguments.

#include "ctl/options.h"

namespace ctl {

/// Replaces this process with `program`, found beside afetunectl in the build
/// tree or in libexec/afetune of the prefix it is installed in, with the
/// arguments "afetunectl [-s SELECTOR] [-a] VERB ARGS..." (argv[0] is the
/// verb). Returns only when it cannot be started: EXIT_USAGE, after a message.
int exec_helper(const char* program, const ctl_options& options, int argc, char** argv);

/// What a helper does with its arguments: fills `options` from -s and -a
/// and checks that `verb` follows. Returns the index of the verb in argv, or
/// -1 after a usage error (`exit_code` is then set).
int parse_helper_args(int argc, char** argv, const char* verb, ctl_options& options,
                      int& exit_code);

}  // namespace ctl
