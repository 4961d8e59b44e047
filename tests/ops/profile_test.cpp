// The profile format: exact values, the checks of every line, and the text
// store writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ops/profile.h"
#include "params/value_text.h"

namespace {

using ops::parse_profile_value;
using params::param_entry;
using params::param_value;

// The limits take in every finite float, so in the round trips a rejection cannot come from the
// range check.
constexpr param_entry wide_float =
    params::make_param(1, "WIDE", params::PARAM_FLOAT, 1, params::float_value(FLT_MAX),
                       params::float_value(-FLT_MAX), params::RW_READ_WRITE, "");
// Both limits are exact in binary, so the limits themselves must pass while the neighbouring
// floats just outside must fail.
constexpr param_entry small_float =
    params::make_param(1, "SMALL", params::PARAM_FLOAT, 2, params::float_value(16.0f),
                       params::float_value(0.25f), params::RW_READ_WRITE, "");
// The range spans zero, so signed zeros and tiny values reach their own checks. With a minimum of
// 0.25 the negative ones would be outside the range anyway.
constexpr param_entry signed_float =
    params::make_param(1, "SIGNED", params::PARAM_FLOAT, 3, params::float_value(1.0f),
                       params::float_value(-1.0f), params::RW_READ_WRITE, "");
constexpr param_entry small_int =
    params::make_param(1, "COUNT", params::PARAM_INT, 3, params::int_value(150),
                       params::int_value(-10), params::RW_READ_WRITE, "");

uint32_t float_bits(float f) {
  uint32_t b;
  // Comparing the representation tells -0 from 0 and shows a difference in the last bit; memcpy
  // reads it without breaking the aliasing rules.
  std::memcpy(&b, &f, sizeof b);
  return b;
}

std::string formatted(const param_entry& e, param_value v) {
  // The text is copied into a std::string before the temporary returned by format_value goes away.
  return params::format_value(e, v, params::VALUE_EXACT).text;
}

// Every finite float the device can hold (no signed zero, no denormals)
// survives format then parse with its exact bits: edge values, then a walk
// over bit patterns of every exponent.
TEST(ProfileValue, FloatsRoundTripBitForBit) {
  std::vector<uint32_t> patterns = {
      0x00000000,
      0x00800000,
      0x80800000,  // +-smallest normal
      0x7F7FFFFF,
      0xFF7FFFFF,  // +-FLT_MAX
      float_bits(0.1f),
      float_bits(1.0f / 3.0f),
      float_bits(16777217.0f),
      float_bits(0.574999988f),
  };
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 and the start value is fixed, so each run walks the
    // same patterns and a failure can be repeated.
    x = x * 1664525u + 1013904223u;
    // Not inf or NaN, zero or a denormal.
    if ((x & 0x7F800000) != 0x7F800000 && (x & 0x7F800000) != 0) patterns.push_back(x);
  }
  for (const uint32_t bits : patterns) {
    const std::string text = formatted(wide_float, {bits});
    // The preset bits make a parser that reports success without storing a value fail the
    // comparison below.
    param_value back{0xDEADBEEF};
    ASSERT_EQ(parse_profile_value(wide_float, text, back), ops::VALUE_OK) << text;
    ASSERT_EQ(back.bits, bits) << text;
  }
  // A denormal, which the device cannot hold, does not read back.
  for (const uint32_t denormal : {0x00000001u, 0x807FFFFFu}) {
    // The two patterns are the ends of the denormal range, the smallest positive one and the
    // negative one of largest magnitude.
    param_value back{};
    EXPECT_EQ(parse_profile_value(wide_float, formatted(wide_float, {denormal}), back),
              ops::VALUE_TINY);
  }
}

