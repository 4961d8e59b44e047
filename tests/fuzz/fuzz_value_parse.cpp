// Value texts: the integer parse saturates where strtoll overflows and agrees
// with sscanf("%d") in range; the float parse agrees with strtof.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ops/value_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* t = text.c_str();  // stops at an embedded NUL, as argv would

  const int32_t v = ops::parse_int_value(t);
  errno = 0;
  const long long ref = std::strtoll(t, nullptr, 10);
  const long long clamped = ref > INT32_MAX ? INT32_MAX : ref < INT32_MIN ? INT32_MIN : ref;
  if (v != clamped) std::abort();
  if (errno == 0 && ref >= INT32_MIN && ref <= INT32_MAX) {
    int scanned = 0;
    std::sscanf(t, "%d", &scanned);
    if (scanned != v) std::abort();
  }

  const float f = ops::parse_float_value(t);
  const float fref = std::strtof(t, nullptr);
  if (!(std::isnan(f) && std::isnan(fref)) && std::memcmp(&f, &fref, sizeof f) != 0) std::abort();
  return 0;
}
