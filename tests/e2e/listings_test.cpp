// The parameter table, the tuning command list and per-parameter help.

#include <gtest/gtest.h>

#include "support/e2e.h"
#include "support/expect.h"

using e2e::run;

// Runs the tool for its listings and compares everything printed with the expected text. The full
// table is built from the device type's catalogue through expect::table_header and
// expect::table_row; the layout test spells rows out by hand, so a mistake in those helpers cannot
// hide there. Where transfers are counted, two means that only the identification took place.
TEST(Listings, ParameterTableOfEachDeviceType) {
  for (const auto& w : expect::device_types) {
    std::string want = expect::table_header();
    // Rows must come in catalogue order, since the whole output is compared as one string.
    for (int i = 0; i < w.type->num_params; ++i) want += expect::table_row(w.type->catalogue[i]);
    want += "\n";
    for (const char* word : {"parameters", "-p"}) {
      const auto r = run({w.option}, {word});
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, want) << w.option;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(e2e::vendor(r.log).size(), 2u) << "listings make no transfer";
    }
  }
}

TEST(Listings, LayoutOfTheHeaderAndOfMultiLineRows) {
  const auto r = run({}, {"-p"});
  const std::string header1 =
      "paramater              type    max          min          r/w          info" +
      std::string(36, ' ') + "\n";
  // The columns before the info text are 23, 8, 13, 13 and 13 wide, so it starts at 70; "info", 36
  // blanks and the newline make 70 + 4 + 36 + 1 = 111.
  ASSERT_EQ(header1.size(), 111u);
  EXPECT_EQ(r.out.rfind(header1, 0), 0u);
  // Further help lines are indented by 70 blanks, which puts them under the first one in the info
  // column.
  const std::string hpf =
      "HPFONOFF               int     3            0            read-write   High-pass Filter on "
      "microphone signals.\n" +
      std::string(70, ' ') + "0 = OFF\n" + std::string(70, ' ') + "1 = ON - 70 Hz cut-off\n" +
      std::string(70, ' ') + "2 = ON - 125 Hz cut-off\n" + std::string(70, ' ') +
      "3 = ON - 180 Hz cut-off\n";
  EXPECT_NE(r.out.find(hpf), std::string::npos);
  // Trailing blanks of help lines are kept.
  EXPECT_NE(r.out.find("   SPKFILTER \n"), std::string::npos);
  EXPECT_NE(r.out.find("AEC far-end silence detection status. \n" + std::string(70, ' ') +
                       "0 = false (signal detected) \n"),
            std::string::npos);
  EXPECT_NE(r.out.find("AECSILENCELEVEL        float   1            1e-09        read-write   "),
            std::string::npos);
  // The second newline is the blank line that closes the table; the help of a single parameter
  // ends without it.
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
}

TEST(Listings, TuningCommands) {
  for (const char* word : {"tuning_cmds", "-tc"}) {
    const auto r = run({"--type=smarttv"}, {word});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "PRINTALL          : Print all the parameters and tuning information\n"
              "NLMODEL           : Coefficients of the Non-Linear Echo Suppression model\n"
              "AECFILTER         : Coefficients of the AEC filter for a specific  mic. \n"
              "                    It needs one extra input parameter for the mic index, ex: "
              "AECFILTER 0\n"
              "\n");
    EXPECT_EQ(e2e::vendor(r.log).size(), 2u);
  }
}

TEST(Listings, HelpOfOneParameter) {
  const std::string header = expect::table_header();
  const auto agc = run({}, {"--help", "AGCGAIN"});
  EXPECT_EQ(agc.exit_code, 0);
  // Header and one row, compared whole, so neither other parameters nor a closing blank line may
  // follow.
  EXPECT_EQ(agc.out, header +
                         "AGCGAIN                float   1000         1            read-write   "
                         "Current AGC gain factor. \n" +
                         std::string(70, ' ') + "[0 .. 60] dB (default: 0.0dB = 20log10(1.0))\n");
  const auto doa = run({"--type=smarttv"}, {"-h", "DOAANGLE"});
  EXPECT_EQ(doa.exit_code, 0);
  EXPECT_EQ(doa.out, header +
                         "DOAANGLE               int     359          0            read-only    "
                         "DOA angle. Current value. Orientation depends on build configuration.\n");
  EXPECT_EQ(e2e::vendor(doa.log).size(), 2u);
}

TEST(Listings, HelpOfAnUnknownNamePrintsTheUsage) {
  struct row {
    const char* type;
    const char* name;
  };
  // Help matches names exactly: "agcgain" fails here although reading and writing accept any case.
  // PRINTALL and AECFILTER are tuning commands, not parameters, and "%s%n%x" must be handled as
  // plain text, not as a printf format.
  for (const row& w : {row{"--type=smarthome", "agcgain"}, row{"--type=smarthome", ""},
                       row{"--type=smarthome", "PRINTALL"}, row{"--type=smarthome", "AECFILTER"},
                       row{"--type=smarthome", "BEAMWIDTH"}, row{"--type=smarttv", "GAMMAVAD_SR"},
                       row{"--type=smarttv", "%s%n%x"}}) {
    for (const char* word : {"--help", "-h"}) {
      const auto r = run({w.type}, {word, w.name});
      // An unknown name still counts as a request for help, hence exit code 0 and nothing on
      // stderr.
      EXPECT_EQ(r.exit_code, 0) << w.name;
      EXPECT_EQ(r.out, e2e::usage_text()) << w.name;
      EXPECT_EQ(r.err, "");
    }
  }
}
