// Who may use the console: token, cookie, Host, Origin and the listen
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
    ASSERT_GE(t.size() * 4, 128u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 32u);
}

TEST(ConsoleToken, MatchesOnlyItselfAndNeverWhenEmpty) {
  const std::string t = ctl::make_token();
  EXPECT_TRUE(ctl::token_matches(t, t));
  EXPECT_FALSE(ctl::token_matches(t.substr(1), t));
  EXPECT_FALSE(ctl::token_matches(t + "0", t));
  std::string flipped = t;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  EXPECT_FALSE(ctl::token_matches(flipped, t));
  EXPECT_FALSE(ctl::token_matches("", ""));
}

TEST(ConsoleToken, CookieIsFoundAmongOthersAndHandedOutHttpOnlyStrict) {
  EXPECT_EQ(ctl::token_of_cookie("afetune_token=abc"), "abc");
  EXPECT_EQ(ctl::token_of_cookie("a=1; afetune_token=abc; b=2"), "abc");
  EXPECT_EQ(ctl::token_of_cookie("xafetune_token=abc"), "");
  EXPECT_EQ(ctl::token_of_cookie("afetune_tokens=abc"), "");
  EXPECT_EQ(ctl::token_of_cookie(""), "");
  const std::string c = ctl::token_cookie("abc");
  EXPECT_EQ(c.rfind("afetune_token=abc;", 0), 0u);
  EXPECT_NE(c.find("HttpOnly"), std::string::npos);
  EXPECT_NE(c.find("SameSite=Strict"), std::string::npos);
}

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
    listen_address a{};
    std::string why;
    EXPECT_EQ(ctl::parse_listen(c.text, a, why), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a.host, c.host) << c.text;
      EXPECT_EQ(a.port, c.port) << c.text;
    } else {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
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