TEST(ProfileValue, IntegersRoundTripAtTheirLimits) {
  // With the full int32 range as limits, INT32_MIN and INT32_MAX must themselves be accepted and
  // not be taken for overflow.
  constexpr param_entry all =
      params::make_param(1, "ALL", params::PARAM_INT, 1, params::int_value(INT32_MAX),
                         params::int_value(INT32_MIN), 2, "");
  for (const int32_t v : {INT32_MIN, -1, 0, 1, 359, INT32_MAX}) {
    param_value back{};
    ASSERT_EQ(parse_profile_value(all, formatted(all, params::int_value(v)), back), ops::VALUE_OK);
    EXPECT_EQ(params::as_int(back), v);
  }
}

TEST(ProfileValue, AcceptsWholeNumbersWithinRangeOnly) {
  struct value_case {
    const param_entry* entry;
    const char* text;
    ops::value_check want;
    uint32_t bits;  // when accepted
  };
  // The verdict depends on how far the number reaches. Text with no number at its start is
  // INVALID, and a number followed by more is TRAILING, so an integer stops at the x of 0x10 while
  // a float takes 0x1p1 whole. Digits too large for the type count as ABOVE or BELOW by their
  // sign. A written zero such as 0e-999 is accepted, but 1e-400, which is not zero, is TINY
  // although it would round to zero.
  const value_case cases[] = {
      {&small_int, "150", ops::VALUE_OK, 150},
      {&small_int, "-10", ops::VALUE_OK, static_cast<uint32_t>(-10)},
      {&small_int, "+7", ops::VALUE_OK, 7},
      {&small_int, "-0", ops::VALUE_OK, 0},
      {&small_int, "007", ops::VALUE_OK, 7},
      {&small_int, "151", ops::VALUE_ABOVE, 0},
      {&small_int, "-11", ops::VALUE_BELOW, 0},
      {&small_int, "99999999999999999999", ops::VALUE_ABOVE, 0},
      {&small_int, "-99999999999999999999", ops::VALUE_BELOW, 0},
      {&small_int, "12abc", ops::VALUE_TRAILING, 0},
      {&small_int, "1.9", ops::VALUE_TRAILING, 0},
      {&small_int, "0x10", ops::VALUE_TRAILING, 0},
      {&small_int, "1e2", ops::VALUE_TRAILING, 0},
      {&small_int, "abc", ops::VALUE_INVALID, 0},
      {&small_int, "-", ops::VALUE_INVALID, 0},
      {&small_int, "", ops::VALUE_EMPTY, 0},
      {&small_float, "16", ops::VALUE_OK, 0x41800000},
      {&small_float, "0.25", ops::VALUE_OK, 0x3E800000},
      {&small_float, "2.5e0", ops::VALUE_OK, float_bits(2.5f)},
      {&small_float, "0x1p1", ops::VALUE_OK, 0x40000000},  // as strtof, and so afetune, read it
      {&small_float, "16.0000019", ops::VALUE_ABOVE, 0},   // the next float above 16
      {&small_float, "0.249999985", ops::VALUE_BELOW, 0},
      {&small_float, "inf", ops::VALUE_ABOVE, 0},
      {&small_float, "-infinity", ops::VALUE_BELOW, 0},
      {&small_float, "1e39", ops::VALUE_ABOVE, 0},
      {&small_float, "nan", ops::VALUE_NAN, 0},
      {&small_float, "-NaN(1)", ops::VALUE_NAN, 0},
      {&small_float, "1.5x", ops::VALUE_TRAILING, 0},
      {&small_float, "1.5 2", ops::VALUE_TRAILING, 0},
      {&small_float, "1e", ops::VALUE_TRAILING, 0},
      {&small_float, ".", ops::VALUE_INVALID, 0},
      {&small_float, "e5", ops::VALUE_INVALID, 0},
      {&small_float, "", ops::VALUE_EMPTY, 0},
      // The device has no signed zero: -0 is read as the 0 it reports back.
      {&signed_float, "-0", ops::VALUE_OK, 0},
      {&signed_float, "-0.0e5", ops::VALUE_OK, 0},
      {&signed_float, "0e-999", ops::VALUE_OK, 0},
      // Not zero, but zero or a denormal in single precision.
      {&signed_float, "1e-46", ops::VALUE_TINY, 0},
      {&signed_float, "-1e-46", ops::VALUE_TINY, 0},
      {&signed_float, "1e-40", ops::VALUE_TINY, 0},
      {&signed_float, "1e-400", ops::VALUE_TINY, 0},
      {&signed_float, "1.17549435e-38", ops::VALUE_OK, 0x00800000},  // the smallest normal
      {&signed_float, "-1.17549435e-38", ops::VALUE_OK, 0x80800000},
  };
  for (const auto& c : cases) {
    param_value v{0xDEADBEEF};
    EXPECT_EQ(parse_profile_value(*c.entry, c.text, v), c.want) << c.entry->name << " " << c.text;
    // A rejected text must leave the caller's value as it was, which the preset bits show.
    EXPECT_EQ(v.bits, c.want == ops::VALUE_OK ? c.bits : 0xDEADBEEF) << c.text;
  }
}

