// The check of NAME=VALUE arguments that afetunectl set and the console's
// writes share: for every device type, any lines are either refused, one
// report per fault, or give values in range of writable parameters, each
// set once.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ops/profile.h"
#include "params/catalogue.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  while (!text.empty() && texts.size() < ops::PROFILE_MAX_VALUES) {
    const size_t end = text.find('\n');
    texts.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  const int count = static_cast<int>(texts.size());
  static ops::profile_section out;
  for (const params::device_type& type : params::DEVICE_TYPES) {
    int reports = 0;
    const int faults =
        ops::check_assignments(type, texts.data(), count, out, [&](int line, const char* what) {
          check(line >= 1 && line <= count);
          check(std::strchr(what, '\n') == nullptr);
          ++reports;
        });
    check(faults == reports);
    if (faults != 0) continue;
    check(out.present && out.count == count);
    for (int i = 0; i < out.count; ++i) {
      const params::param_entry& e = type.catalogue[out.values[i].slot];
      check(e.rw != params::RW_READ_ONLY);
      for (int j = 0; j < i; ++j) check(out.values[j].slot != out.values[i].slot);
    }
  }
  return 0;
}
