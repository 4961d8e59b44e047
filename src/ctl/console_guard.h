#pragma once
// Who may use the tuning console: the token handed out on start, which the
// page sends as "Authorization: Bearer TOKEN" on every API request, the Host
// a request names and the Origin a change comes from. Pure functions, so
// that each rule is tested (and fuzzed) on its own.

#include <string>
#include <string_view>

namespace ctl {

/// Bytes of randomness in a token (256 bits), written as twice as many hex digits.
inline constexpr int TOKEN_BYTES = 32;

/// Where the console listens, as requests must name it.
struct listen_address {
  std::string host;  ///< numeric, IPv6 without brackets
  int port;
};

/// A fresh token from getrandom(); empty when the kernel gave no randomness.
std::string make_token();

/// Whether `given` equals `token`, in time that does not depend on where
/// they differ. An empty token matches nothing.
bool token_matches(std::string_view given, std::string_view token);

/// The credentials of an "Authorization: Bearer CREDENTIALS" header (the
/// scheme in any case, then one or more spaces); empty for any other form.
std::string_view bearer_of(std::string_view authorization_header);

/// "HOST:PORT" with IPv6 hosts in brackets.
std::string authority_of(const listen_address& a);

/// Whether a Host header names the console: its listen address or localhost,
/// with its port. Anything else (a rebound DNS name) is refused.
bool host_allowed(std::string_view host_header, const listen_address& a);

/// Whether an Origin header is the console's own page as reached through
/// `host_header` (already allowed): "http://" and that host.
bool origin_allowed(std::string_view origin_header, std::string_view host_header);

/// What the guard sees of a request: its head, nothing of its body.
struct request_head {
  std::string_view method;
  std::string_view path;  ///< without the query
  std::string_view host;
  std::string_view origin;
  std::string_view authorization;
  std::string_view content_type;
};

/// Whether a path is one of the API's: the only paths that need the token.
bool is_api_path(std::string_view path);

/// The guard's verdict on a request head: 0 when it may go on to its route,
/// otherwise the status to refuse it with, before its body is read.
/// - a Host that does not name the console: 403 (a rebound DNS name);
/// - the page's own files: GET or HEAD only (405), no token needed;
/// - the API without the token as a bearer credential: 403;
/// - the API's changes: POST only, from the page's own Origin (403), as
///   JSON (415). A CORS preflight (OPTIONS) is a 403 like any other method.
int guard_verdict(const request_head& head, const listen_address& at, std::string_view token);

/// Parses "ADDR:PORT" ("[ADDR]:PORT" for IPv6; "localhost" is 127.0.0.1) into
/// a numeric address. False, with `why` set, for anything else.
bool parse_listen(std::string_view text, listen_address& out, std::string& why);

/// Whether a numeric address is on the loopback interface.
bool is_loopback(const std::string& host);

}  // namespace ctl
