#pragma once
// The words and numbers of the emulators' command lines, afetune-vdev's and
// afetune-gadget's: what each word stands for and how numbers are read, so
// that both take the same spellings.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device_model.h"
#include "params/catalogue.h"

namespace option_words {

/// A word of the command line and the value it stands for.
template <typename T>
struct choice {
  const char* word;
  T value;
};

/// The type words are the profile section names of the device types.
inline constexpr auto DEVICE_TYPES = [] {
  std::array<choice<int>, params::DEVICE_TYPE_COUNT> table{};
  for (int i = 0; i < params::DEVICE_TYPE_COUNT; ++i) {
    table[i] = {params::DEVICE_TYPES[i].section, params::DEVICE_TYPES[i].code};
  }
  return table;
}();

inline constexpr choice<vdev::write_mode> WRITE_MODES[] = {
    {"store", vdev::WRITES_STORE},
    {"clamp", vdev::WRITES_CLAMP},
    {"ignore", vdev::WRITES_IGNORE},
};

inline constexpr choice<vdev::coefficient_shape> COEFFICIENT_SHAPES[] = {
    {"ramp", vdev::COEFFICIENTS_RAMP},
    {"echo", vdev::COEFFICIENTS_ECHO},
};

/// A whole unsigned number in C notation (decimal, 0x hex, 0 octal) up to `max`.
inline bool parse_number(const char* text, unsigned long max, unsigned long& out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(text, &end, 0);
  return errno == 0 && *end == '\0' && out <= max;
}

/// MAJOR.MINOR.PATCH: MAJOR 0-255, MINOR and PATCH 0-15.
inline bool parse_firmware(const char* text, int& major, int& minor, int& patch) {
  unsigned a = 0, b = 0, c = 0;
  char tail = 0;
  if (std::sscanf(text, "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 15 || c > 15) {
    return false;
  }
  major = static_cast<int>(a);
  minor = static_cast<int>(b);
  patch = static_cast<int>(c);
  return true;
}

/// The value `text` names in `table`, in `out`; false for any other word,
/// with `words` listing the words there are.
template <typename Table, typename T>
bool find_choice(const char* text, const Table& table, T& out, std::string& words) {
  words.clear();
  for (const auto& c : table) {
    if (std::strcmp(text, c.word) == 0) {
      out = c.value;
      return true;
    }
    if (!words.empty()) words += ", ";
    words += c.word;
  }
  return false;
}

/// --fail=N[:KIND]: the transfer number N (1 or more) and the KIND text after
/// the colon, or nullptr without one.
inline bool parse_fail_rule(const char* text, uint32_t& index, const char*& kind) {
  const char* colon = std::strchr(text, ':');
  const std::string number = colon == nullptr ? std::string(text) : std::string(text, colon);
  unsigned long v = 0;
  if (!parse_number(number.c_str(), 0xFFFFFFFFul, v) || v == 0) return false;
  index = static_cast<uint32_t>(v);
  kind = colon == nullptr ? nullptr : colon + 1;
  return true;
}

}  // namespace option_words
