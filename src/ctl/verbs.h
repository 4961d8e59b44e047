#pragma once
// The verbs of afetunectl. Each row of the verb table (main.cpp) names a verb
// and the function that runs it; the function parses the verb's own
// arguments (argv[0] is the verb) and returns the exit code.
//
// Memory: afetune makes no heap allocation at all, since it runs once per
// value in scripts and loops and its start-up is measured against a plain C
// program. afetunectl does not keep that rule. A verb runs once over a whole
// tuning, so its cost is the transfers, not the allocator; and a process that
// serves several devices at once cannot share static buffers between them.
// Verbs use std::string, std::vector and the stack, and keep no static
// buffers; the operations below them (src/ops) still allocate nothing of
// their own.

#include "ctl/options.h"

namespace ctl {

using verb_function = int (*)(const ctl_options& options, int argc, char** argv);

struct verb {
  const char* name;
  verb_function run;
  bool takes_all;        ///< accepts -a
  const char* synopsis;  ///< what follows the verb, for --help
  const char* help;      ///< one line
};

/// The row of `name`, or nullptr.
const verb* find_verb(const char* name);

/// Prints the usage of one verb on stdout.
void print_verb_usage(const verb& v);

/// Arguments of a verb that takes at most one FILE (which may be "-"):
/// "-h"/"--help" prints the verb's usage, "--" ends the options. Returns -1
/// when the verb should go on, with `file` set (DEFAULT_PROFILE when none
/// was given), or the exit code to end with.
int parse_file_args(int argc, char** argv, const char*& file);

int run_list(const ctl_options& options, int argc, char** argv);
int run_store(const ctl_options& options, int argc, char** argv);
int run_restore(const ctl_options& options, int argc, char** argv);
int run_diff(const ctl_options& options, int argc, char** argv);
int run_monitor(const ctl_options& options, int argc, char** argv);
int run_plot(const ctl_options& options, int argc, char** argv);
int run_serve(const ctl_options& options, int argc, char** argv);

}  // namespace ctl
