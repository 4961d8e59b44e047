// afetunectl's streams end to end through the virtual device: a standard
// output that fails is exit 2 with its reason, a reader that goes away ends
// it quietly, every line on stderr carries the prefix, and a device node
// without permission says so.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/ctl.h"

namespace {

using ctl_test::temp_dir;

e2e::run_result shell(const std::vector<std::string>& vdev_args, const std::string& script) {
  std::vector<std::string> argv{e2e::vdev_path()};
  argv.insert(argv.end(), vdev_args.begin(), vdev_args.end());
  for (const std::string& a : {std::string("--"), std::string("/bin/bash"), std::string("-c"),
                               "CTL=" + std::string(ctl_test::ctl_path()) + "; " + script}) {
    argv.push_back(a);
  }
  return ctl_test::run_command(argv);
}

TEST(CtlOutput, FullStandardOutputIsExitTwoForEveryVerb) {
  temp_dir dir;
  const std::string profile = dir.file("profile");
  ASSERT_EQ(ctl_test::run({}, {"store", profile}).exit_code, 0);
  // A difference, so that diff prints a line.
  const char* const verbs[] = {
      "list",   "store -",     "diff ", "-a diff ", "plot NLMODEL --data", "monitor -n 2 -i 0.01",
      "--help", "store --help"};
  for (const char* verb : verbs) {
    std::string line = verb;
    if (line.back() == ' ') line += profile;
    const auto r = shell({"--set=AGCGAIN=3"}, "$CTL " + line + " > /dev/full; echo rc=$?");
    EXPECT_EQ(r.out, "rc=2\n") << verb << "\n" << r.err;
    const std::string tail = "afetunectl: standard output: No space left on device\n";
    ASSERT_GE(r.err.size(), tail.size()) << verb;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << verb;
    EXPECT_EQ(r.err.find(tail), r.err.size() - tail.size()) << "said once: " << verb;
  }
}

TEST(CtlOutput, AReaderThatGoesAwayEndsItQuietlyBySigpipe) {
  for (const char* verb : {"monitor -i 0.01", "plot AECFILTER --data"}) {
    // The reader is gone before afetunectl starts, so that even output that
    // would fit in the pipe meets a closed one: it closes its end, then
    // leaves a file that afetunectl's side waits for.
    const auto r =
        shell({}, "d=$(mktemp -d); { " +
                      e2e::sh_wait_until("the pipe's reader to close", "[ -e $d/gone ]") +
                      "exec $CTL " + verb + "; } | { exec 0<&-; : > $d/gone; }; " +
                      "echo \"${PIPESTATUS[0]}\"; rm -rf $d");
    EXPECT_EQ(r.out, "141\n") << verb;
    EXPECT_EQ(r.err, "") << verb;
  }
}

// Each fault the transport can meet, on store - and diff: every line that
// afetunectl prints on stderr is its own, prefix and all.
TEST(CtlOutput, EveryMessageCarriesThePrefix) {
  temp_dir dir;
  const std::string profile = dir.file("profile");
  ASSERT_EQ(ctl_test::run({}, {"store", profile}).exit_code, 0);
  struct row {
    const char* fault;
    const char* says;
  };
  const row rows[] = {
      {"--fail=3:short", "afetunectl: libusb_control_transfer moved 7 of 8 bytes\n"},
      {"--fail=3:timeout", "Connection timed out\n"},
      {"--fail=3:stall", "Broken pipe\n"},
      {"--fail=3:gone", "No such device\n"},
      {"--fail-claim", "afetunectl: Error claiming interface 3 -16\n"},
      {"--fail=1", "control protocol version query failed\n"},
      {"--no-device", "no device found"},
  };
  for (const row& c : rows) {
    for (const std::string& verb : {std::string("store -"), "diff " + profile}) {
      const auto r = shell({c.fault}, "$CTL " + verb + " > /dev/null");
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.fault << " " << verb << "\n" << r.err;
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("afetunectl: ", 0), 0u) << c.fault << " " << verb << ": " << line;
      }
    }
  }
}

TEST(CtlOutput, NoPermissionToTheNodeSaysSo) {
  struct row {
    const char* verb;
    const char* out;
  };
  for (const row c : {row{"list", "Bus 001 Device 002: not identified\n"}, row{"store -", ""},
                      row{"monitor -n 1", ""}}) {
    const char* verb = c.verb;
    const auto r = shell({"--fail-open"}, std::string("$CTL ") + verb + "; echo rc=$?");
    EXPECT_EQ(r.out, std::string(c.out) + "rc=3\n") << verb;
    EXPECT_EQ(r.err,
              "afetunectl: 001:002: permission denied (install the package's udev rule, or run "
              "as root)\n")
        << verb;
  }
}

}  // namespace
