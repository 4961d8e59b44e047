#pragma once
// The verbs of afetunectl. Each row of the verb table (verbs.cpp) names a verb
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

#include <getopt.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>

#include "ctl/connect.h"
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

/// Every verb, in the order --help lists them.
std::span<const verb> verb_table();

/// The row of `name`, or nullptr.
const verb* find_verb(const char* name);

/// Prints the usage of one verb on stdout.
void print_verb_usage(const verb& v);

/// What a verb's argument parser returns: nothing when the verb should go on,
/// or the exit code to end with (after --help, or a usage error).
using go_on = std::optional<int>;

/// Arguments of a verb that takes at most one FILE (which may be "-"):
/// "-h"/"--help" prints the verb's usage, "--" ends the options, and when
/// `json` is given "--json" sets it. Goes on with `file` set
/// (DEFAULT_PROFILE when none was given).
go_on parse_file_args(int argc, char** argv, const char*& file, bool* json = nullptr);

/// Handles one option of a verb: getopt_long's code for it and its argument
/// (nullptr when it takes none). Returns nothing to go on, or an exit code.
using option_handler = std::function<go_on(int code, const char* arg)>;

/// Scans the options of a verb with getopt_long: `short_options` as getopt
/// takes them and `long_options` (no terminating row), both without help,
/// which is added: -h and --help print the verb's usage and then
/// `extra_help` (unless null) and end with EXIT_OK. A missing argument and
/// an unknown option are usage errors that name the verb. Options may come
/// after operands; on going on `optind` is the first operand.
go_on verb_getopt(int argc, char** argv, const char* short_options,
                  std::initializer_list<option> long_options, const char* extra_help,
                  const option_handler& on_option);

/// The one device a verb without -a runs on (chosen as -s says) connected,
/// claiming the control interface when `claim`. Returns EXIT_OK with `out`
/// open, or the exit code after a message.
int connect_one(const ctl_options& options, bool claim, connected_device& out);

int run_list(const ctl_options& options, int argc, char** argv);
int run_store(const ctl_options& options, int argc, char** argv);
int run_restore(const ctl_options& options, int argc, char** argv);
int run_diff(const ctl_options& options, int argc, char** argv);
int run_get(const ctl_options& options, int argc, char** argv);
int run_set(const ctl_options& options, int argc, char** argv);
int run_monitor(const ctl_options& options, int argc, char** argv);
int run_plot(const ctl_options& options, int argc, char** argv);
int run_serve(const ctl_options& options, int argc, char** argv);
int run_metrics(const ctl_options& options, int argc, char** argv);

}  // namespace ctl
