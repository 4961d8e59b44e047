// NLMODEL, AECFILTER and PRINTALL end to end.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "support/expect.h"

using e2e::run;

namespace {

// Checks that the vendor transfers after identification are strictly
// alternating selects and reads of one resource, with these starts and sizes.
void expect_chunks(const e2e::run_result& r, int resource, int read_cmd, int mic,
                   const std::vector<uint32_t>& starts, const std::vector<int>& sizes) {
  const auto v = e2e::vendor(r.log);
  // Two identification transfers come first, then one select and one read per start, so five
  // chunks give 2 + 2 * 5 = 12. The assertion ends this helper on a short log, since the loop
  // indexes v unchecked; the caller still carries on. The sizes must be as many as the starts.
  ASSERT_EQ(v.size(), 2 + 2 * starts.size()) << r.log.raw.substr(0, 2000);
  for (size_t i = 0; i < starts.size(); ++i) {
    // Chunk i sits at entries 2 + 2 * i and 3 + 2 * i: the first at 2 and 3, the second at 4 and
    // 5.
    const auto& sel = v[2 + 2 * i];
    const auto& rd = v[3 + 2 * i];
    EXPECT_FALSE(sel.in);
    EXPECT_EQ(sel.bmRequestType, 0x40);
    EXPECT_EQ(sel.wValue, 0);
    EXPECT_EQ(sel.wIndex, resource);
    EXPECT_EQ(sel.wLength, 12);
    // The 12 bytes of a select are three 32-bit words, with the first coefficient wanted in the
    // middle and the microphone last. The read that follows carries neither, so it depends on the
    // select just before it.
    EXPECT_EQ(e2e::words(sel.data),
              (std::vector<uint32_t>{0, starts[i], static_cast<uint32_t>(mic)}));
    EXPECT_TRUE(rd.in);
    EXPECT_EQ(rd.bmRequestType, 0xC0);
    EXPECT_EQ(rd.wValue, read_cmd);
    EXPECT_EQ(rd.wIndex, resource);
    EXPECT_EQ(rd.wLength, sizes[i]);
  }
}

}  // namespace

