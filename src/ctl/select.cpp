#include "ctl/select.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ctl/exit_codes.h"
#include "ctl/messages.h"

namespace ctl {

namespace {

// A decimal number of at most 9 digits, or nothing (any number).
bool parse_number(const char* begin, const char* end, int& out) {
  if (begin == end) {
    out = ANY_NUMBER;
    return true;
  }
  if (end - begin > 9) return false;
  int v = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  out = v;
  return true;
}

void list_locations(const transport::device_location* found, int count) {
  for (int i = 0; i < count && i < MAX_DEVICES; ++i) {
    std::fprintf(stderr, "  %s\n", text_of(found[i]).text);
  }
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
  out = s;
  return true;
}

bool selector_matches(const device_selector& selector, transport::device_location where) {
  return (selector.bus == ANY_NUMBER || selector.bus == where.bus) &&
         (selector.devnum == ANY_NUMBER || selector.devnum == where.devnum);
}

int choose_devices(const ctl_options& options, bool all, device_list& out, int& count) {
  transport::device_location found[MAX_DEVICES];
  const int attached = transport::transport_list(transport::DEVICE_VENDOR_ID,
                                                 transport::DEVICE_PRODUCT_ID, found, MAX_DEVICES);
  // The library keeps devices in the order it found them; people and -a
  // expect bus order, then device order.
  std::sort(found, found + std::min(attached, MAX_DEVICES),
            [](transport::device_location a, transport::device_location b) {
              return a.bus != b.bus ? a.bus < b.bus : a.devnum < b.devnum;
            });
  count = 0;
  if (attached == 0) {
    message("no device found (USB id %04x:%04x)",
            static_cast<unsigned>(transport::DEVICE_VENDOR_ID) & 0xFFFF,
            static_cast<unsigned>(transport::DEVICE_PRODUCT_ID) & 0xFFFF);
    return EXIT_NO_DEVICE;
  }
  for (int i = 0; i < attached && i < MAX_DEVICES; ++i) {
    if (!options.selected || selector_matches(options.selector, found[i])) out[count++] = found[i];
  }
  if (count == 0) {
    message("no device matches -s %s; attached:", options.selector_text);
    list_locations(found, attached);
    return EXIT_NO_DEVICE;
  }
  if (count > 1 && !all) {
    message(
        "%d devices %s; choose one with -s BUS:DEVNUM (restore, diff and set also take -a "
        "for all of them):",
        count, options.selected ? "match" : "are attached");
    list_locations(out, count);
    count = 0;
    return EXIT_NO_DEVICE;
  }
  return EXIT_OK;
}

}  // namespace ctl
