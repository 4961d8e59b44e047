// Profiles: any input is either refused with one "FILE:LINE: ..." line per
// error, or gives values that are in range, writable, each set once, and
// that survive being stored and read again bit for bit.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ops/profile.h"
#include "params/value_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Every report is one line of text with a line number within the input.
struct reports {
  int count;
  int lines;
};
void count_report(reports& r, int line, const char* what) {
  check(line >= 0 && line <= r.lines);
  check(what[0] != '\0' && std::strchr(what, '\n') == nullptr);
  ++r.count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static ops::profile p;
  reports r{0, 1};
  for (char c : text) r.lines += c == '\n';
  const int count =
      ops::parse_profile(text, p, [&](int line, const char* what) { count_report(r, line, what); });
  check(count == r.count);
  if (count != 0) return 0;

  for (const auto& type : params::DEVICE_TYPES) {
    const ops::profile_section& s = ops::section_of(p, type);
    check(s.count >= 0 && s.count <= type.num_params);
    bool seen[ops::PROFILE_MAX_VALUES] = {};
    params::param_value values[ops::PROFILE_MAX_VALUES] = {};
    for (int i = 0; i < type.num_params; ++i) values[i] = type.catalogue[i].min;
    for (int i = 0; i < s.count; ++i) {
      const ops::profile_value& v = s.values[i];
      check(v.slot >= 0 && v.slot < type.num_params && !seen[v.slot]);
      seen[v.slot] = true;
      const params::param_entry& e = type.catalogue[v.slot];
      check(e.rw != params::RW_READ_ONLY);
      const params::value_text text = params::format_value(e, v.value, params::VALUE_EXACT);
      params::param_value back{};
      check(ops::parse_profile_value(e, text.text, back) == ops::VALUE_OK);
      check(back.bits == v.value.bits);
      values[v.slot] = v.value;
    }
    // What store would write of these values reads back the same.
    const ops::profile_origin origin{&type, 1, 2, 3, 1, 2, "now"};
    static ops::profile again;
    static char stored[ops::PROFILE_TEXT_MAX];
    const size_t n = ops::format_profile(origin, values, stored, sizeof stored);
    check(n > 0);
    reports none{0, 1000};
    check(ops::parse_profile(std::string_view(stored, n), again, [&](int line, const char* what) {
            count_report(none, line, what);
          }) == 0);
    const ops::profile_section& a = ops::section_of(again, type);
    for (int i = 0; i < a.count; ++i) {
      check(a.values[i].value.bits == values[a.values[i].slot].bits);
    }
  }
  return 0;
}
