#include "ops/profile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ops {

using params::param_entry;
using params::param_value;

const profile_type profile_types[PROFILE_TYPE_COUNT] = {
    {2, "smarthome", "SmartHome", params::params_smarthome, params::SMARTHOME_NUM_PARAMS},
    {1, "smarttv", "SmartTV", params::params_smarttv, params::SMARTTV_NUM_PARAMS},
};

const profile_type* profile_type_of(int device_type) {
  for (const auto& t : profile_types) {
    if (t.device_type == device_type) return &t;
  }
  return nullptr;
}

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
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
  const float v = std::strtof(buf, &end);
  if (end == buf) return VALUE_INVALID;
  if (static_cast<size_t>(end - buf) != t.size()) return VALUE_TRAILING;
  if (std::isnan(v)) return VALUE_NAN;
  out = v;
  return VALUE_OK;
}

// A piece of the file fit to quote in a message: printable ASCII only, cut
// at 40 characters.
std::string quoted(std::string_view s) {
  std::string q;
  for (size_t i = 0; i < s.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    q += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (s.size() > 40) q += "...";
  return q;
}

void add_error(std::string& errors, const char* file, int line, const std::string& what) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, ":%d: ", line);
  errors += file;
  errors += prefix;
  errors += what;
  errors += '\n';
}

std::string value_error(const param_entry& e, std::string_view text, value_check c) {
  const std::string name = e.name;
  const std::string v = quoted(text);
  char bound[32];
  switch (c) {
    case VALUE_EMPTY: return name + ": missing value after '='";
    case VALUE_INVALID:
      return name + ": '" + v + "' is not " +
             (e.type == params::PARAM_INT ? "a decimal integer" : "a number");
    case VALUE_TRAILING: return name + ": '" + v + "' has characters after the number";
    case VALUE_NAN: return name + ": '" + v + "' is not a number";
    case VALUE_ABOVE:
      format_value(e, e.max, bound, sizeof bound);
      return name + ": " + v + " is above the maximum " + bound;
    case VALUE_BELOW:
      format_value(e, e.min, bound, sizeof bound);
      return name + ": " + v + " is below the minimum " + bound;
    case VALUE_OK: break;
  }
  return name;
}

std::string section_list() {
  std::string s;
  for (int i = 0; i < PROFILE_TYPE_COUNT; ++i) {
    if (i > 0) s += i + 1 == PROFILE_TYPE_COUNT ? " or " : ", ";
    s += std::string("[") + profile_types[i].section + "]";
  }
  return s;
}

constexpr int NO_SECTION = -1;
constexpr int BAD_SECTION = -2;  // after an unknown header: its lines are not checked

}  // namespace

int find_name_any_case(const param_entry* table, int count, std::string_view name) {
  for (int i = 0; i < count; ++i) {
    if (equal_any_case(table[i].name, name)) return i;
  }
  return -1;
}

value_check parse_profile_value(const param_entry& entry, std::string_view text,
                                param_value& out) {
  if (text.empty()) return VALUE_EMPTY;
  if (entry.type == params::PARAM_INT) {
    int32_t v = 0;
    const value_check c = parse_int(text, v);
    if (c != VALUE_OK) return c;
    if (v > params::as_int(entry.max)) return VALUE_ABOVE;
    if (v < params::as_int(entry.min)) return VALUE_BELOW;
    out = params::int_value(v);
    return VALUE_OK;
  }
  float v = 0;
  const value_check c = parse_float(text, v);
  if (c != VALUE_OK) return c;
  if (!(v <= params::as_float(entry.max))) return VALUE_ABOVE;
  if (!(v >= params::as_float(entry.min))) return VALUE_BELOW;
  out = params::float_value(v);
  return VALUE_OK;
}

int format_value(const param_entry& entry, param_value value, char* buf, size_t size) {
  if (entry.type == params::PARAM_INT) {
    return std::snprintf(buf, size, "%d", params::as_int(value));
  }
  return std::snprintf(buf, size, "%.9g", static_cast<double>(params::as_float(value)));
}

const profile_section& section_of(const profile& p, const profile_type& type) {
  return p.sections[&type - profile_types];
}

