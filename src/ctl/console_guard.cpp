/*
 * Decides whether a request to the console may go on, and turns the listen text into the address
 * those decisions compare with. parse_listen yields a numeric host and port, authority_of writes
 * them as a Host header would, and guard_verdict checks each request head against that text and
 * the token. No function keeps state between calls. bearer_of returns a view into its argument, so
 * the header must outlive the result.
 */
#include "ctl/console_guard.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ctl {

std::string make_token() {
  unsigned char bytes[TOKEN_BYTES];
  size_t got = 0;
  // getrandom() may be interrupted or return fewer bytes than asked, so the loop resumes at `got`
  // until all 32 are there.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  std::string token;
  // Two digits and the terminating null: byte 10 becomes "0a", so the token's length is fixed at
  // 64.
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

bool token_matches(std::string_view given, std::string_view token) {
  // With an empty token refused here, a failed make_token() closes the API instead of opening it.
  // Equal sizes also keep given[i] in range below.
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered with OR and judged after the last byte; an early return would make
  // the time depend on where they lie.
  for (size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return diff == 0;
}

std::string authority_of(const listen_address& a) {
  // Only an IPv6 host contains a colon: "::1" with port 8080 gives "[::1]:8080".
  const bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

namespace {

bool equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool host_allowed(std::string_view host_header, const listen_address& a) {
  const std::string port = ":" + std::to_string(a.port);
  return equal_any_case(host_header, authority_of(a)) ||
         equal_any_case(host_header, "localhost" + port);
}

bool origin_allowed(std::string_view origin_header, std::string_view host_header) {
  return equal_any_case(origin_header, "http://" + std::string(host_header));
}

std::string_view bearer_of(std::string_view header) {
  constexpr std::string_view scheme = "bearer";
  // The size test comes first so that header[6] exists; "Bearer" alone yields an empty view.
  if (header.size() <= scheme.size() || !equal_any_case(header.substr(0, scheme.size()), scheme) ||
      header[scheme.size()] != ' ') {
    return {};
  }
  std::string_view rest = header.substr(scheme.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest;
}

bool is_api_path(std::string_view path) { return path.rfind("/api/", 0) == 0; }

int guard_verdict(const request_head& head, const listen_address& at, std::string_view token) {
  // The Host is judged first because origin_allowed below builds on it.
  if (!host_allowed(head.host, at)) return 403;
  const bool reading = head.method == "GET" || head.method == "HEAD";
  if (!is_api_path(head.path)) return reading ? 0 : 405;
  if (!token_matches(bearer_of(head.authorization), token)) return 403;
  if (reading) return 0;
  if (head.method != "POST" || !origin_allowed(head.origin, head.host)) return 403;
  // "application/json", with or without parameters such as a charset.
  const std::string_view json = "application/json";
  const std::string_view type = head.content_type;
  // The character after the type must end it, so "application/json; charset=utf-8" passes and
  // "application/jsonp" gets 415.
  if (type.size() < json.size() || !equal_any_case(type.substr(0, json.size()), json) ||
      (type.size() > json.size() && type[json.size()] != ';' && type[json.size()] != ' ')) {
    return 415;
  }
  return 0;
}

bool parse_listen(std::string_view text, listen_address& out, std::string& why) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8080", close is 4, the host is the 3 characters from 1, and the port starts at 6.
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      why = "expected [ADDRESS]:PORT for an IPv6 address";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      why = "expected ADDRESS:PORT";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      why = "write an IPv6 address in brackets, [ADDRESS]:PORT";
      return false;
    }
  }
  // Five digits at most keep p at 99999 or below, so the sum cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) {
    why = "the port is a number from 0 to 65535";
    return false;
  }
  int p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') {
      why = "the port is a number from 0 to 65535";
      return false;
    }
    p = p * 10 + (c - '0');
  }
  if (p > 65535) {
    why = "the port is a number from 0 to 65535";
    return false;
  }
  std::string h(host);
  if (h == "localhost") h = "127.0.0.1";
  unsigned char buf[16];
  const bool v6 = h.find(':') != std::string::npos;
  if (inet_pton(v6 ? AF_INET6 : AF_INET, h.c_str(), buf) != 1) {
    why = "'" + h + "' is not a numeric IPv4 or IPv6 address";
    return false;
  }
  out = {h, p};
  return true;
}

bool is_loopback(const std::string& host) {
  unsigned char buf[16];
  if (host.find(':') != std::string::npos) {
    static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, host.c_str(), buf) == 1 && std::memcmp(buf, loop6, 16) == 0;
  }
  return inet_pton(AF_INET, host.c_str(), buf) == 1 && buf[0] == 127;
}

}  // namespace ctl
