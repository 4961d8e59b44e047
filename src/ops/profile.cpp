#include "ops/profile.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ops/value_parse.h"
#include "params/value_text.h"

namespace ops {

using params::param_entry;
using params::param_value;

namespace {

bool equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (params::upper_ascii(a[i]) != params::upper_ascii(b[i])) return false;
  }
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Pieces of a view that cannot throw, since every position comes from a
// search of the same view.
std::string_view head(std::string_view s, size_t n) {
  return {s.data(), n < s.size() ? n : s.size()};
}
std::string_view tail(std::string_view s, size_t from) {
  return from < s.size() ? std::string_view(s.data() + from, s.size() - from) : std::string_view();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal integer, the whole text: an optional sign and digits. Values past
// the 32-bit range saturate, so the range check refuses them.
value_check parse_int(std::string_view t, int32_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size() || !is_digit(t[i])) return VALUE_INVALID;
  int64_t v = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    v = v * 10 + (t[i] - '0');
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  if (i != t.size()) return VALUE_TRAILING;
  if (negative) v = -v;
  out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  return VALUE_OK;
}

value_check parse_float(std::string_view t, float& out) {
  char buf[PROFILE_MAX_LINE + 1];
  if (t.size() >= sizeof buf) return VALUE_INVALID;
  std::memcpy(buf, t.data(), t.size());
  buf[t.size()] = '\0';
  // strtof would skip leading blanks; the caller has trimmed them, and any
  // other leading byte must start the number itself.
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(buf, &end);
  const bool underflow = errno == ERANGE && std::fabs(v) < FLT_MIN;
  if (end == buf) return VALUE_INVALID;
  if (static_cast<size_t>(end - buf) != t.size()) return VALUE_TRAILING;
  if (std::isnan(v)) return VALUE_NAN;
  // A number that is not zero but that single precision holds only as zero
  // or as a denormal is not what the device would hold.
  if (underflow || std::fpclassify(v) == FP_SUBNORMAL) return VALUE_TINY;
  // The device has no signed zero: -0 is 0, which is what it reports back.
  out = v == 0.0f ? 0.0f : v;
  return VALUE_OK;
}

// A piece of the file fit to quote in a message: printable ASCII only, cut
// at 40 characters.
struct quote {
  char text[48];
};
quote quoted(std::string_view s) {
  quote q{};
  size_t n = 0;
  for (; n < s.size() && n < 40; ++n) {
    const unsigned char c = static_cast<unsigned char>(s[n]);
    q.text[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (s.size() > 40) std::memcpy(q.text + n, "...", 4);
  return q;
}

// One message, formatted into a line buffer and handed to the sink.
struct reporter {
  const profile_error_sink& sink;
  int count;
  [[gnu::format(printf, 3, 4)]] void operator()(int line, const char* format, ...) {
    char what[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    sink(line, what);
    ++count;
  }
};

void report_value_error(reporter& report, int line, const param_entry& e, std::string_view text,
                        value_check c) {
  const quote v = quoted(text);
  switch (c) {
    case VALUE_EMPTY: report(line, "%s: missing value after '='", e.name); break;
    case VALUE_INVALID:
      report(line, "%s: '%s' is not %s", e.name, v.text,
             e.type == params::PARAM_INT ? "a decimal integer" : "a number");
      break;
    case VALUE_TRAILING:
      report(line, "%s: '%s' has characters after the number", e.name, v.text);
      break;
    case VALUE_NAN: report(line, "%s: '%s' is not a number", e.name, v.text); break;
    case VALUE_TINY:
      report(line, "%s: %s is too close to zero for single precision (smallest %.9g)", e.name,
             v.text, static_cast<double>(FLT_MIN));
      break;
    case VALUE_ABOVE:
      report(line, "%s: %s is above the maximum %s", e.name, v.text,
             params::format_value(e, e.max, params::VALUE_EXACT).text);
      break;
    case VALUE_BELOW:
      report(line, "%s: %s is below the minimum %s", e.name, v.text,
             params::format_value(e, e.min, params::VALUE_EXACT).text);
      break;
    case VALUE_OK: break;
  }
}

// How a fault of one NAME = VALUE is told: where its first mention was, and
// what a read-only value cannot be.
struct wording {
  const char* read_only;  ///< "%s is read-only and cannot be restored"
  const char* twice;      ///< "%s is set twice (first on line %d)"
};
constexpr wording PROFILE_WORDING = {"%s is read-only and cannot be restored",
                                     "%s is set twice (first on line %d)"};
constexpr wording ARGUMENT_WORDING = {"%s is read-only and cannot be set",
                                      "%s is given twice (first as argument %d)"};

// One NAME = VALUE of a section of `type`, the rules shared by profile lines
// and NAME=VALUE arguments: a known name, writable, given once (`first` holds
// the position of each slot's first mention, 0 while unseen), and a value of
// its type in range. A good one is appended to `out`.
void check_value_line(const params::device_type& type, std::string_view name,
                      std::string_view value_text, int position, const wording& words, int* first,
                      profile_section& out, reporter& fail);

// Every section header in the order of their names, "[a], [b] or [c]".
struct section_list_text {
  char text[params::DEVICE_TYPE_COUNT * 32];
};

constexpr section_list_text make_section_list() {
  section_list_text out{};
  size_t n = 0;
  auto add = [&](std::string_view s) {
    for (char c : s) out.text[n++] = c;
  };
  // Each round takes the smallest name after the one before.
  std::string_view previous;
  for (int round = 0; round < params::DEVICE_TYPE_COUNT; ++round) {
    std::string_view next;
    for (const params::device_type& t : params::DEVICE_TYPES) {
      const std::string_view name = t.section;
      if (name > previous && (next.empty() || name < next)) next = name;
    }
    if (round > 0) add(round == params::DEVICE_TYPE_COUNT - 1 ? " or " : ", ");
    add("[");
    add(next);
    add("]");
    previous = next;
  }
  return out;
}

constexpr section_list_text SECTION_LIST_TEXT = make_section_list();
constexpr const char* SECTION_LIST = SECTION_LIST_TEXT.text;

constexpr int NO_SECTION = -1;
constexpr int BAD_SECTION = -2;  // after an unknown header: its lines are not checked

void check_value_line(const params::device_type& type, std::string_view name,
                      std::string_view value_text, int position, const wording& words, int* first,
                      profile_section& out, reporter& fail) {
  const int slot = find_name_any_case(type.catalogue, type.num_params, name);
  if (slot < 0) {
    fail(position, "unknown parameter '%s' for %s devices", quoted(name).text, type.name);
    return;
  }
  const param_entry& e = type.catalogue[slot];
  if (e.rw == params::RW_READ_ONLY) {
    fail(position, words.read_only, e.name);
    return;
  }
  if (first[slot] != 0) {
    fail(position, words.twice, e.name, first[slot]);
    return;
  }
  first[slot] = position;
  param_value v{};
  const value_check c = parse_profile_value(e, value_text, v);
  if (c != VALUE_OK) {
    report_value_error(fail, position, e, value_text, c);
    return;
  }
  out.values[out.count++] = {slot, v, position};
}

}  // namespace

int find_name_any_case(const param_entry* table, int count, std::string_view name) {
  for (int i = 0; i < count; ++i) {
    if (equal_any_case(table[i].name, name)) return i;
  }
  return -1;
}

value_check parse_profile_value(const param_entry& entry, std::string_view text, param_value& out) {
  if (text.empty()) return VALUE_EMPTY;
  param_value value{};
  if (entry.type == params::PARAM_INT) {
    int32_t v = 0;
    const value_check c = parse_int(text, v);
    if (c != VALUE_OK) return c;
    value = params::int_value(v);
  } else {
    float v = 0;
    const value_check c = parse_float(text, v);
    if (c != VALUE_OK) return c;
    value = params::float_value(v);
  }
  // The same range rule as a value written with afetune.
  switch (range_of(entry, value)) {
    case ABOVE_MAX: return VALUE_ABOVE;
    case BELOW_MIN: return VALUE_BELOW;
    case IN_RANGE: break;
  }
  out = value;
  return VALUE_OK;
}

const profile_section& section_of(const profile& p, const params::device_type& type) {
  return p.sections[&type - params::DEVICE_TYPES];
}

namespace {

// The state of a profile being read: the section the lines belong to, and
// where each name was first given, per section.
struct profile_reader {
  profile& out;
  reporter& fail;
  int section = NO_SECTION;
  // First line of each slot of each section, 0 while unset.
  int seen[params::DEVICE_TYPE_COUNT][PROFILE_MAX_VALUES] = {};

  // "[name]": the section of a device type, or BAD_SECTION whose lines are
  // skipped after the one report.
  void header(int line_no, std::string_view line) {
    section = BAD_SECTION;
    if (line.back() != ']') {
      fail(line_no, "section header without ']'");
      return;
    }
    const std::string_view name = trim(head(tail(line, 1), line.size() - 2));
    for (int i = 0; i < params::DEVICE_TYPE_COUNT; ++i) {
      if (equal_any_case(params::DEVICE_TYPES[i].section, name)) section = i;
    }
    if (section == BAD_SECTION) {
      fail(line_no, "unknown section [%s]; expected %s", quoted(name).text, SECTION_LIST);
    } else {
      out.sections[section].present = true;
    }
  }

  // "NAME = VALUE", checked against the catalogue of the current section.
  void assignment(int line_no, std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      fail(line_no, "expected NAME = VALUE, found '%s'", quoted(line).text);
      return;
    }
    const std::string_view name = trim(head(line, eq));
    const std::string_view value_text = trim(tail(line, eq + 1));
    if (name.empty()) {
      fail(line_no, "missing parameter name before '='");
      return;
    }
    if (section == BAD_SECTION) return;
    if (section == NO_SECTION) {
      fail(line_no, "'%s' is outside a section; start one with %s", quoted(name).text,
           SECTION_LIST);
      return;
    }
    const params::device_type& type = params::DEVICE_TYPES[section];
    check_value_line(type, name, value_text, line_no, PROFILE_WORDING, seen[section],
                     out.sections[section], fail);
  }
};

}  // namespace

int parse_profile(std::string_view text, profile& out, const profile_error_sink& sink) {
  out = profile{};
  reporter fail{sink, 0};
  if (text.size() > PROFILE_MAX_BYTES) {
    fail(0, "larger than %zu bytes; not a profile", PROFILE_MAX_BYTES);
    return fail.count;
  }
  // A byte order mark, as some editors write one at the start.
  if (head(text, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  profile_reader reader{out, fail};
  int line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const size_t nl = text.find('\n');
    std::string_view line = head(text, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    if (line.size() > PROFILE_MAX_LINE) {
      fail(line_no, "line longer than %zu bytes", PROFILE_MAX_LINE);
      continue;
    }
    if (line.find('\0') != std::string_view::npos) {
      fail(line_no, "NUL byte in line; not a text file");
      continue;
    }
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = head(line, hash);
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      reader.header(line_no, line);
    } else {
      reader.assignment(line_no, line);
    }
  }
  return fail.count;
}

int check_assignments(const params::device_type& type, const std::string_view* texts, int count,
                      profile_section& out, const profile_error_sink& sink) {
  out = profile_section{};
  out.present = true;
  reporter fail{sink, 0};
  int first[PROFILE_MAX_VALUES] = {};
  for (int i = 0; i < count; ++i) {
    const int position = i + 1;
    const std::string_view text = texts[i];
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
      fail(position, "expected NAME=VALUE, found '%s'", quoted(text).text);
      continue;
    }
    const std::string_view name = trim(head(text, eq));
    if (name.empty()) {
      fail(position, "missing parameter name before '='");
      continue;
    }
    check_value_line(type, name, trim(tail(text, eq + 1)), position, ARGUMENT_WORDING, first, out,
                     fail);
  }
  return fail.count;
}

size_t format_profile(const profile_origin& origin, const param_value* values, char* out,
                      size_t cap) {
  const params::device_type& type = *origin.type;
  size_t used = 0;
  bool fits = true;
  auto add = [&](const char* format, auto... args) {
    if (!fits) return;
    const int n = std::snprintf(out + used, cap - used, format, args...);
    if (n < 0 || static_cast<size_t>(n) >= cap - used) {
      fits = false;
      return;
    }
    used += static_cast<size_t>(n);
  };
  if (cap == 0) return 0;
  add("# afetunectl profile of the %s device at bus %03d device %03d,\n"
      "# firmware %d.%d.%d, stored %s.\n",
      type.name, origin.bus, origin.devnum, origin.firmware_major, origin.firmware_minor,
      origin.firmware_patch, origin.time_text);
  add("%s",
      "# Edit the values, then load them with: afetunectl restore FILE\n"
      "# Read-only values are shown as comments; write-only parameters cannot be read.\n");
  add("[%s]\n", type.section);
  for (int i = 0; i < type.num_params; ++i) {
    const param_entry& e = type.catalogue[i];
    if (!params::readable(e)) continue;
    // The device has no signed zero, so a profile never says -0.
    const params::param_value v =
        e.type == params::PARAM_FLOAT && params::as_float(values[i]) == 0.0f
            ? params::float_value(0.0f)
            : values[i];
    const params::value_text value = params::format_value(e, v, params::VALUE_EXACT);
    if (e.rw == params::RW_READ_ONLY) {
      add("# %s = %s (read-only)\n", e.name, value.text);
    } else {
      add("%s = %s\n", e.name, value.text);
    }
  }
  return fits ? used : 0;
}

}  // namespace ops