// Collects a parser's reports as "FILE:LINE: what" lines.
ops::profile_error_sink collect(std::string& errors) {
  // The lambda holds a reference to the string, so the sink must not outlive it.
  return [&errors](int line, const char* what) {
    errors += "f";
    // A line number of 0 stands for a fault of the whole text, such as its size, and is left out
    // of the report.
    if (line > 0) errors += ":" + std::to_string(line);
    errors += ": ";
    errors += what;
    errors += "\n";
  };
}

// The result is the number of faults reported, so 0 means the whole text was accepted.
int parse(const std::string& text, ops::profile& p, std::string& errors) {
  return ops::parse_profile(text, p, collect(errors));
}

std::string stored_text(const ops::profile_origin& origin, const param_value* values) {
  // The buffer is static and overwritten by each call, so the text is returned as a copy of
  // exactly the n bytes written. An n of 0 would mean that nothing was stored.
  static char buf[ops::PROFILE_TEXT_MAX];
  const size_t n = ops::format_profile(origin, values, buf, sizeof buf);
  EXPECT_GT(n, 0u);
  return std::string(buf, n);
}

// Slot of a name in a catalogue, for expectations.
int slot(const params::device_type& t, const char* name) {
  return ops::find_name_any_case(t.catalogue, t.num_params, name);
}

// These references are bound before the tests run and have no null check, so both type codes must
// stay in the table of device types.
const params::device_type& home = *params::find_device_type(2);
const params::device_type& tv = *params::find_device_type(1);

TEST(ProfileParse, ReadsWhatAPersonWrites) {
  // The text mixes what an editor or a person may leave behind: a byte order mark, CRLF and bare
  // LF line ends, a blank line, comments after a header and after a value, stray spaces and tabs,
  // names in any case, a section opened twice and a last line without a newline.
  const std::string text =
      "\xEF\xBB\xBF# tuning for the kitchen\r\n"
      "\r\n"
      "  [ SmartHome ]  # section names in any case\r\n"
      "agcgain=2.5\r\n"
      "\tSPKVOL   =   75   # trailing comment\r\n"
      "[smarttv]\n"
      "Nb9 = 7\n"
      "[smarthome]\n"
      "AECNORM = 0.25";  // no final newline
  ops::profile p{};
  std::string errors;
  ASSERT_EQ(parse(text, p, errors), 0) << errors;
  EXPECT_EQ(errors, "");
  const auto& h = ops::section_of(p, home);
  ASSERT_TRUE(h.present);
  // The second [smarthome] header continues the section instead of starting it afresh, so AECNORM
  // joins the two values read before [smarttv].
  ASSERT_EQ(h.count, 3);
  // File order, with line numbers.
  EXPECT_EQ(h.values[0].slot, slot(home, "AGCGAIN"));
  EXPECT_EQ(h.values[0].value.bits, float_bits(2.5f));
  EXPECT_EQ(h.values[0].line, 4);
  EXPECT_EQ(h.values[1].slot, slot(home, "SPKVOL"));
  EXPECT_EQ(params::as_int(h.values[1].value), 75);
  EXPECT_EQ(h.values[2].slot, slot(home, "AECNORM"));
  EXPECT_EQ(h.values[2].line, 9);
  const auto& t = ops::section_of(p, tv);
  ASSERT_TRUE(t.present);
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.values[0].slot, slot(tv, "NB9"));

  // A header with nothing under it still marks its section as present, so a caller can tell an
  // empty section from one that is missing.
  ops::profile empty{};
  EXPECT_EQ(parse("[smarttv]\n# nothing yet\n", empty, errors), 0);
  EXPECT_TRUE(ops::section_of(empty, tv).present);
  EXPECT_EQ(ops::section_of(empty, tv).count, 0);
  EXPECT_FALSE(ops::section_of(empty, home).present);
}

