// The console API's bodies: every JSON body it takes, and the device of a
// query. Any input is refused with a reason or gives a device id within
// range; an upload's profile text then goes through the profile parser as
// the console runs it. The first byte picks the body: set, upload, filter,
// or a query's device.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ctl/console_api.h"
#include "ctl/select.h"
#include "ops/profile.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_device(int id) { check(id >= 0 && id < ctl::MAX_DEVICES); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string why;
  switch (data[0] % 4) {
    case 0: {
      ctl::set_body b;
      if (ctl::parse_set_body(text, b, why)) {
        check_device(b.device);
      } else {
        check(!why.empty());
      }
      break;
    }
    case 1: {
      ctl::upload_body b;
      if (!ctl::parse_upload_body(text, b, why)) {
        check(!why.empty());
        break;
      }
      check_device(b.device);
      static auto p = std::make_unique<ops::profile>();
      ops::parse_profile(b.text, *p,
                         [](int line, const char* what) { check(line >= 0 && what[0] != '\0'); });
      break;
    }
    case 2: {
      ctl::filter_body b;
      if (ctl::parse_filter_body(text, b, why)) {
        check_device(b.device);
      } else {
        check(!why.empty());
      }
      break;
    }
    default: {
      int id = -1;
      if (ctl::parse_device_id(text, id)) check_device(id);
      break;
    }
  }
  return 0;
}
