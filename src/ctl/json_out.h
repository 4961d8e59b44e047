#pragma once
// afetunectl's machine-readable output: one JSON value per line, keys in the
// order they are documented. Floats are written as the double their 32 bits
// widen to, which any JSON reader parses back to the same float.

#include <nlohmann/json.hpp>
#include <string>

#include "params/catalogue.h"
#include "transport/control_host_support.h"

namespace ctl {

using json = nlohmann::ordered_json;

/// A value as JSON: an integer for an integer parameter, a number for a float
/// one (null for a float that is not finite, which JSON cannot hold).
json json_value(const params::param_entry& entry, params::param_value value);

/// "BBB:DDD" of the device, as every object names it.
json json_device(transport::device_location where);

/// `value` as one line of text, newline included.
std::string json_line(const json& value);

/// Writes `value` on one line of stdout and flushes it. False when the line
/// could not be written (errno tells why; the failure is noted, and the end
/// of the program reports it).
bool print_json_line(const json& value);

}  // namespace ctl