TEST(Dumps, NonLinearModel) {
  for (const char* name : {"NLMODEL", "nlmodel", "NlModel"}) {
    const auto r = run({}, {name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, expect::nlmodel_dump());
    EXPECT_EQ(r.err, "");
    // The whole model fits in one chunk, so a single select and read are expected, with microphone
    // 0 in the select.
    expect_chunks(r, 22, 0x81, 0, {0}, {1024});
  }
}

TEST(Dumps, EchoCancellerFilterOfEachMicrophone) {
  for (int mic = 0; mic <= 3; ++mic) {
    // Microphone 2 uses the mixed-case spelling, so the name match is shown to ignore case here
    // too.
    const auto r =
        run({"--type=smarttv"}, {mic == 2 ? "AecFilter" : "AECFILTER", std::to_string(mic)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, expect::aecfilter_dump(mic));
    // Starts count coefficients while sizes count bytes: 2048 bytes hold 512 four-byte
    // coefficients, hence the step of 512. Four full chunks cover 0 to 2047, and the last read
    // fetches the one coefficient left, 4 bytes at 2048.
    expect_chunks(r, 23, 0x82, mic, {0, 512, 1024, 1536, 2048}, {2048, 2048, 2048, 2048, 4});
  }
  // A text without digits selects microphone 0.
  const auto r = run({}, {"AECFILTER", "abc"});
  EXPECT_EQ(r.out, expect::aecfilter_dump(0));
}

TEST(Dumps, EchoShapedFilterAsARealDeviceReadsIt) {
  const auto r = run({"--coefficients=echo"}, {"AECFILTER", "1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expect::echo_aecfilter_dump(1));
  expect_chunks(r, 23, 0x82, 1, {0, 512, 1024, 1536, 2048}, {2048, 2048, 2048, 2048, 4});
  // A few taps worked out by hand: noise, the direct sound at tap 212 and the
  // tap after it, the first reflection, the last tap.
  std::vector<long> taps;
  for (size_t at = 0; at < r.out.size();) {
    const size_t blank = r.out.find(' ', at);
    // A blank must follow every coefficient, the last one included. Without this assertion a
    // missing blank would make at wrap from npos to 0, and the loop would parse the text again
    // without end.
    ASSERT_NE(blank, std::string::npos);
    taps.push_back(std::stol(r.out.substr(at, blank - at)));
    at = blank + 1;
  }
  // Four chunks of 512 and one single coefficient make 2049, which also keeps the index 2048 used
  // below in range.
  ASSERT_EQ(taps.size(), 2049u);
  const std::pair<int, long> known[] = {{0, -47},      {211, -64},     {212, 970000},
                                        {213, 231857}, {247, -436544}, {2048, -77}};
  for (const auto& [tap, value] : known) EXPECT_EQ(taps[tap], value) << "tap " << tap;
}

TEST(Dumps, ArgumentRefusalsSendNothing) {
  struct row {
    std::vector<std::string> args;
    int exit_code;
    const char* out;
  };
  // An empty argument still counts as a parameter, so NLMODEL followed by an empty text is refused
  // like NLMODEL 1. The exit code tells the refusals apart: 2 for a wrong count, 4 above the
  // maximum, 5 below the minimum.
  const row rows[] = {
      {{"NLMODEL", "1"}, 2, "Wrong number of input parameters, expected 0\n"},
      {{"nlmodel", ""}, 2, "Wrong number of input parameters, expected 0\n"},
      {{"AECFILTER"}, 2, "Wrong number of input parameters, expected 1\n"},
      {{"AECFILTER", "4"}, 4, "Value given is greater than the max specified: 4 > 3.\n"},
      {{"AECFILTER", "-1"}, 5, "Value given is less than the min specified: -1 < 0.\n"},
  };
  for (const row& w : rows) {
    const auto r = run({}, w.args);
    EXPECT_EQ(r.exit_code, w.exit_code) << w.args[0];
    EXPECT_EQ(r.out, w.out);
    EXPECT_EQ(r.err, "");
    // Identification still takes its two transfers, as the arguments are refused only after it.
    EXPECT_EQ(e2e::vendor(r.log).size(), 2u);
  }
}

TEST(Dumps, FailedChunkLeavesEarlierChunksPrinted) {
  // Transfers: 1 version, 2 information, then select/read pairs from 3 on.
  struct row {
    std::string fault;
    int coefs_printed;
    const char* err;
    size_t transfers;
  };
  // The select of chunk i is transfer 3 + 2 * i and its read is 4 + 2 * i, counting i from 0.
  // Transfer 8 is therefore the read of chunk 2, after two whole chunks, or 1024 coefficients,
  // were printed; transfer 7 is the select of that same chunk. Transfer 12 reads the last chunk,
  // after 2048.
  const row rows[] = {
      {"--fail=8", 1024, "Error: Control read command failed\n", 8},
      {"--fail=7:timeout", 1024, "Error: Control write command failed\n", 7},
      {"--fail=3", 0, "Error: Control write command failed\n", 3},
      {"--fail=12", 2048, "Error: Control read command failed\n", 12},
  };
  for (const row& w : rows) {
    const auto r = run({w.fault}, {"AECFILTER", "1"});
    EXPECT_EQ(r.exit_code, 5) << w.fault;
    const std::string line = w.fault.find("timeout") != std::string::npos
                                 ? expect::transport_line("Connection timed out")
                                 : expect::transport_line("Broken pipe");
    // The transport line goes to standard output right behind the coefficients, while the
    // command's own error goes to standard error.
    EXPECT_EQ(r.out, expect::aecfilter_dump(1, w.coefs_printed) + line) << w.fault;
    EXPECT_EQ(r.err, w.err);
    EXPECT_EQ(e2e::vendor(r.log).size(), w.transfers) << "no transfer after the failure";
    EXPECT_EQ(e2e::used_device(r.log).at("closes"), 1);
  }
  // Transfer 4 is the only read of the model, so no coefficient comes before the transport line.
  const auto nl = run({"--fail=4"}, {"NLMODEL"});
  EXPECT_EQ(nl.exit_code, 5);
  EXPECT_EQ(nl.out, expect::transport_line("Broken pipe"));
  EXPECT_EQ(nl.err, "Error: Control read command failed\n");
}

namespace {

std::string printall_expected(const params::param_entry* table, int count) {
  std::string want;
  for (int i = 0; i < count; ++i) {
    const auto& e = table[i];
    // A write-only entry prints this fixed line without its name and costs no transfer, which is
    // why the transfer count in the test below leaves such entries out.
    if (e.rw == params::RW_WRITE_ONLY) {
      want += "Cannot read from write-only parameter\n";
    } else {
      want += std::string(e.name) + ":" + expect::value_text(e, expect::initial_value(e)) + "\n";
    }
  }
  for (int mic = 0; mic <= 3; ++mic) {
    want += "\nAECFILTER " + std::to_string(mic) + ":\n" + expect::aecfilter_dump(mic);
  }
  want += "\nNLMODEL:\n" + expect::nlmodel_dump();
  return want;
}

}  // namespace

TEST(PrintAll, EveryParameterThenFiltersAndModel) {
  for (const auto& w : expect::device_types) {
    const auto r = run({w.option}, {"PRINTALL"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, printall_expected(w.type->catalogue, w.type->num_params)) << w.option;
    EXPECT_EQ(r.err, "");
    const int readable =
        w.type->num_params - expect::count_with_access(*w.type, params::RW_WRITE_ONLY);
    // Two transfers identify the device and each readable parameter takes one. Four microphones
    // take five chunks of two transfers each, 4 * 10 = 40, and the model takes the last two.
    EXPECT_EQ(e2e::vendor(r.log).size(), 2u + readable + 4 * 10 + 2);
  }
}

TEST(PrintAll, FailuresShowInTheOutputOnly) {
  // The first parameter read fails; everything else still runs.
  const auto r = run({"--fail=3"}, {"PRINTALL"});
  EXPECT_EQ(r.exit_code, 0);
  std::string want =
      printall_expected(expect::default_type.catalogue, expect::default_type.num_params);
  // Only the first entry changes: its value becomes NA, with the transport line put in front. This
  // relies on AECFREEZEONOFF being first in the default catalogue with the initial value 0.
  want.replace(0, std::string("AECFREEZEONOFF:0\n").size(),
               expect::transport_line("Broken pipe") + "AECFREEZEONOFF:NA\n");
  EXPECT_EQ(r.out, want);

  // Every select fails: each section shows the transport line only.
  const auto g = run({"--fail-writes"}, {"PRINTALL"});
  EXPECT_EQ(g.exit_code, 0);
  const std::string t = expect::transport_line("Broken pipe");
  EXPECT_NE(g.out.find("\nAECFILTER 0:\n" + t + "\nAECFILTER 1:\n" + t + "\nAECFILTER 2:\n" + t +
                       "\nAECFILTER 3:\n" + t + "\nNLMODEL:\n" + t),
            std::string::npos);
  std::string errs;
  // Four filters and the model fail once each, which makes five. Parameter reads add nothing here
  // because they need no select.
  for (int i = 0; i < 5; ++i) errs += "Error: Control write command failed\n";
  EXPECT_EQ(g.err, errs);
}

TEST(Dumps, MergedStreamsKeepTheOrderOfEvents) {
  // With stdout and stderr in one pipe, the error of a failed chunk comes
  // after the coefficients and the transport line printed before it, although
  // stdout is fully buffered there.
  const auto r = e2e::run_command({"/bin/sh", "-c",
                                   std::string(e2e::vdev_path()) + " --fail=8 -- " +
                                       e2e::afetune_path() + " AECFILTER 1 2>&1"});
  // The exit code of the tool has to come through both the virtual device and the shell.
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, expect::aecfilter_dump(1, 1024) + expect::transport_line("Broken pipe") +
                       "Error: Control read command failed\n");
  EXPECT_EQ(r.err, "");
}
