// afetunectl get and set end to end through the virtual device: one
// connection, exactly the transfers asked for, and every refusal before a
// single value is sent.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ctl.h"

namespace {

using ctl_test::run;

// The tests run the control program against an emulated device whose options preset values or
// inject a fault, then check the exit code, the output and the logged transfers. Identification
// takes the first two vendor transfers, so the first read or write is the third; indexes into the
// log and the --fail positions follow from that. Tables hold the refusals, and single runs cover
// success and failure part-way. Floats are compared by their 32 bits, which bits_of obtains by
// copying the bytes, because a cast would convert the value instead.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(CtlGet, ReadsTheNamedValuesInOneConnection) {
  const auto r = run({"--set=AGCGAIN=1.1", "--set=SPKVOL=75"}, {"get", "spkvol", "AGCGAIN"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The output follows the order of the request, not of the presets, and spells names in capitals
  // whatever was typed. Nine significant digits are enough to identify a 32-bit float, hence
  // 1.10000002 for 1.1.
  EXPECT_EQ(r.out, "SPKVOL = 75\nAGCGAIN = 1.10000002\n");
  EXPECT_EQ(r.err, "");
  // Version query, device information, then one read per name in the order given.
  const auto v = e2e::vendor(r.log);
  // Stops the test here on a wrong count, since the indexes below would run past the end.
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[2].wIndex, 24);  // SPKVOL, resource 24
  EXPECT_EQ(v[3].wIndex, 19);  // AGCGAIN, resource 19
  for (const auto& t : v) EXPECT_TRUE(t.in);
  EXPECT_EQ(e2e::used_device(r.log)["opens"], 1);
  EXPECT_EQ(e2e::used_device(r.log)["claims"], 0) << "reading needs no claim";
}

TEST(CtlGet, RefusesBadNamesBeforeAnyRead) {
  struct refusal {
    std::vector<std::string> vdev, args;
    const char* message;
    size_t transfers;  ///< identification only, or nothing at all
  };
  // The count tells how far a run got: 0 when the arguments alone are wrong, 2 when the name had
  // to be checked against the identified device, and 4 when -a identified two devices.
  const refusal cases[] = {
      {{}, {"get", "NOSUCH"}, "afetunectl: get: no parameter 'NOSUCH' on a SmartHome device\n", 2},
      {{"--type=smarttv"},
       {"get", "max_rt60"},
       "afetunectl: get: MAX_RT60 is write-only and cannot be read\n",
       2},
      {{}, {"get", "SPKVOL", "spkvol"}, "afetunectl: get: SPKVOL is named twice\n", 2},
      {{}, {"get"}, "afetunectl: get: no NAME given\n", 0},
      {{}, {"get", "-x"}, "afetunectl: get: unknown option '-x'\n", 0},
      {{"--second-device"},
       {"-a", "get", "NOSUCH"},
       "afetunectl: 001:002: get: no parameter 'NOSUCH' on a SmartHome device\n",
       4},
  };
  for (const auto& c : cases) {
    const auto r = run(c.vdev, c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // Finding the message at position 0 makes this a prefix test, so further lines may follow it.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(e2e::vendor(r.log).size(), c.transfers) << c.message;
  }
  // Transfers 1 and 2 identify the device, 3 reads SPKVOL and 4 fails on AGCGAIN. The empty output
  // then shows that the value already read was held back.
  const auto failed = run({"--fail=4"}, {"get", "SPKVOL", "AGCGAIN"});
  EXPECT_EQ(failed.exit_code, 4);
  EXPECT_EQ(failed.out, "") << "no partial answer";
  EXPECT_NE(failed.err.find("afetunectl: 001:002: reading AGCGAIN failed; nothing was printed\n"),
            std::string::npos)
      << failed.err;
}

TEST(CtlSet, WritesExactlyTheValuesGivenInOrder) {
  // A SmartTV is needed because the SmartHome type has no MAX_RT60.
  const auto r = run({"--type=smarttv"}, {"set", "AGCGAIN=12.5", "spkvol=75", "MAX_RT60=1e-8"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "afetunectl: 001:002: set 3 values\n");
  EXPECT_EQ(e2e::vendor(r.log).size(), 2u + 3u);
  const auto w = ctl_test::writes(r.log);
  ASSERT_EQ(w.size(), 3u);
  // {resource, command id, value bits, type}: write-only values can be set.
  EXPECT_EQ(w[0].resource, 19);
  // A float travels as its bit pattern, 0x41480000 for 12.5, while the integer 75 below travels as
  // plain 75.
  EXPECT_EQ(w[0].bits, bits_of(12.5f));
  EXPECT_EQ(w[1].resource, 24);
  EXPECT_EQ(w[1].bits, 75u);
  EXPECT_EQ(w[2].resource, 18);
  EXPECT_EQ(w[2].bits, bits_of(1e-8f));
  // Writing claims the interface, unlike reading, and the claim must be paired with one release.
  EXPECT_EQ(e2e::used_device(r.log)["claims"], 1);
  EXPECT_EQ(e2e::used_device(r.log)["releases"], 1);
}

// What `afetune SPKVOL ""` would write as 0, and every other slip, is
// refused whole: nothing reaches the device past its identification.
TEST(CtlSet, RefusalTable) {
  struct refusal {
    std::vector<std::string> args;
    std::string messages;
  };
  // Arguments are numbered from 1 after the verb. An integer parameter stops parsing at the point
  // in 7.5, inf parses as a float and fails on the range, and a repeated name is found whatever
  // its case.
  const refusal cases[] = {
      {{"SPKVOL="}, "set: argument 1 'SPKVOL=': SPKVOL: missing value after '='\n"},
      {{"AGCGAIN=2", "SPKVOL=75x"},
       "set: argument 2 'SPKVOL=75x': SPKVOL: '75x' has characters after the number\n"},
      {{"SPKVOL=7.5"},
       "set: argument 1 'SPKVOL=7.5': SPKVOL: '7.5' has characters after the "
       "number\n"},
      {{"SPKVOL=151"}, "set: argument 1 'SPKVOL=151': SPKVOL: 151 is above the maximum 150\n"},
      {{"AGCGAIN=0"}, "set: argument 1 'AGCGAIN=0': AGCGAIN: 0 is below the minimum 1\n"},
      {{"AGCGAIN=inf"}, "set: argument 1 'AGCGAIN=inf': AGCGAIN: inf is above the maximum 1000\n"},
      {{"DOAANGLE=10"}, "set: argument 1 'DOAANGLE=10': DOAANGLE is read-only and cannot be set\n"},
      {{"NOSUCH=1"},
       "set: argument 1 'NOSUCH=1': unknown parameter 'NOSUCH' for SmartHome devices\n"},
      {{"SPKVOL=1", "AGCGAIN=2", "spkvol=2"},
       "set: argument 3 'spkvol=2': SPKVOL is given twice (first as argument 1)\n"},
      {{"SPKVOL"}, "set: argument 1 'SPKVOL': expected NAME=VALUE, found 'SPKVOL'\n"},
      {{"=5"}, "set: argument 1 '=5': missing parameter name before '='\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run({}, args);
    EXPECT_EQ(r.exit_code, 2) << c.messages;
    EXPECT_EQ(r.out, "");
    // The whole text is compared, so a second complaint about the same argument would fail the
    // case.
    EXPECT_EQ(r.err,
              "afetunectl: " + c.messages + "afetunectl: 001:002: 1 error; nothing was written\n");
    EXPECT_TRUE(ctl_test::writes(r.log).empty()) << c.messages;
    // The device is identified even for a bad argument, because names are looked up by device
    // type.
    EXPECT_EQ(e2e::vendor(r.log).size(), 2u) << c.messages;
  }
  // Every bad argument is named, not only the first.
  const auto many = run({}, {"set", "SPKVOL=", "NOSUCH=1", "AGCGAIN=5"});
  EXPECT_EQ(many.exit_code, 2);
  EXPECT_NE(many.err.find("argument 1 'SPKVOL='"), std::string::npos) << many.err;
  EXPECT_NE(many.err.find("argument 2 'NOSUCH=1'"), std::string::npos) << many.err;
  EXPECT_NE(many.err.find("2 errors; nothing was written"), std::string::npos) << many.err;
  // AGCGAIN=5 is valid, but it must not be sent while its neighbours are wrong.
  EXPECT_TRUE(ctl_test::writes(many.log).empty());

  const auto none = run({}, {"set"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err.rfind("afetunectl: set: no NAME=VALUE given\n", 0), 0u) << none.err;
  EXPECT_TRUE(none.log.transfers.empty());
}

// A write that fails mid-way: restore's report. A write the device refused
// (a stall) is not written; one that timed out may have reached it.
TEST(CtlSet, FailedWriteTellsWhatWasWritten) {
  const std::vector<std::string> args{"set", "SPKVOL=75", "AGCGAIN=3", "AECNORM=2"};
  const char* names[] = {"SPKVOL", "AGCGAIN", "AECNORM"};
  // Joins the names in the half-open range from..to: list(1, 3) gives "AGCGAIN AECNORM", and an
  // empty range such as list(0, 0) gives "(none)".
  auto list = [&](int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += (s.empty() ? "" : " ") + std::string(names[i]);
    return s.empty() ? std::string("(none)") : s;
  };
  for (const char* kind : {"stall", "timeout"}) {
    const bool maybe = std::string(kind) == "timeout";
    // Positions 3 to 5 are the three writes, so pos - 3 is both the number already written and the
    // index of the one that fails.
    for (int pos = 3; pos <= 5; ++pos) {
      const auto r = run({"--fail=" + std::to_string(pos) + ":" + kind}, args);
      EXPECT_EQ(r.exit_code, 4) << pos << kind;
      const int done = pos - 3;
      const std::string at = "afetunectl: 001:002: ";
      std::string report = at + "writing " + names[done] + " (argument " +
                           std::to_string(done + 1) + ") failed; " + std::to_string(done) +
                           " of 3 values were written\n" + at + "written: " + list(0, done) + "\n";
      if (maybe) report += at + "may have been written: " + names[done] + "\n";
      // With pos 4, done is 1: a stall leaves "AGCGAIN AECNORM" not written, while a timeout moves
      // AGCGAIN to its own line and leaves only AECNORM.
      report += at + "not written: " + list(maybe ? done + 1 : done, 3) + "\n";
      EXPECT_NE(r.err.find(report), std::string::npos) << kind << "\n" << r.err;
      // The failing transfer is itself logged, so the total equals its position.
      EXPECT_EQ(e2e::vendor(r.log).size(), static_cast<size_t>(pos)) << "nothing after the failure";
    }
  }
}

}  // namespace
