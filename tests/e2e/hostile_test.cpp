// Hostile command lines: odd names and value texts are data, never a format
// string or a buffer overrun, and a refused value is never sent.

#include <gtest/gtest.h>

#include "support/e2e.h"

namespace {

struct hostile_case {
  // Becomes part of the test name, so it must be unique in the table and hold only letters, digits
  // and underscores.
  std::string label;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
  size_t transfers;  ///< vendor transfers: 2 is identification alone
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failed case
// instead of the bytes of the struct.
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.label; }

// The name is expected back byte for byte, so a row such as %s%n%x fails if the text is ever
// expanded as a format.
std::string not_found(const std::string& name) {
  return "Error: parameter " + name + " not found\n";
}

std::vector<hostile_case> cases() {
  const std::string long_name(10000, 'N');
  // Too large for an int and for a float alike: the integer rows expect it held at 2147483647, the
  // float rows expect inf.
  const std::string long_number(10000, '9');
  // As long as the number above but worth only 1, so it must be accepted: the value decides, not
  // the length of the text.
  const std::string long_one = std::string(9999, '0') + "1";
  const std::string greater = "Value given is greater than the max specified: ";
  const std::string less = "Value given is less than the min specified: ";
  // Integers beyond the int range are held at its ends before the range check. SPKVOL 4294967296
  // must be reported as 2147483647 > 150; cut to 32 bits it would become 0 and be accepted.
  // Parsing stops at the first character that does not fit, so 12abc gives 12, and 0x10 gives 0 as
  // an integer but 16 as a float. Text without a number reads as 0, which SPKVOL accepts and
  // AGCGAIN, with its minimum of 1, refuses. A NaN is refused as above the maximum.
  return {
      {"empty_name", {""}, 0, "", "", 2},
      {"empty_name_and_value", {"", ""}, 0, "", "", 2},
      {"long_name", {long_name}, 255, "", not_found(long_name), 2},
      {"long_name_with_value", {long_name, "1"}, 255, "", not_found(long_name), 2},
      {"utf8_name",
       {"\xC3\xA9"
        "AGCGAIN"},
       255,
       "",
       not_found("\xC3\xA9"
                 "AGCGAIN"),
       2},
      {"high_byte_name", {"AGC\xFFGAIN"}, 255, "", not_found("AGC\xFFGAIN"), 2},
      {"format_name", {"%s%n%x"}, 255, "", not_found("%s%n%x"), 2},
      {"format_name_upper_case_copy", {"%s%n%x%d", "1"}, 255, "", not_found("%s%n%x%d"), 2},
      {"blank_inside_name", {"AGC GAIN"}, 255, "", not_found("AGC GAIN"), 2},
      {"leading_blank_name", {" AGCGAIN"}, 255, "", not_found(" AGCGAIN"), 2},
      {"newline_in_name", {"AGCGAIN\n"}, 255, "", not_found("AGCGAIN\n"), 2},
      {"format_help_name", {"-h", "%n%n%s"}, 0, e2e::usage_text(), "", 2},
      {"format_value_int", {"SPKVOL", "%s%n"}, 0, "SPKVOL:0\n", "", 3},
      {"format_value_float", {"MIN_NS", "%n"}, 0, "MIN_NS:0\n", "", 3},
      {"int_2_pow_32", {"SPKVOL", "4294967296"}, 4, greater + "2147483647 > 150.\n", "", 2},
      {"int_minus_2_pow_32", {"SPKVOL", "-4294967296"}, 5, less + "-2147483648 < 0.\n", "", 2},
      {"int_2_pow_31", {"SPKVOL", "2147483648"}, 4, greater + "2147483647 > 150.\n", "", 2},
      {"int_hex", {"SPKVOL", "0x10"}, 0, "SPKVOL:0\n", "", 3},
      {"int_exponent", {"SPKVOL", "1e999"}, 0, "SPKVOL:1\n", "", 3},
      {"int_nan", {"SPKVOL", "nan"}, 0, "SPKVOL:0\n", "", 3},
      {"int_leading_blanks", {"SPKVOL", "  7"}, 0, "SPKVOL:7\n", "", 3},
      {"int_trailing_junk", {"SPKVOL", "12abc"}, 0, "SPKVOL:12\n", "", 3},
      {"int_empty", {"SPKVOL", ""}, 0, "SPKVOL:0\n", "", 3},
      {"int_long_number", {"SPKVOL", long_number}, 4, greater + "2147483647 > 150.\n", "", 2},
      {"int_long_zeros", {"SPKVOL", long_one}, 0, "SPKVOL:1\n", "", 3},
      {"int_long_negative", {"SPKVOL", "-" + long_number}, 5, less + "-2147483648 < 0.\n", "", 2},
      {"float_hex", {"AGCGAIN", "0x10"}, 0, "AGCGAIN:16\n", "", 3},
      {"float_overflow", {"AGCGAIN", "1e999"}, 4, greater + "inf > 1000.000000.\n", "", 2},
      {"float_negative_overflow", {"AGCGAIN", "-1e999"}, 5, less + "-inf < 1.000000.\n", "", 2},
      {"float_nan", {"AGCGAIN", "nan"}, 4, greater + "nan > 1000.000000.\n", "", 2},
      {"float_negative_nan", {"AGCGAIN", "-nan"}, 4, greater + "-nan > 1000.000000.\n", "", 2},
      {"float_nan_payload", {"AGCGAIN", "nan(0x123)"}, 4, greater + "nan > 1000.000000.\n", "", 2},
      {"float_inf", {"AGCGAIN", "inf"}, 4, greater + "inf > 1000.000000.\n", "", 2},
      {"float_leading_blanks", {"AGCGAIN", "  7"}, 0, "AGCGAIN:7\n", "", 3},
      {"float_trailing_junk", {"AGCGAIN", "12abc"}, 0, "AGCGAIN:12\n", "", 3},
      {"float_empty", {"AGCGAIN", ""}, 5, less + "0.000000 < 1.000000.\n", "", 2},
      {"float_long_number", {"AGCGAIN", long_number}, 4, greater + "inf > 1000.000000.\n", "", 2},
      {"float_long_zeros", {"AGCGAIN", long_one}, 0, "AGCGAIN:1\n", "", 3},
      {"float_subnormal", {"MIN_NS", "1e-45"}, 0, "MIN_NS:1.4013e-45\n", "", 3},
      {"mic_huge", {"AECFILTER", "99999999999"}, 4, greater + "2147483647 > 3.\n", "", 2},
      {"mic_negative_huge", {"AECFILTER", "-99999999999"}, 5, less + "-2147483648 < 0.\n", "", 2},
      {"nlmodel_with_format",
       {"NLMODEL", "%s"},
       2,
       "Wrong number of input parameters, expected 0\n",
       "",
       2},
  };
}

class HostileArguments : public testing::TestWithParam<hostile_case> {};

}  // namespace

TEST_P(HostileArguments, ExactMessageAndExitCodeAndNothingRefusedIsSent) {
  const hostile_case& c = GetParam();
  const auto r = e2e::run({}, c.args);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // This count proves that a refused value stays unsent: 2 means the run ended after
  // identification, and an accepted value adds exactly one transfer.
  EXPECT_EQ(e2e::vendor(r.log).size(), c.transfers);
  const auto s = e2e::used_device(r.log);
  // Refused command lines must also release the interface and close the device, once each.
  EXPECT_EQ(s.at("releases"), 1);
  EXPECT_EQ(s.at("closes"), 1);
}

// The table is built when the tests are registered, before any of them runs, so cases() must not
// depend on state that a test sets up.
INSTANTIATE_TEST_SUITE_P(Table, HostileArguments, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<hostile_case>& info) {
                           return info.param.label;
                         });
