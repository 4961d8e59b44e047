// Values as text in each style, for both value types.

#include <gtest/gtest.h>

#include <cstring>

#include "params/value_text.h"

using namespace params;

namespace {

// The limits play no part in formatting: -2147483648 lies far outside -100 to 100 and is still
// printed in full.
constexpr param_entry INT_ENTRY =
    make_param(1, "I", PARAM_INT, 1, int_value(100), int_value(-100), RW_READ_WRITE, "");
constexpr param_entry FLOAT_ENTRY =
    make_param(1, "F", PARAM_FLOAT, 2, float_value(1.f), float_value(0.f), RW_READ_WRITE, "");

}  // namespace

TEST(FormatValue, EachStyleOfEachType) {
  struct row {
    const param_entry* entry;
    param_value value;
    value_style style;
    const char* text;
  };
  // VALUE_COLUMN pads on the right to 12 characters, and VALUE_LINE adds a newline to the short
  // text. VALUE_EXACT gives a float nine significant digits, enough to tell any two floats apart,
  // hence 0.100000001 for 0.1f. In the last row 1.0f has the bits 0x3F800000, which read as an
  // integer are 1065353216.
  const row rows[] = {
      {&INT_ENTRY, int_value(-2147483647 - 1), VALUE_SHORT, "-2147483648"},
      {&INT_ENTRY, int_value(75), VALUE_EXACT, "75"},
      {&INT_ENTRY, int_value(75), VALUE_COLUMN, "75          "},
      {&FLOAT_ENTRY, float_value(0.1f), VALUE_SHORT, "0.1"},
      {&FLOAT_ENTRY, float_value(0.1f), VALUE_EXACT, "0.100000001"},
      {&FLOAT_ENTRY, float_value(0.1f), VALUE_COLUMN, "0.1         "},
      {&FLOAT_ENTRY, float_value(0.1f), VALUE_LINE, "0.1\n"},
      {&INT_ENTRY, int_value(-5), VALUE_LINE, "-5\n"},
      {&FLOAT_ENTRY, float_value(1e-6f), VALUE_SHORT, "1e-06"},
      {&FLOAT_ENTRY, float_value(-3.40282347e38f), VALUE_EXACT, "-3.40282347e+38"},
      {&FLOAT_ENTRY, float_value(-0.f), VALUE_SHORT, "-0"},
      // The bits are read by the entry's type, not by the value's origin.
      {&INT_ENTRY, float_value(1.f), VALUE_SHORT, "1065353216"},
  };
  for (const row& r : rows) {
    EXPECT_STREQ(format_value(*r.entry, r.value, r.style).text, r.text) << r.text;
  }
}

TEST(FormatValue, PrintedTextIsTheFormattedText) {
  for (const value_style style : {VALUE_SHORT, VALUE_LINE, VALUE_COLUMN, VALUE_EXACT}) {
    for (const param_entry* e : {&INT_ENTRY, &FLOAT_ENTRY}) {
      // The value is built to suit the entry's type, since its bits are read by that type.
      const param_value v = e->type == PARAM_INT ? int_value(-42) : float_value(2.5e-7f);
      testing::internal::CaptureStdout();
      print_value(*e, v, style);
      // Text still in the stdio buffer has to be flushed before the capture is read.
      std::fflush(stdout);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), format_value(*e, v, style).text);
    }
  }
}
