/*
 * Splits the text at its one colon and parses each side as a number; an empty side becomes
 * ANY_NUMBER, which selector_matches lets pass for every location.
 */
#include "transport/device_selector.h"

#include <cstring>

namespace transport {

namespace {

// A decimal number of at most 9 digits, or nothing (any number).
bool parse_number(const char* begin, const char* end, int& out) {
  if (begin == end) {
    out = ANY_NUMBER;
    return true;
  }
  // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow.
  // Leading zeros count as digits.
  if (end - begin > 9) return false;
  int v = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool parse_selector(const char* text, device_selector& out) {
  if (text == nullptr || *text == '\0') return false;
  const char* end = text + std::strlen(text);
  const char* colon = std::strchr(text, ':');
  device_selector s{ANY_NUMBER, ANY_NUMBER};
  if (colon == nullptr) {
    if (!parse_number(text, end, s.devnum)) return false;
  } else {
    if (std::strchr(colon + 1, ':') != nullptr) return false;
    if (!parse_number(text, colon, s.bus) || !parse_number(colon + 1, end, s.devnum)) return false;
  }
  // Assigned only after both sides have parsed, so a refused text leaves `out` untouched.
  out = s;
  return true;
}

bool selector_matches(const device_selector& selector, device_location where) {
  return (selector.bus == ANY_NUMBER || selector.bus == where.bus) &&
         (selector.devnum == ANY_NUMBER || selector.devnum == where.devnum);
}

}  // namespace transport
