// Connection, identification and dispatch, end to end: the real afetune under
// the virtual device.

#include <gtest/gtest.h>

#include "support/e2e.h"

using e2e::run;
using e2e::usage_text;

namespace {

void expect_closed_once(const e2e::run_result& r) {
  const auto s = e2e::used_device(r.log);
  EXPECT_EQ(s.at("releases"), 1) << r.log.raw;
  EXPECT_EQ(s.at("closes"), 1) << r.log.raw;
}

}  // namespace

TEST(Connect, HelpPrintsTheConnectedLineAndUsage) {
  const auto r = run({"--firmware=1.2.3"}, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Connected to a SmartHome device, BCD version 1.2.3.\n" + usage_text());
  EXPECT_EQ(r.err, "");
  const auto v = e2e::vendor(r.log);
  ASSERT_EQ(v.size(), 2u);
  // Version query: read of command 0 on resource 0, one byte.
  EXPECT_TRUE(v[0].in);
  EXPECT_EQ(v[0].bmRequestType, 0xC0);
  EXPECT_EQ(v[0].bRequest, 0);
  EXPECT_EQ(v[0].wValue, 0x80);
  EXPECT_EQ(v[0].wIndex, 0);
  EXPECT_EQ(v[0].wLength, 1);
  // Device information: wValue 0xBE on resource 18, four bytes.
  EXPECT_EQ(v[1].bmRequestType, 0xC0);
  EXPECT_EQ(v[1].wValue, 0xBE);
  EXPECT_EQ(v[1].wIndex, 18);
  EXPECT_EQ(v[1].wLength, 4);
  for (const auto& t : v) EXPECT_EQ(t.timeout, 100);
  const auto s = e2e::used_device(r.log);
  EXPECT_EQ(s.at("set_configs"), 1);
  EXPECT_EQ(s.at("claims"), 1);
  expect_closed_once(r);
}

TEST(Connect, ConnectedLineFields) {
  struct row {
    std::vector<std::string> vdev;
    const char* arg;
    const char* line;
  };
  const row rows[] = {
      {{"--type=smarttv", "--firmware=18.15.5"}, "-h",
       "Connected to a SmartTV device, BCD version 18.15.5.\n"},
      // Bits 24 to 31 never show; the major byte 0x12 prints as 18.
      {{"--info-word=0xFF120A01"}, "--help", "Connected to a SmartTV device, BCD version 18.0.10.\n"},
      {{"--info-word=0x00000002"}, "-h", "Connected to a SmartHome device, BCD version 0.0.0.\n"},
  };
  for (const row& w : rows) {
    const auto r = run(w.vdev, {w.arg});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(w.line) + usage_text());
  }
}

TEST(Connect, NoMatchingDevice) {
  for (const auto& vdev : std::vector<std::vector<std::string>>{
           {"--no-device"}, {"--vendor=0x9999"}, {"--product=0x0012"}}) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {}}) {
      const auto r = run(vdev, args);
      EXPECT_EQ(r.exit_code, 1) << vdev[0];
      EXPECT_EQ(r.err, "could not find device\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(e2e::vendor(r.log).empty());
    }
  }
}

