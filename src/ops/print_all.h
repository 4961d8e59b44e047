#pragma once
// PRINTALL: every parameter, then the four microphone filters and the model.

#include "params/catalogue.h"

namespace ops {

/// Reads every entry of `catalogue` through run_param_command, then dumps
/// AECFILTER 0 to 3 and NLMODEL under their headers. Never stops early and
/// always returns 0; the output ends without a newline.
int print_all(const params::param_entry* catalogue);

}  // namespace ops
