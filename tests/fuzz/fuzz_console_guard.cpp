// The console's guard: any request head gets a verdict, and one that lets
// an API request through has the token, as a bearer credential, a Host
// naming the console and, for a change, the page's own Origin and JSON.
// The input's lines are the method, path, Host, Origin, Authorization and
// Content-Type, in that order.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ctl/console_guard.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::string TOKEN(64, 'a');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view fields[6];
  for (std::string_view& f : fields) {
    const size_t end = text.find('\n');
    f = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  const ctl::request_head head{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
  const ctl::listen_address at{"127.0.0.1", 8737};
  const int verdict = ctl::guard_verdict(head, at, TOKEN);
  check(verdict == 0 || verdict == 403 || verdict == 405 || verdict == 415);
  if (verdict == 0) {
    check(ctl::host_allowed(head.host, at));
    if (ctl::is_api_path(head.path)) {
      check(ctl::bearer_of(head.authorization) == TOKEN);
      if (head.method != "GET" && head.method != "HEAD") {
        check(head.method == "POST" && ctl::origin_allowed(head.origin, head.host));
      }
    } else {
      check(head.method == "GET" || head.method == "HEAD");
    }
  }
  // The listen address parser: whatever it accepts, it prints back as an
  // authority the guard accepts as a Host.
  ctl::listen_address parsed{};
  std::string why;
  if (ctl::parse_listen(fields[0], parsed, why)) {
    check(parsed.port >= 0 && parsed.port <= 65535);
    check(ctl::host_allowed(ctl::authority_of(parsed), parsed));
  } else {
    check(!why.empty());
  }
  return 0;
}