TEST(Connect, SetupFailures) {
  struct row {
    const char* option;
    const char* err;
    int claims;
    int releases;
  };
  const row rows[] = {
      {"--fail-config", "Error setting config 1\nError: Control initialisation over USB failed\n",
       0, 0},
      {"--fail-claim",
       "Error claiming interface 3 -16\nError: Control initialisation over USB failed\n", 1, 1},
  };
  for (const row& w : rows) {
    const auto r = run({w.option}, {"--help"});
    EXPECT_EQ(r.exit_code, 1) << w.option;
    EXPECT_EQ(r.err, w.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(e2e::vendor(r.log).empty());
    const auto s = e2e::used_device(r.log);
    EXPECT_EQ(s.at("claims"), w.claims) << w.option;
    EXPECT_EQ(s.at("releases"), w.releases) << w.option;
    EXPECT_EQ(s.at("closes"), 1) << w.option;
  }
}

TEST(Connect, UnopenableDeviceEndsWithExitCode1) {
  const auto r = run({"--fail-open"}, {"--help"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // libusb-0.1.12 hands out a handle even when the node cannot be opened, so
  // the failure surfaces when the configuration is set on it.
  EXPECT_TRUE(r.err == "failed to open device\n" ||
              r.err == "Error setting config 1\nError: Control initialisation over USB failed\n")
      << r.err;
  EXPECT_FALSE(r.log.refused_opens.empty());
  EXPECT_TRUE(e2e::vendor(r.log).empty());
}

TEST(Connect, FirstOfTwoMatchingDevicesIsUsed) {
  const auto r = run({"--second-device"}, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.log.summary.size(), 2u);
  int used = 0;
  std::string used_dev;
  for (const auto& [dev, s] : r.log.summary) {
    if (s.at("opens") > 0) {
      ++used;
      used_dev = dev;
      EXPECT_EQ(s.at("opens"), 1);
      EXPECT_EQ(s.at("closes"), 1);
    }
  }
  EXPECT_EQ(used, 1);
  for (const auto& t : r.log.transfers) EXPECT_EQ(t.dev, used_dev);

  // When the first match cannot be opened the other one is not tried.
  const auto f = run({"--second-device", "--fail-open"}, {"--help"});
  EXPECT_EQ(f.exit_code, 1);
  ASSERT_FALSE(f.log.refused_opens.empty());
  for (const auto& path : f.log.refused_opens) EXPECT_EQ(path, f.log.refused_opens[0]);
  EXPECT_TRUE(e2e::vendor(f.log).empty());
}

TEST(Connect, ControlVersionMismatch) {
  const auto r = run({"--control-version=0x0F"}, {"--help"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Mismatch of the control version between host and device. Expected 0x10, "
            "received 0xF\n");
  EXPECT_EQ(e2e::vendor(r.log).size(), 1u);
  expect_closed_once(r);
  const auto big = run({"--control-version=0xAB"}, {"-p"});
  EXPECT_EQ(big.err,
            "Error: Mismatch of the control version between host and device. Expected 0x10, "
            "received 0xAB\n");
}

TEST(Connect, TransferFailuresWhileIdentifying) {
  struct row {
    const char* fault;
    const char* out;
    const char* err;
  };
  const row rows[] = {
      {"--fail=1", "libusb_control_transfer returned error sending control message: Broken pipe\n",
       "Error: Control query version failed\n"},
      {"--fail=1:gone", "libusb_control_transfer returned error sending control message: No such device\n",
       "Error: Control query version failed\n"},
      {"--fail=2:timeout",
       "libusb_control_transfer returned error sending control message: Connection timed out\n",
       "Error: Control read command failed\n"},
      {"--fail=2:short", nullptr, "Error: Control read command failed\n"},
  };
  for (const row& w : rows) {
    const auto r = run({w.fault}, {"--help"});
    EXPECT_EQ(r.exit_code, 1) << w.fault;
    if (w.out != nullptr) {
      EXPECT_EQ(r.out, w.out) << w.fault;
    } else {
      EXPECT_EQ(r.out.rfind("libusb_control_transfer returned ", 0), 0u) << r.out;
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    }
    EXPECT_EQ(r.err, w.err) << w.fault;
    expect_closed_once(r);
  }
}

TEST(Connect, DeviceInformationWord) {
  struct row {
    const char* word;
    int exit_code;
    const char* err;
  };
  const row rows[] = {
      {"0xFFFFFFFF", 1, "Error: Device didn't write to payload\n"},
      {"0x00000000", 1, "Error: received invalid device type 00\n"},
      {"0x00012303", 1, "Error: received invalid device type 03\n"},
      {"0xFFFFFFFE", 1, "Error: received invalid device type fe\n"},
      {"0x7FFFFF01", 0, ""},
  };
  for (const row& w : rows) {
    const auto r = run({std::string("--info-word=") + w.word}, {"-tc"});
    EXPECT_EQ(r.exit_code, w.exit_code) << w.word;
    EXPECT_EQ(r.err, w.err) << w.word;
    if (w.exit_code != 0) {
      EXPECT_EQ(r.out, "") << w.word;
    }
    EXPECT_EQ(e2e::vendor(r.log).size(), 2u) << w.word;
    expect_closed_once(r);
  }
}

TEST(Dispatch, WrongArgumentCount) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"a", "b", "c"}, {"AGCGAIN", "1", "2", "3"}}) {
    const auto r = run({}, args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "Error: Invalid command\n" + usage_text());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::vendor(r.log).size(), 2u);
    expect_closed_once(r);
  }
}

TEST(Dispatch, CommandWordsMatchExactly) {
  // Another case, a prefix or an abbreviation is a parameter name.
  for (const char* word : {"-H", "TEST", "Parameters", "-P", "printall", "Tuning_cmds", "--hel",
                           "-t ", "param"}) {
    const auto r = run({}, {word});
    EXPECT_EQ(r.exit_code, 255) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, std::string("Error: parameter ") + word + " not found\n");
    expect_closed_once(r);
  }
}

TEST(VirtualDevice, HelpAndItsOwnErrors) {
  const auto help = e2e::run_command({e2e::vdev_path(), "--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"--type=", "--firmware=", "--info-word=", "--control-version=",
                             "--vendor=", "--product=", "--no-device", "--second-device",
                             "--fail-open", "--fail-config", "--fail-claim", "--fail=",
                             "--fail-writes", "--fail-reads", "--set=", "--writes=", "--log="}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const auto bad = e2e::run_command({e2e::vdev_path(), "--type=toaster", "--", "true"});
  EXPECT_EQ(bad.exit_code, 125);
  EXPECT_NE(bad.err.find("toaster"), std::string::npos);
  const auto unknown = e2e::run_command({e2e::vdev_path(), "--set=NOSUCH=1", "--", "true"});
  EXPECT_EQ(unknown.exit_code, 125);
  const auto missing = e2e::run_command({e2e::vdev_path(), "--", "/nonexistent/command"});
  EXPECT_EQ(missing.exit_code, 127);
  const auto passthrough = e2e::run_command({e2e::vdev_path(), "--", "sh", "-c", "exit 7"});
  EXPECT_EQ(passthrough.exit_code, 7);
}
