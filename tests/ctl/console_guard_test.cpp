// Who may use the console: token, bearer header, Host, Origin and the listen
// address, each rule on its own.

#include "ctl/console_guard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using ctl::listen_address;

TEST(ConsoleToken, IsFreshHexOfAtLeast128Bits) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    const std::string t = ctl::make_token();
    // A hex digit carries four bits, so 128 bits take at least 32 characters.
    ASSERT_GE(t.size() * 4, 128u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  // The set drops duplicates, so 32 entries mean that no two tokens were equal.
  EXPECT_EQ(seen.size(), 32u);
}

TEST(ConsoleToken, MatchesOnlyItselfAndNeverWhenEmpty) {
  const std::string t = ctl::make_token();
  EXPECT_TRUE(ctl::token_matches(t, t));
  EXPECT_FALSE(ctl::token_matches(t.substr(1), t));
  EXPECT_FALSE(ctl::token_matches(t + "0", t));
  std::string flipped = t;
  // Swaps the last digit for another valid one, so that length and alphabet stay right and only
  // the value differs.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  EXPECT_FALSE(ctl::token_matches(flipped, t));
  // Equal strings, yet no match: bearer_of gives an empty string when there is no token, and that
  // must not pass against an empty expected one.
  EXPECT_FALSE(ctl::token_matches("", ""));
}

// The scheme name is matched in any case and several blanks may follow it, but one is required:
// "Bearerabc" gives nothing.
TEST(ConsoleToken, IsTakenFromABearerAuthorizationOnly) {
  EXPECT_EQ(ctl::bearer_of("Bearer abc"), "abc");
  EXPECT_EQ(ctl::bearer_of("bearer   abc"), "abc");
  EXPECT_EQ(ctl::bearer_of("BEARER abc"), "abc");
  EXPECT_EQ(ctl::bearer_of("Bearerabc"), "");
  EXPECT_EQ(ctl::bearer_of("Basic abc"), "");
  EXPECT_EQ(ctl::bearer_of("Bearer"), "");
  EXPECT_EQ(ctl::bearer_of(""), "");
}

TEST(ConsoleGuard, RefusesBeforeTheBodyWhatMayNotReachARoute) {
  const listen_address at{"127.0.0.1", 8737};
  const std::string token(64, 'a');
  const std::string bearer = "Bearer " + token;
  // As long as the right token, so it has to be refused for its value and not its length.
  const std::string wrong = "Bearer " + std::string(64, 'b');
  const char* host = "127.0.0.1:8737";
  const char* origin = "http://127.0.0.1:8737";
  const char* json = "application/json";
  // The refused changes to /api/set by POST each differ from the accepted one in a single field,
  // so each verdict can be put down to one rule. The page itself needs no token but does need the
  // right Host.
  struct {
    const char* what;
    // In order: method, path, Host, Origin, Authorization and content type; an empty string stands
    // for an absent header.
    ctl::request_head head;
    // 0 lets the request through; the other values are HTTP statuses: 403 forbidden, 405 method
    // not allowed, 415 unsupported media type.
    int verdict;
  } cases[] = {
      {"the page, no token", {"GET", "/", host, "", "", ""}, 0},
      {"a page file, HEAD", {"HEAD", "/console.js", host, "", "", ""}, 0},
      {"the page from a rebound name", {"GET", "/", "evil.example:8737", "", "", ""}, 403},
      {"a POST to a page file", {"POST", "/", host, origin, bearer, json}, 405},
      {"API read with the token", {"GET", "/api/devices", host, "", bearer, ""}, 0},
      {"API read without it", {"GET", "/api/devices", host, "", "", ""}, 403},
      {"API read with a wrong one", {"GET", "/api/devices", host, "", wrong, ""}, 403},
      {"API read, foreign Host", {"GET", "/api/devices", "evil.example", "", bearer, ""}, 403},
      {"change", {"POST", "/api/set", host, origin, bearer, json}, 0},
      {"change, JSON with a charset",
       {"POST", "/api/set", host, origin, bearer, "application/json; charset=utf-8"},
       0},
      {"change without the token", {"POST", "/api/set", host, origin, "", json}, 403},
      {"change without Origin", {"POST", "/api/set", host, "", bearer, json}, 403},
      {"change from another port",
       {"POST", "/api/set", host, "http://127.0.0.1:8738", bearer, json},
       403},
      {"change as text", {"POST", "/api/set", host, origin, bearer, "text/plain"}, 415},
      {"change as a look-alike type",
       {"POST", "/api/set", host, origin, bearer, "application/jsonx"},
       415},
      {"a preflight", {"OPTIONS", "/api/set", host, origin, "", ""}, 403},
      {"PUT with the token", {"PUT", "/api/set", host, origin, bearer, json}, 403},
  };
  for (const auto& c : cases) EXPECT_EQ(ctl::guard_verdict(c.head, at, token), c.verdict) << c.what;
}