TEST(ProfileParse, ReportsEveryBadLineWithFileAndLine) {
  struct bad_case {
    const char* label;
    // A std::string can carry the NUL bytes that some cases need. Those cases pass an explicit
    // length, 24 or 15, because construction from a plain literal would stop at the first NUL.
    std::string text;
    std::string errors;
  };
  // The name and equals sign take 10 bytes and the digits 1100, so the line is 1110 bytes long and
  // over the limit of 1024.
  const std::string long_line = "AGCGAIN = " + std::string(1100, '1');
  // A fault does not stop the parser; later lines are still checked. Under an unknown section a
  // well-formed setting brings no second report, but a malformed line does. Unprintable bytes are
  // quoted as question marks. Two literals are split on purpose: without the break, the E of ELF
  // would be read as part of the hex escape, and two question marks before a quote would form a
  // trigraph.
  const bad_case cases[] = {
      {"malformed", "[smarthome]\nAGCGAIN 2\n", "f:2: expected NAME = VALUE, found 'AGCGAIN 2'\n"},
      {"no name", "[smarthome]\n = 2\n", "f:2: missing parameter name before '='\n"},
      {"no value", "[smarthome]\nAGCGAIN =\n", "f:2: AGCGAIN: missing value after '='\n"},
      {"unknown", "[smarthome]\nBEAMWIDTH = 2\n",
       "f:2: unknown parameter 'BEAMWIDTH' for SmartHome devices\n"},
      {"read-only", "[smarthome]\ndoaangle = 2\n",
       "f:2: DOAANGLE is read-only and cannot be restored\n"},
      {"duplicate", "[smarthome]\nSPKVOL = 2\n\nspkvol = 3\n",
       "f:4: SPKVOL is set twice (first on line 2)\n"},
      {"above", "[smarthome]\nSPKVOL = 151\n", "f:2: SPKVOL: 151 is above the maximum 150\n"},
      {"below", "[smarttv]\nAECNORM = 0.1\n", "f:2: AECNORM: 0.1 is below the minimum 0.25\n"},
      {"nan", "[smarthome]\nAGCGAIN = nan\n", "f:2: AGCGAIN: 'nan' is not a number\n"},
      {"too close to zero", "[smarthome]\nAGCGAIN = 1e-46\n",
       "f:2: AGCGAIN: 1e-46 is too close to zero for single precision (smallest "
       "1.17549435e-38)\n"},
      {"trailing junk", "[smarthome]\nSPKVOL = 12abc\n",
       "f:2: SPKVOL: '12abc' has characters after the number\n"},
      {"not a number", "[smarthome]\nSPKVOL = loud\n",
       "f:2: SPKVOL: 'loud' is not a decimal integer\n"},
      {"outside a section", "AGCGAIN = 2\n",
       "f:1: 'AGCGAIN' is outside a section; start one with [smarthome] or [smarttv]\n"},
      {"unknown section", "[kitchen]\nAGCGAIN = 2\nnonsense\n",
       "f:1: unknown section [kitchen]; expected [smarthome] or [smarttv]\n"
       "f:3: expected NAME = VALUE, found 'nonsense'\n"},
      {"unclosed header", "[smarthome\n", "f:1: section header without ']'\n"},
      {"long line", "[smarthome]\n" + long_line + "\n", "f:2: line longer than 1024 bytes\n"},
      {"NUL byte", std::string("[smarthome]\nSPKVOL = 1\0\n", 24),
       "f:2: NUL byte in line; not a text file\n"},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\n\xff\xfe=\x01\n",
                   15),
       "f:1: NUL byte in line; not a text file\n"
       "f:2: '?"
       "?' is outside a section; start one with [smarthome] or [smarttv]\n"},
      {"several", "[smarthome]\nSPKVOL = 200\nAGCGAIN = 2\nFOO = 1\nAGCGAIN = 3\n",
       "f:2: SPKVOL: 200 is above the maximum 150\n"
       "f:4: unknown parameter 'FOO' for SmartHome devices\n"
       "f:5: AGCGAIN is set twice (first on line 3)\n"},
  };
  for (const auto& c : cases) {
    ops::profile p{};
    std::string errors;
    const int n = parse(c.text, p, errors);
    EXPECT_EQ(errors, c.errors) << c.label;
    // Each report ends in one newline, so counting newlines in the expected text gives the number
    // the parser must return.
    EXPECT_EQ(n, static_cast<int>(std::count(c.errors.begin(), c.errors.end(), '\n'))) << c.label;
  }
}

