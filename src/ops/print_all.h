#pragma once
// PRINTALL: every parameter, then the four microphone filters and the model.

#include "ops/results.h"
#include "params/catalogue.h"
#include "transport/control_host_support.h"

namespace ops {

/// Reads every entry of the catalogue of `type` over `conn` through run_param_command, then dumps
/// AECFILTER 0 to 3 and NLMODEL under their headers. Never stops early and
/// always returns RESULT_OK; the output ends without a newline.
command_result print_all(transport::connection& conn, const params::device_type& type);

}  // namespace ops
