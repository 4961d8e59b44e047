#pragma once
// Monitor output for logs and pipes: one line per sample,
// "TIME NAME=VALUE NAME=VALUE ..." with TIME in seconds since the first sample.

#include <cstddef>
#include <cstdio>

#include "ops/param_sample.h"
#include "params/catalogue.h"

namespace ctl {

/// The value as text: "%d" for an integer, "%g" for a float (as afetune
/// prints them), "NA" when its read failed.
void format_sample_value(const params::param_entry& entry, const ops::sampled_value& value,
                         char* out, size_t out_size);

/// Writes one sample line and flushes it, so a reader of the pipe sees each
/// sample as it is taken. Returns false when the line could not be written.
bool write_sample_line(FILE* out, double seconds, const params::param_entry* const* entries,
                       const ops::sampled_value* values, int count);

}  // namespace ctl
