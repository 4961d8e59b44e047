#pragma once
// Reading and writing one parameter by name: the entry point for every command
// line that names a parameter, the per-parameter help and the coefficient dumps.

#include "ops/coef_dump.h"
#include "ops/results.h"
#include "params/catalogue.h"

namespace ops {

/// Size of the upper-cased name copy, NUL included.
inline constexpr int NAME_BUF_SIZE = 32;

/// Handles one request for `name` on a device of `type` over `conn`: an empty name does nothing;
/// "NLMODEL" and "AECFILTER" in any case dump coefficients; any other name is looked up
/// upper-cased, its value parsed, access and range checked, read or written,
/// and a result line printed. ("--help NAME" is the front end's.)
/// Returns RESULT_OK, RESULT_NOT_FOUND, RESULT_ARG_COUNT (dumps),
/// RESULT_ACCESS_REFUSED, RESULT_ABOVE_MAX, RESULT_BELOW_MIN or
/// RESULT_TRANSFER_FAILED.
command_result run_param_command(transport::connection& conn, const params::device_type& type,
                                 const char* name, int mode, const char* value_text);

}  // namespace ops
