#pragma once
// Rows of the real catalogues by name, for unit tests that need them.

#include <gtest/gtest.h>

#include <cstring>

#include "params/catalogue.h"

namespace test_entries {

/// The row called `name` of the type's catalogue (SmartHome unless told);
/// a failure of the test, and the first row, when it has none.
inline const params::param_entry& entry(const char* name,
                                        int type_code = params::DEVICE_TYPE_SMARTHOME) {
  const params::device_type& t = *params::find_device_type(type_code);
  for (int i = 0; i < t.num_params; ++i) {
    if (std::strcmp(t.catalogue[i].name, name) == 0) return t.catalogue[i];
  }
  ADD_FAILURE() << name << " is not in the " << t.name << " catalogue";
  return t.catalogue[0];
}

}  // namespace test_entries
