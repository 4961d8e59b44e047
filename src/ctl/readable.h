#pragma once
// Parameter names typed by a person, resolved to readable entries of the
// connected device's catalogue.

#include "params/catalogue.h"

namespace ctl {

/// Looks up each of `names` (any letter case) in the catalogue of `type`
/// into `entries`, in the order given. Every name that is unknown, write-only
/// or given twice gets a message "VERB: ..." on stderr. Returns the number of
/// such names; `entries` is usable only when it is 0.
int find_readable(const char* verb, const params::device_type& type, const char* const* names,
                  int count, const params::param_entry** entries);

}  // namespace ctl