TEST(ProfileParse, RefusesAnOversizedFileWhole) {
  // One byte over the limit is enough. The text is also a single overlong line, yet only the size
  // is reported, so the size check comes before any line is read.
  const std::string huge(ops::PROFILE_MAX_BYTES + 1, '#');
  ops::profile p{};
  std::string errors;
  EXPECT_EQ(parse(huge, p, errors), 1);
  EXPECT_EQ(errors, "f: larger than 1048576 bytes; not a profile\n");
  // A quoted piece of a hostile line is cut and made printable.
  errors.clear();
  // The quoted name is cut after 40 characters, so the escape sequence that starts at the 61st
  // does not reach the message.
  const std::string odd = "[smarthome]\n" + std::string(60, 'A') + "\x1b[2J = 1\n";
  parse(odd, p, errors);
  EXPECT_EQ(errors,
            "f:2: unknown parameter '" + std::string(40, 'A') + "...' for SmartHome devices\n");
}

TEST(ProfileFormat, StoredTextParsesBackToTheSameValues) {
  for (const params::device_type* type : {&home, &tv}) {
    // Values spread over each entry's range, with awkward float digits.
    param_value values[ops::PROFILE_MAX_VALUES] = {};
    for (int i = 0; i < type->num_params; ++i) {
      const param_entry& e = type->catalogue[i];
      if (e.type == params::PARAM_INT) {
        // Odd slots get one less than the maximum, so neighbouring integer entries with equal
        // limits still differ and a mix-up between them shows.
        values[i] = params::int_value(params::as_int(e.max) - i % 2);
      } else {
        const float lo = params::as_float(e.min), hi = params::as_float(e.max);
        // The next float after a third of the range needs many digits to print exactly, and
        // stepping towards hi keeps it within the limits.
        values[i] = params::float_value(std::nextafter(lo + (hi - lo) / 3.0f, hi));
      }
    }
    const ops::profile_origin origin{type, 18, 4, 2, 3, 7, "2026-12-18 10:00:00 UTC"};
    const std::string text = stored_text(origin, values);
    EXPECT_NE(text.find(std::string("# afetunectl profile of the ") + type->name +
                        " device at bus 003 device 007,\n# firmware 18.4.2, stored "
                        "2026-12-18 10:00:00 UTC.\n"),
              std::string::npos)
        << text;
    ops::profile p{};
    std::string errors;
    ASSERT_EQ(parse(text, p, errors), 0) << errors << text;
    const auto& s = ops::section_of(p, *type);
    ASSERT_TRUE(s.present);
    // Counts the read-write entries met so far, which is also the index each one should have among
    // the parsed values. The parser keeps file order, so a match shows that the text was written
    // in catalogue order.
    int n = 0;
    for (int i = 0; i < type->num_params; ++i) {
      const param_entry& e = type->catalogue[i];
      const std::string line = std::string(e.name) + " = " + formatted(e, values[i]) + "\n";
      if (e.rw == params::RW_READ_WRITE) {
        // Stops the test before the next lines would read beyond the values that were parsed.
        ASSERT_LT(n, s.count);
        EXPECT_EQ(s.values[n].slot, i) << "catalogue order";
        EXPECT_EQ(s.values[n].value.bits, values[i].bits) << e.name;
        // The newline in front ties the match to the start of a line, so a commented line or the
        // end of a longer name does not count.
        EXPECT_NE(text.find("\n" + line), std::string::npos) << line;
        ++n;
      } else if (e.rw == params::RW_READ_ONLY) {
        // Read-only values are stored as comments. As plain settings they would be refused when
        // the profile is read back, since the parser reports any read-only name.
        EXPECT_NE(text.find("\n# " + std::string(e.name) + " = " + formatted(e, values[i]) +
                            " (read-only)\n"),
                  std::string::npos)
            << e.name;
      } else {
        // The search covers the whole text, so the name may not appear in a comment either.
        EXPECT_EQ(text.find(e.name), std::string::npos) << "write-only " << e.name;
      }
    }
    // The profile holds no values beyond the read-write entries counted above.
    EXPECT_EQ(n, s.count);
    EXPECT_FALSE(ops::section_of(p, type == &home ? tv : home).present);
    // A buffer too small for it gets nothing rather than part of a profile.
    char small[256];
    EXPECT_EQ(ops::format_profile(origin, values, small, sizeof small), 0u);
  }
}

