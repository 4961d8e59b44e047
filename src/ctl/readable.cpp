/*
 * Resolves typed names to catalogue entries. A bad name is reported and counted but does not end
 * the loop, so one run shows every mistake.
 */
#include "ctl/readable.h"

#include "ctl/messages.h"
#include "ops/profile.h"

namespace ctl {

int find_readable(const char* verb, const params::device_type& type, const char* const* names,
                  int count, const params::param_entry** entries) {
  int errors = 0;
  for (int i = 0; i < count; ++i) {
    const int slot = ops::find_name_any_case(type.catalogue, type.num_params, names[i]);
    // Cleared before the checks, so that a rejected name leaves null for the duplicate scan of
    // later names.
    entries[i] = nullptr;
    if (slot < 0) {
      message("%s: no parameter '%s' on a %s device", verb, names[i], type.name);
      ++errors;
      continue;
    }
    const params::param_entry& e = type.catalogue[slot];
    if (!params::readable(e)) {
      message("%s: %s is write-only and cannot be read", verb, e.name);
      ++errors;
      continue;
    }
    bool twice = false;
    // Entries are compared, not spellings, so one name typed in two letter cases counts as twice.
    for (int j = 0; j < i; ++j) twice = twice || entries[j] == &e;
    if (twice) {
      message("%s: %s is named twice", verb, e.name);
      ++errors;
      continue;
    }
    entries[i] = &e;
  }
  return errors;
}

}  // namespace ctl
