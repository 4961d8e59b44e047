// afetune among several devices: AFETUNE_DEVICE chooses, a second device is
// pointed out on stderr, and with one device nothing changes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

// afetune under the virtual device with `env` added to its environment.
e2e::run_result run_with(const std::vector<std::string>& env,
                         const std::vector<std::string>& vdev_args,
                         const std::vector<std::string>& args) {
  const std::string log_path = e2e::temp_path("log");
  std::vector<std::string> argv{e2e::vdev_path()};
  argv.insert(argv.end(), vdev_args.begin(), vdev_args.end());
  // The virtual device's own options have to stand before the "--"; what follows it is the afetune
  // command to run.
  argv.push_back("--log=" + log_path);
  argv.push_back("--");
  argv.push_back(e2e::afetune_path());
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::run_result r = e2e::run_command(argv, env);
  // The log is parsed only after the command has ended, and its file is removed afterwards, so the
  // result holds everything a test needs.
  r.log = e2e::parse_log(e2e::read_file(log_path));
  std::remove(log_path.c_str());
  return r;
}

// The devices that saw vendor transfers.
std::vector<std::string> talked_to(const e2e::device_log& log) {
  std::vector<std::string> devs;
  for (const auto& t : e2e::vendor(log)) {
    // Only neighbouring repeats are merged. Transfers to devices A, A, B, A give A, B, A, so a
    // list with one entry proves that all vendor transfers went to that device.
    if (devs.empty() || devs.back() != t.dev) devs.push_back(t.dev);
  }
  return devs;
}

TEST(AfetuneDevice, TheVariableChoosesAmongDevices) {
  const std::vector<std::string> two{"--second-device"};
  struct choice {
    const char* value;
    const char* dev;
  };
  for (const choice& c : {choice{"001:002", "001:002"}, choice{"3", "001:003"},
                          choice{"1:2", "001:002"}, choice{"001:003", "001:003"}}) {
    // The values may leave out the leading zeros or the bus, but the log names a device in the
    // padded form: "3" must reach 001:003.
    const auto r = run_with({std::string("AFETUNE_DEVICE=") + c.value}, two, {"SPKVOL", "9"});
    EXPECT_EQ(r.exit_code, 0) << c.value << r.err;
    EXPECT_EQ(r.out, "SPKVOL:9\n");
    EXPECT_EQ(r.err, "") << "a chosen device needs no warning";
    EXPECT_EQ(talked_to(r.log), std::vector<std::string>{c.dev}) << c.value;
  }
  // The last of a full bus.
  const auto last = run_with({"AFETUNE_DEVICE=1:17"}, {"--devices=16"}, {"SPKVOL", "9"});
  EXPECT_EQ(last.exit_code, 0) << last.err;
  EXPECT_EQ(last.err, "");
  // Device numbers on this bus start at 2, as the 001:002 above shows, so the last of 16 devices
  // is 17.
  EXPECT_EQ(talked_to(last.log), std::vector<std::string>{"001:017"});
  const auto many = run_with({}, {"--devices=16"}, {"SPKVOL"});
  EXPECT_EQ(many.err.rfind("afetune: 16 devices found; using ", 0), 0u) << many.err;
  // Naming no device is the same as having none.
  for (const char* value : {"1:9", "2:", "7"}) {
    // These values are well formed but match neither 001:002 nor 001:003. afetune must not fall
    // back to another device: it exits with 1 and its usual message, where a malformed value gives
    // 2.
    const auto r = run_with({std::string("AFETUNE_DEVICE=") + value}, two, {"SPKVOL"});
    EXPECT_EQ(r.exit_code, 1) << value;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "could not find device\n") << value;
    EXPECT_TRUE(r.log.transfers.empty()) << value;
  }
}

TEST(AfetuneDevice, MalformedValueEndsBeforeAnyUsbUse) {
  // An empty value counts as malformed, not as unset.
  for (const char* value : {"", "x", "1:2:3", "0x2", "1234567890", " 2", "1;2"}) {
    // Each value runs with a device and with none. The outcome must be the same, which shows the
    // value is checked before the search: otherwise the run without a device could end in "could
    // not find device" and exit code 1.
    for (const auto& vdev : {std::vector<std::string>{}, std::vector<std::string>{"--no-device"}}) {
      const auto r = run_with({std::string("AFETUNE_DEVICE=") + value}, vdev, {"SPKVOL"});
      EXPECT_EQ(r.exit_code, 2) << "'" << value << "'";
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "afetune: AFETUNE_DEVICE: expected [[BUS]:][DEVNUM]\n") << value;
      EXPECT_TRUE(r.log.transfers.empty());
      for (const auto& [dev, summary] : r.log.summary) {
        // Stricter than having no transfers: the device may not even have been opened.
        EXPECT_EQ(summary.at("opens"), 0) << dev << " " << value;
      }
    }
  }
}

TEST(AfetuneDevice, SeveralDevicesWithoutTheVariableAreToldOfFirst) {
  const auto r = run_with({}, {"--second-device"}, {"AGCGAIN"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "AGCGAIN:500.5\n");
  // The device used is the first the USB library lists; the line names it.
  const auto devs = talked_to(r.log);
  // Has to be fatal, because the next check reads devs[0].
  ASSERT_EQ(devs.size(), 1u);
  EXPECT_EQ(r.err, "afetune: 2 devices found; using " + devs[0] +
                       " (set AFETUNE_DEVICE=BUS:DEV to choose)\n");
  // The warning comes before anything else, also when the command fails.
  const auto bad = run_with({}, {"--second-device"}, {"NOSUCH"});
  EXPECT_EQ(bad.exit_code, 255);
  // Only the start is compared, since the failing command may add its own message after the
  // warning.
  EXPECT_EQ(bad.err.rfind("afetune: 2 devices found; using ", 0), 0u) << bad.err;
}

TEST(AfetuneDevice, OneDeviceBehavesExactlyAsBefore) {
  for (const auto& args :
       {std::vector<std::string>{"AGCGAIN"}, std::vector<std::string>{"SPKVOL", ""},
        std::vector<std::string>{"-p"}, std::vector<std::string>{"NOSUCH"}}) {
    const auto plain = run_with({}, {}, args);
    // 001:002 is the address of the only device, so naming it must change nothing. The argument
    // lists cover a parameter alone, a parameter with an empty value, an option and an unknown
    // name.
    const auto chosen = run_with({"AFETUNE_DEVICE=001:002"}, {}, args);
    EXPECT_EQ(plain.err.find("devices found"), std::string::npos);
    EXPECT_EQ(chosen.exit_code, plain.exit_code) << testing::PrintToString(args);
    EXPECT_EQ(chosen.out, plain.out);
    EXPECT_EQ(chosen.err, plain.err);
    const auto a = e2e::vendor(plain.log), b = e2e::vendor(chosen.log);
    // Stops the test when the counts differ, as the loop indexes b by the length of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      // Equal output alone could hide a changed request, so the transfers are compared one by one,
      // in order, with their data.
      EXPECT_EQ(a[i].wValue, b[i].wValue);
      EXPECT_EQ(a[i].wIndex, b[i].wIndex);
      EXPECT_EQ(a[i].data, b[i].data);
    }
  }
  // `afetune SPKVOL ""` still writes 0, as afetune always has.
  const auto empty = run_with({}, {}, {"SPKVOL", ""});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "SPKVOL:0\n");
}

}  // namespace