// The device has no signed zero: a -0 among the values is stored as 0.
TEST(ProfileFormat, NeverWritesMinusZero) {
  param_value values[ops::PROFILE_MAX_VALUES] = {};
  for (int i = 0; i < home.num_params; ++i) {
    // 0x80000000 has only the sign bit set, which is -0 as a float. Integer entries get a plain 0.
    values[i] = home.catalogue[i].type == params::PARAM_FLOAT ? param_value{0x80000000}
                                                              : params::int_value(0);
  }
  const ops::profile_origin origin{&home, 1, 2, 3, 1, 2, "2026-12-18 10:00:00 UTC"};
  const std::string text = stored_text(origin, values);
  // The search also covers the header, so the time given in the origin must not contain a month or
  // day with a leading zero: its hyphen and 0 would match here.
  EXPECT_EQ(text.find("-0"), std::string::npos) << text;
  // Zero is below the SmartHome minimum of 1 for AGCGAIN, so this also shows that format_profile
  // writes the values it is given without checking their range.
  EXPECT_NE(text.find("\nAGCGAIN = 0\n"), std::string::npos) << text;
}

// NAME=VALUE arguments follow a profile line's rules; each fault names the
// argument by its position and nothing is left to write.
TEST(Assignments, CheckEveryArgumentWithTheProfileRules) {
  struct assign_case {
    const char* label;
    std::vector<std::string> args;
    std::string errors;
  };
  // The number after f is the argument's position, counted from 1, where a profile would give the
  // line. Spaces around a value are trimmed, so a blank value counts as missing. The wording
  // differs from a profile's in a few places: a read-only name cannot be set rather than restored,
  // and a repeated one points back to an argument.
  const assign_case cases[] = {
      {"empty value", {"SPKVOL="}, "f:1: SPKVOL: missing value after '='\n"},
      {"blank value", {"SPKVOL= "}, "f:1: SPKVOL: missing value after '='\n"},
      {"no equals", {"SPKVOL", "AGCGAIN=2"}, "f:1: expected NAME=VALUE, found 'SPKVOL'\n"},
      {"no name", {"=3"}, "f:1: missing parameter name before '='\n"},
      {"unknown",
       {"SPKVOL=1", "BEAMWIDTH=2"},
       "f:2: unknown parameter 'BEAMWIDTH' for SmartHome devices\n"},
      {"read-only", {"doaangle=2"}, "f:1: DOAANGLE is read-only and cannot be set\n"},
      {"twice",
       {"SPKVOL=2", "AGCGAIN=2", "spkvol=3"},
       "f:3: SPKVOL is given twice (first as argument 1)\n"},
      {"above", {"SPKVOL=151"}, "f:1: SPKVOL: 151 is above the maximum 150\n"},
      {"below", {"AGCGAIN=0.5"}, "f:1: AGCGAIN: 0.5 is below the minimum 1\n"},
      {"prefix only", {"SPKVOL=75x"}, "f:1: SPKVOL: '75x' has characters after the number\n"},
      {"float for an int", {"SPKVOL=7.5"}, "f:1: SPKVOL: '7.5' has characters after the number\n"},
      {"not a number", {"AGCGAIN=loud"}, "f:1: AGCGAIN: 'loud' is not a number\n"},
      {"nan", {"AGCGAIN=nan"}, "f:1: AGCGAIN: 'nan' is not a number\n"},
      {"every fault",
       {"SPKVOL=", "X=1", "AGCGAIN"},
       "f:1: SPKVOL: missing value after '='\n"
       "f:2: unknown parameter 'X' for SmartHome devices\n"
       "f:3: expected NAME=VALUE, found 'AGCGAIN'\n"},
  };
  for (const auto& c : cases) {
    // The views point into the strings of c.args, which live as long as the table, so they stay
    // valid throughout the call.
    std::vector<std::string_view> texts(c.args.begin(), c.args.end());
    ops::profile_section s{};
    std::string errors;
    const int n = ops::check_assignments(home, texts.data(), static_cast<int>(texts.size()), s,
                                         collect(errors));
    EXPECT_EQ(errors, c.errors) << c.label;
    EXPECT_EQ(n, static_cast<int>(std::count(c.errors.begin(), c.errors.end(), '\n'))) << c.label;
  }
}

