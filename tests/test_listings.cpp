// Printing a row leaves the catalogue as it was, and help texts are cut into
// their non-empty lines.

#include <gtest/gtest.h>

#include <string>

#include "cli/listings.h"

using params::param_entry;

TEST(PrintParamInfo, CutsLinesAndLeavesTheEntryUnchanged) {
  const param_entry& hpf = params::params_smarthome[4];
  const std::string before = hpf.info;
  testing::internal::CaptureStdout();
  cli::print_param_info(hpf);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(hpf.info, before);
  const std::string pad(70, ' ');
  EXPECT_EQ(out, "HPFONOFF               int     3            0            read-write   "
                 "High-pass Filter on microphone signals.\n" +
                     pad + "0 = OFF\n" + pad + "1 = ON - 70 Hz cut-off\n" + pad +
                     "2 = ON - 125 Hz cut-off\n" + pad + "3 = ON - 180 Hz cut-off\n");
}

TEST(PrintParamInfo, EmptyPiecesPrintNothing) {
  const param_entry e = params::make_param(1, "X", params::PARAM_INT, 0, params::int_value(1),
                                           params::int_value(0), params::RW_READ_ONLY,
                                           "\nfirst \n\nsecond\n");
  testing::internal::CaptureStdout();
  cli::print_param_info(e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "X                      int     1            0            read-only    first \n" +
                std::string(70, ' ') + "second\n");
}
