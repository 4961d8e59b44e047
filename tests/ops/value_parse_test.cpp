// Value texts of a command line: integers and floats by the C library's scanf
// rules, integers saturating at the ends of their range.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "ops/value_parse.h"

using namespace ops;

// Both parsers take the longest prefix that reads as a number and ignore the rest, so no text is
// rejected. Where no digits follow the blanks and sign, as in "abc" or "- 7", the result is 0,
// which a caller can't tell from a typed 0.
TEST(ParseInt, ScanfRulesWithSaturation) {
  struct row {
    const char* text;
    int32_t value;
  };
  // Integers are decimal only: "0x10" stops at the x and gives 0. 4294967296 is 2^32, which would
  // become 0 if merely cut to 32 bits.
  const row rows[] = {
      {"12abc", 12},
      {"  7", 7},
      {"\t\n-3", -3},
      {"+5", 5},
      {"1.9", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"- 7", 0},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"4294967296", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-4294967296", INT32_MIN},
      {"99999999999999999999999999999", INT32_MAX},
  };
  for (const row& r : rows) EXPECT_EQ(parse_int_value(r.text), r.value) << '"' << r.text << '"';
  const std::string huge(10000, '9');
  EXPECT_EQ(parse_int_value(huge.c_str()), INT32_MAX);
}

TEST(ParseFloat, ScanfRules) {
  struct row {
    const char* text;
    float value;
  };
  // Unlike the integer parser, this one reads hexadecimal, so "0x10" is 16.
  const row rows[] = {
      {"1e-3", 0.001f}, {"0.95", 0.95f}, {"  2.5xyz", 2.5f}, {"-1", -1.0f}, {"abc", 0.0f},
      {"", 0.0f},       {"0x10", 16.0f}, {".5", 0.5f},       {"1e", 1.0f},
  };
  for (const row& r : rows) EXPECT_EQ(parse_float_value(r.text), r.value) << r.text;
  EXPECT_TRUE(std::isinf(parse_float_value("1e999")));
  EXPECT_GT(parse_float_value("1e999"), 0);
  EXPECT_LT(parse_float_value("-1e999"), 0);
  EXPECT_TRUE(std::isinf(parse_float_value("inf")));
  EXPECT_TRUE(std::isnan(parse_float_value("nan")));
  // EXPECT_EQ takes -0 and 0 as equal, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(parse_float_value("")));
}
