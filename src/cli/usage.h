#pragma once
// The usage text.

namespace cli {

/// Prints the usage text on standard output.
void print_usage();

}  // namespace cli
