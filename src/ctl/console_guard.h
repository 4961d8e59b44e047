#pragma once
// Who may use the tuning console: the token handed out on start, the Host a
// request names and the Origin a change comes from. Pure functions, so that
// each rule is tested on its own.

#include <string>
#include <string_view>

namespace ctl {

/// Name of the cookie that carries the token after the first load.
inline constexpr const char* TOKEN_COOKIE = "afetune_token";
/// Bytes of randomness in a token (256 bits), written as twice as many hex digits.
inline constexpr int TOKEN_BYTES = 32;

/// A fresh token from getrandom(); empty when the kernel gave no randomness.
std::string make_token();

/// Whether `given` equals `token`, in time that does not depend on where
/// they differ. An empty token matches nothing.
bool token_matches(std::string_view given, std::string_view token);

/// The value of the token cookie in a Cookie header; empty when absent.
std::string token_of_cookie(std::string_view cookie_header);

/// The Set-Cookie value that hands the token to the browser.
std::string token_cookie(const std::string& token);

/// Where the console listens, as requests must name it.
struct listen_address {
  std::string host;  ///< numeric, IPv6 without brackets
  int port;
};

/// "HOST:PORT" with IPv6 hosts in brackets.
std::string authority_of(const listen_address& a);

/// Whether a Host header names the console: its listen address or localhost,
/// with its port. Anything else (a rebound DNS name) is refused.
bool host_allowed(std::string_view host_header, const listen_address& a);

/// Whether an Origin header is the console's own page as reached through
/// `host_header` (already allowed): "http://" and that host.
bool origin_allowed(std::string_view origin_header, std::string_view host_header);

/// Parses "ADDR:PORT" ("[ADDR]:PORT" for IPv6; "localhost" is 127.0.0.1) into
/// a numeric address. False, with `why` set, for anything else.
bool parse_listen(std::string_view text, listen_address& out, std::string& why);

/// Whether a numeric address is on the loopback interface.
bool is_loopback(const std::string& host);

}  // namespace ctl
