// Rows of the parameter table: help texts cut into their non-empty lines,
// each further line indented to column 70.

#include <gtest/gtest.h>

#include <string>

#include "cli/listings.h"

using params::param_entry;

// The entry has five help lines: the first ends the row itself, the other four follow the padding.
// The entry is taken by its index, so reordering the table breaks this test.
TEST(PrintParamInfo, CutsTheHelpIntoIndentedLines) {
  testing::internal::CaptureStdout();
  cli::print_param_info(params::params_smarthome[4]);
  const std::string pad(70, ' ');
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "HPFONOFF               int     3            0            read-write   "
            "High-pass Filter on microphone signals.\n" +
                pad + "0 = OFF\n" + pad + "1 = ON - 70 Hz cut-off\n" + pad +
                "2 = ON - 125 Hz cut-off\n" + pad + "3 = ON - 180 Hz cut-off\n");
}

TEST(PrintParamInfo, EmptyPiecesPrintNothingBlanksStay) {
  // These are 69 characters, because "read-only" is one shorter than "read-write"; the space that
  // starts each expected text below makes up the 70 columns.
  const std::string head = "X                      int     1            0            read-only   ";
  const std::string pad(70, ' ');
  struct row {
    const char* info;
    std::string lines;
  };
  // Only empty pieces vanish: "a\n\n\nb\n\n" gives two lines, while the blanks around "first " and
  // "  too " are kept.
  const row rows[] = {
      {"one line", " one line\n"},
      {"\nfirst \n\nsecond\n", " first \n" + pad + "second\n"},
      {"  indented\n  too ", "   indented\n" + pad + "  too \n"},
      {"a\n\n\nb\n\n", " a\n" + pad + "b\n"},
      // No line at all: the row still ends.
      {"", " \n"},
      {"\n\n", " \n"},
  };
  for (const row& r : rows) {
    const param_entry e = params::make_param(1, "X", params::PARAM_INT, 0, params::int_value(1),
                                             params::int_value(0), params::RW_READ_ONLY, r.info);
    testing::internal::CaptureStdout();
    cli::print_param_info(e);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), head + r.lines) << '"' << r.info << '"';
  }
}