// The name is compared whole and without regard to case, and the port must be given. So
// "localhost.evil:8737" fails although it begins well, and an IPv6 address needs its brackets.
TEST(ConsoleHost, OnlyTheListenAddressOrLocalhostWithItsPort) {
  const listen_address v4{"127.0.0.1", 8737};
  const listen_address v6{"::1", 9000};
  struct {
    const char* host;
    const listen_address* at;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8737", &v4, true},       {"localhost:8737", &v4, true},
      {"LocalHost:8737", &v4, true},       {"127.0.0.1:8738", &v4, false},
      {"127.0.0.1", &v4, false},           {"evil.example:8737", &v4, false},
      {"localhost.evil:8737", &v4, false}, {"", &v4, false},
      {"[::1]:9000", &v6, true},           {"::1:9000", &v6, false},
      {"localhost:9000", &v6, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctl::host_allowed(c.host, *c.at), c.allowed) << c.host;
  }
}

TEST(ConsoleOrigin, IsThePageItself) {
  EXPECT_TRUE(ctl::origin_allowed("http://127.0.0.1:8737", "127.0.0.1:8737"));
  EXPECT_TRUE(ctl::origin_allowed("http://localhost:8737", "localhost:8737"));
  EXPECT_FALSE(ctl::origin_allowed("", "127.0.0.1:8737"));
  EXPECT_FALSE(ctl::origin_allowed("null", "127.0.0.1:8737"));
  EXPECT_FALSE(ctl::origin_allowed("https://127.0.0.1:8737", "127.0.0.1:8737"));
  EXPECT_FALSE(ctl::origin_allowed("http://evil.example", "127.0.0.1:8737"));
  EXPECT_FALSE(ctl::origin_allowed("http://127.0.0.1:8737.evil", "127.0.0.1:8737"));
}

TEST(ConsoleListen, ParsesNumericAddressesAndPorts) {
  struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:8737", true, "127.0.0.1", 8737},
      {"localhost:0", true, "127.0.0.1", 0},
      {"[::1]:9000", true, "::1", 9000},
      {"0.0.0.0:65535", true, "0.0.0.0", 65535},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"::1:9000", false, "", 0},
      {"[::1]9000", false, "", 0},
      {"example.com:80", false, "", 0},
      {"256.0.0.1:80", false, "", 0},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so that a result or reason left by an earlier one cannot satisfy
    // the checks.
    listen_address a{};
    std::string why;
    EXPECT_EQ(ctl::parse_listen(c.text, a, why), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a.host, c.host) << c.text;
      EXPECT_EQ(a.port, c.port) << c.text;
    } else {
      // A refused address has to come with a reason.
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
  // The brackets that parsing takes off an IPv6 address are put back here.
  EXPECT_EQ(ctl::authority_of({"::1", 80}), "[::1]:80");
}

TEST(ConsoleListen, LoopbackIsWhat127And1AreOnly) {
  EXPECT_TRUE(ctl::is_loopback("127.0.0.1"));
  EXPECT_TRUE(ctl::is_loopback("127.8.9.10"));
  EXPECT_TRUE(ctl::is_loopback("::1"));
  EXPECT_FALSE(ctl::is_loopback("0.0.0.0"));
  EXPECT_FALSE(ctl::is_loopback("192.168.1.2"));
  EXPECT_FALSE(ctl::is_loopback("::"));
}

}  // namespace
