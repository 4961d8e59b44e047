#pragma once
// Monitor output for logs and pipes: one line per sample,
// "TIME NAME=VALUE NAME=VALUE ..." with TIME in seconds since the first sample.

#include <cstddef>
#include <cstdio>

#include "ops/param_sample.h"
#include "params/catalogue.h"
#include "params/value_text.h"

namespace ctl {

/// The value as text as afetune prints it (VALUE_SHORT), "NA" when its read
/// failed.
params::value_text format_sample_value(const params::param_entry& entry,
                                       const ops::sampled_value& value);

/// Writes one sample line and flushes it, so a reader of the pipe sees each
/// sample as it is taken. Returns false when the line could not be written.
bool write_sample_line(FILE* out, double seconds, const params::param_entry* const* entries,
                       const ops::sampled_value* values, int count);

}  // namespace ctl