TEST(Assignments, GoodArgumentsKeepTheirOrderAndExactValues) {
  // Names are trimmed and matched in any case, as in a profile. The last entry is a write-only
  // parameter that the SmartTV catalogue has and the SmartHome one lacks.
  const std::vector<std::string_view> texts = {" spkvol = 75", "AGCGAIN=12.5",
                                               "AECNORM=0.300000012", "max_rt60=1e-8"};
  ops::profile_section s{};
  std::string errors;
  ASSERT_EQ(ops::check_assignments(tv, texts.data(), 4, s, collect(errors)), 0) << errors;
  EXPECT_TRUE(s.present);
  ASSERT_EQ(s.count, 4);
  const char* names[] = {"SPKVOL", "AGCGAIN", "AECNORM", "MAX_RT60"};
  // An integer is held as its own bits, so 75 appears directly. The text 0.300000012 must give the
  // same bits as 0.3f, because both round to the same float.
  const uint32_t bits[] = {75, float_bits(12.5f), float_bits(0.3f), float_bits(1e-8f)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(tv.catalogue[s.values[i].slot].name, names[i]);
    EXPECT_EQ(s.values[i].value.bits, bits[i]) << names[i];
    EXPECT_EQ(s.values[i].line, i + 1);
  }
  // A write-only parameter is writable; the same name on the other type is not known.
  errors.clear();
  // Only the fourth argument is passed, and it is reported as 1 because positions count from the
  // start of the array given.
  EXPECT_EQ(ops::check_assignments(home, texts.data() + 3, 1, s, collect(errors)), 1);
  EXPECT_EQ(errors, "f:1: unknown parameter 'max_rt60' for SmartHome devices\n");
}

}  // namespace
