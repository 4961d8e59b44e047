/*
 * Writes the command summary to standard output with a single fputs; the text is not a format
 * string, so a percent sign added to it would print as it is.
 */
#include "cli/usage.h"

#include <cstdio>

namespace cli {

void print_usage() {
  std::fputs(
      "Usage:\n\n"
      " <parameter>\t\tReturn the current value of <parameter>\n"
      " <parameter> <value>\tAssign <value> to <parameter>\n"
      " --help (-h)\t\tDisplay this information\n"
      " --help (-h) <parameter>\tDisplay information for <parameter>\n"
      " parameters (-p)\t\tDisplay the list of parameters\n"
      " tuning_cmds (-tc)\t\tDisplay the list of tuning commands\n"
      "\n",
      stdout);
}

}  // namespace cli