int parse_profile(std::string_view text, const char* file_name, profile& out,
                  std::string& errors) {
  out = profile{};
  int count = 0;
  auto fail = [&](int line, const std::string& what) {
    add_error(errors, file_name, line, what);
    ++count;
  };
  if (text.size() > PROFILE_MAX_BYTES) {
    errors += file_name;
    errors += ": larger than " + std::to_string(PROFILE_MAX_BYTES) + " bytes; not a profile\n";
    return 1;
  }
  // A byte order mark, as some editors write one at the start.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  int section = NO_SECTION;
  int line_no = 0;
  // First line of each slot of each section, 0 while unset.
  int seen[PROFILE_TYPE_COUNT][PROFILE_MAX_VALUES] = {};
  while (!text.empty()) {
    ++line_no;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    if (line.size() > PROFILE_MAX_LINE) {
      fail(line_no, "line longer than " + std::to_string(PROFILE_MAX_LINE) + " bytes");
      continue;
    }
    if (line.find('\0') != std::string_view::npos) {
      fail(line_no, "NUL byte in line; not a text file");
      continue;
    }
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;

    if (line.front() == '[') {
      if (line.back() != ']') {
        fail(line_no, "section header without ']'");
        section = BAD_SECTION;
        continue;
      }
      const std::string_view name = trim(line.substr(1, line.size() - 2));
      section = BAD_SECTION;
      for (int i = 0; i < PROFILE_TYPE_COUNT; ++i) {
        if (equal_any_case(profile_types[i].section, name)) section = i;
      }
      if (section == BAD_SECTION) {
        fail(line_no, "unknown section [" + quoted(name) + "]; expected " + section_list());
      } else {
        out.sections[section].present = true;
      }
      continue;
    }

    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      fail(line_no, "expected NAME = VALUE, found '" + quoted(line) + "'");
      continue;
    }
    const std::string_view name = trim(line.substr(0, eq));
    const std::string_view value_text = trim(line.substr(eq + 1));
    if (name.empty()) {
      fail(line_no, "missing parameter name before '='");
      continue;
    }
    if (section == BAD_SECTION) continue;
    if (section == NO_SECTION) {
      fail(line_no, "'" + quoted(name) + "' is outside a section; start one with " +
                        section_list());
      continue;
    }
    const profile_type& type = profile_types[section];
    const int slot = find_name_any_case(type.catalogue, type.count, name);
    if (slot < 0) {
      fail(line_no, "unknown parameter '" + quoted(name) + "' for " + type.display + " devices");
      continue;
    }
    const param_entry& e = type.catalogue[slot];
    if (e.rw == params::RW_READ_ONLY) {
      fail(line_no, std::string(e.name) + " is read-only and cannot be restored");
      continue;
    }
    if (seen[section][slot] != 0) {
      fail(line_no, std::string(e.name) + " is set twice (first on line " +
                        std::to_string(seen[section][slot]) + ")");
      continue;
    }
    seen[section][slot] = line_no;
    param_value v{};
    const value_check c = parse_profile_value(e, value_text, v);
    if (c != VALUE_OK) {
      fail(line_no, value_error(e, value_text, c));
      continue;
    }
    profile_section& s = out.sections[section];
    s.values[s.count++] = {slot, v, line_no};
  }
  return count;
}

std::string format_profile(const profile_origin& origin, const param_value* values) {
  const profile_type& type = *origin.type;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "# afetunectl profile of the %s device at bus %03d device %03d,\n"
                "# firmware %d.%d.%d, stored %s.\n",
                type.display, origin.bus, origin.devnum, origin.firmware_major,
                origin.firmware_minor, origin.firmware_patch, origin.time_text);
  std::string text = buf;
  text +=
      "# Edit the values, then load them with: afetunectl restore FILE\n"
      "# Read-only values are shown as comments; write-only parameters cannot be read.\n";
  text += std::string("[") + type.section + "]\n";
  for (int i = 0; i < type.count; ++i) {
    const param_entry& e = type.catalogue[i];
    if (!stored(e)) continue;
    char value[32];
    format_value(e, values[i], value, sizeof value);
    if (e.rw == params::RW_READ_ONLY) {
      text += std::string("# ") + e.name + " = " + value + " (read-only)\n";
    } else {
      text += std::string(e.name) + " = " + value + "\n";
    }
  }
  return text;
}

}  // namespace ops
