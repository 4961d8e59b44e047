// The -s selector: lsusb's [[BUS]:][DEVNUM] forms and what they match.

#include <gtest/gtest.h>

#include "ctl/select.h"

namespace {

using ctl::ANY_NUMBER;

struct selector_case {
  const char* text;
  bool ok;
  int bus, devnum;
};

TEST(Selector, ParsesTheLsusbForms) {
  const selector_case cases[] = {
      {"001:005", true, 1, 5},      {"1:5", true, 1, 5},
      {"005", true, ANY_NUMBER, 5}, {"1:", true, 1, ANY_NUMBER},
      {":7", true, ANY_NUMBER, 7},  {":", true, ANY_NUMBER, ANY_NUMBER},
      {"000000002:03", true, 2, 3}, {"", false, 0, 0},
      {"1:2:3", false, 0, 0},       {"a:1", false, 0, 0},
      {"1:b", false, 0, 0},         {"-1", false, 0, 0},
      {" 1", false, 0, 0},          {"1 ", false, 0, 0},
      {"0x10", false, 0, 0},        {"1234567890", false, 0, 0},  // too long to be a device number
  };
  for (const auto& c : cases) {
    // 42 is no row's bus or device number, so a field that parsing failed to set would show up,
    // and a refused text can be seen to leave the bus alone.
    ctl::device_selector s{42, 42};
    EXPECT_EQ(ctl::parse_selector(c.text, s), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(s.bus, c.bus) << c.text;
      EXPECT_EQ(s.devnum, c.devnum) << c.text;
    } else {
      EXPECT_EQ(s.bus, 42) << "untouched on failure: " << c.text;
    }
  }
  ctl::device_selector s{};
  // A null text is refused like a malformed one.
  EXPECT_FALSE(ctl::parse_selector(nullptr, s));
}

TEST(Selector, MatchesBusAndOrDeviceNumber) {
  const transport::device_location d12{1, 2}, d13{1, 3}, d22{2, 2};
  ctl::device_selector s{};
  // With the device number left open only the bus counts: both devices on bus 1 match, and the one
  // on bus 2 does not.
  ASSERT_TRUE(ctl::parse_selector("1:", s));
  EXPECT_TRUE(ctl::selector_matches(s, d12));
  EXPECT_TRUE(ctl::selector_matches(s, d13));
  EXPECT_FALSE(ctl::selector_matches(s, d22));
  // A bare number is a device number, not a bus. The selector is reused, so parsing must also
  // reset the bus to any: if 1 stayed from "1:", the device at 2:2 would be turned down below.
  ASSERT_TRUE(ctl::parse_selector("2", s));
  EXPECT_TRUE(ctl::selector_matches(s, d12));
  EXPECT_FALSE(ctl::selector_matches(s, d13));
  EXPECT_TRUE(ctl::selector_matches(s, d22));
  ASSERT_TRUE(ctl::parse_selector("002:002", s));
  EXPECT_FALSE(ctl::selector_matches(s, d12));
  EXPECT_TRUE(ctl::selector_matches(s, d22));
}

}  // namespace
