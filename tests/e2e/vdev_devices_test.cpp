// The virtual device's bus of several devices end to end: afetunectl sees
// each with its type, and each device keeps its own values, transfers and
// log lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/ctl.h"

namespace {

using ctl_test::run;

std::string label(int devnum) {
  char text[16];
  std::snprintf(text, sizeof text, "001:%03d", devnum);
  return text;
}

TEST(VdevDevices, SixteenDevicesListedWithTheirTypes) {
  struct bus {
    std::vector<std::string> vdev;
    std::vector<const char*> types;  ///< of devices 002, 003, ...
  };
  std::vector<const char*> sixteen(16, "SmartHome");
  sixteen[0] = sixteen[2] = "SmartTV";
  const bus cases[] = {
      {{"--devices=16:smarttv,smarthome,smarttv"}, sixteen},
      {{"--type=smarttv", "--devices=3:smarthome"}, {"SmartHome", "SmartTV", "SmartTV"}},
      {{"--devices=2"}, {"SmartHome", "SmartHome"}},
      {{"--second-device", "--type=smarttv"}, {"SmartTV", "SmartTV"}},
      {{"--devices=1:smarttv"}, {"SmartTV"}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.vdev, {"list"});
    EXPECT_EQ(r.exit_code, 0) << c.vdev[0] << "\n" << r.err;
    std::string expected;
    for (size_t i = 0; i < c.types.size(); ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "Bus 001 Device %03zu: %s, firmware 1.2.3\n", i + 2,
                    c.types[i]);
      expected += line;
      // Each device was identified on its own: its own two transfers.
      const auto one = e2e::for_device(r.log, label(static_cast<int>(i) + 2));
      EXPECT_EQ(e2e::vendor(one).size(), 2u) << label(static_cast<int>(i) + 2);
      EXPECT_EQ(one.summary.at(label(static_cast<int>(i) + 2)).at("vendor_transfers"), 2);
    }
    EXPECT_EQ(r.out, expected) << c.vdev[0];
    EXPECT_EQ(r.log.summary.size(), c.types.size());
  }
}

TEST(VdevDevices, AWriteReachesOnlyTheChosenDevice) {
  ctl_test::temp_dir dir;
  const std::string profile = dir.file("p.prof");
  ctl_test::write_file(profile, "[smarthome]\nSPKVOL = 75\n");
  // Restore on device 003 of three, then read SPKVOL from every device in the
  // same run of the emulator.
  const std::string script = std::string("ctl=") + ctl_test::ctl_path() +
                             "\n"
                             "$ctl -s 001:003 restore " +
                             profile +
                             " || exit 1\n"
                             "for d in 002 003 004; do $ctl -s 001:$d diff " +
                             profile + "; echo \"$d: $?\"; done\n";
  const auto r = e2e::run_script({"--devices=3", "--set=SPKVOL=20"}, script);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("002: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("003: 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("004: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SPKVOL: device 20, profile 75"), std::string::npos) << r.out;

  ASSERT_EQ(ctl_test::writes(r.log).size(), 1u) << r.log.raw;
  EXPECT_EQ(ctl_test::writes(r.log, "001:003").size(), 1u);
  EXPECT_EQ(ctl_test::writes(r.log, "001:003")[0].bits, 75u);
  for (const auto& t : e2e::vendor(r.log)) {
    if (!t.in) {
      EXPECT_EQ(t.dev, "001:003");
    }
  }
  // Each device numbers its own transfers from 1.
  for (const char* dev : {"001:002", "001:003", "001:004"}) {
    const auto one = e2e::vendor(e2e::for_device(r.log, dev));
    ASSERT_FALSE(one.empty()) << dev;
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i].n, static_cast<int>(i) + 1) << dev;
  }
}

TEST(VdevDevices, EachDeviceHasItsOwnStateAndFaults) {
  // --set applies where the device type has the name; faults count each
  // device's own transfers, so the third transfer of each device stalls.
  const std::string script = std::string("ctl=") + ctl_test::ctl_path() +
                             "\n"
                             "$ctl -s 001:002 store - >/dev/null; echo \"002: $?\"\n"
                             "$ctl -s 001:003 store - >/dev/null; echo \"003: $?\"\n";
  const auto r = e2e::run_script(
      {"--devices=2:smarttv,smarthome", "--set=BEAMANGLE=30", "--set=AECPATHCHANGE=1", "--fail=3"},
      script);
  EXPECT_EQ(r.out, "002: 4\n003: 4\n") << r.err;
  for (const char* dev : {"001:002", "001:003"}) {
    const auto one = e2e::vendor(e2e::for_device(r.log, dev));
    ASSERT_GE(one.size(), 3u) << dev;
    EXPECT_EQ(one[2].result, "-EPIPE") << dev;
  }

  // Without faults, each store holds its own device's values.
  const std::string stores = std::string("ctl=") + ctl_test::ctl_path() +
                             "\n"
                             "$ctl -s 001:002 store -; $ctl -s 001:003 store -\n";
  const auto s = e2e::run_script(
      {"--devices=2:smarttv,smarthome", "--set=BEAMANGLE=30", "--set=AGCGAIN=2.5"}, stores);
  ASSERT_EQ(s.exit_code, 0) << s.err;
  const size_t home = s.out.find("[smarthome]");
  ASSERT_NE(home, std::string::npos) << s.out;
  const std::string tv = s.out.substr(0, home);
  const std::string sh = s.out.substr(home);
  EXPECT_NE(tv.find("[smarttv]"), std::string::npos) << s.out;
  EXPECT_NE(tv.find("\nBEAMANGLE = 30\n"), std::string::npos) << tv;
  EXPECT_NE(tv.find("\nAGCGAIN = 2.5\n"), std::string::npos) << tv;
  EXPECT_NE(sh.find("\nAGCGAIN = 2.5\n"), std::string::npos) << sh;
  EXPECT_EQ(sh.find("BEAMANGLE"), std::string::npos) << sh;
}

TEST(VdevDevices, BadDeviceListsAreRefused) {
  struct refusal {
    std::string option;
    const char* message;
  };
  const refusal cases[] = {
      {"--devices=0", "bad device count in --devices=0 (1 to 16)"},
      {"--devices=17", "bad device count in --devices=17 (1 to 16)"},
      {"--devices=", "bad device count"},
      {"--devices=x", "bad device count"},
      {"--devices=2:smartfridge", "unknown device type 'smartfridge'"},
      {"--devices=2:smarttv,", "unknown device type ''"},
      {"--devices=1:smarttv,smarttv", "more types than devices in --devices=1:smarttv,smarttv"},
  };
  for (const auto& c : cases) {
    const auto r = run({c.option}, {"list"});
    EXPECT_EQ(r.exit_code, 125) << c.option;
    EXPECT_NE(r.err.find(std::string("afetune-vdev: ") + c.message), std::string::npos)
        << c.option << "\n"
        << r.err;
    EXPECT_EQ(r.out, "") << c.option;
  }
  // A name no device on the bus has is still an error.
  const auto r = run({"--devices=2:smarttv,smarthome", "--set=NOSUCH=1"}, {"list"});
  EXPECT_EQ(r.exit_code, 125);
  EXPECT_NE(r.err.find("cannot set NOSUCH to '1'"), std::string::npos) << r.err;
}

// Each device's sysfs entry holds its descriptors as a host keeps them: the
// device descriptor, then the whole configuration, the same bytes that
// GET_DESCRIPTOR returns over the device's node.
TEST(VdevDevices, SysfsDescriptorsEqualGetDescriptor) {
  // In the sanitized build the runtime is preloaded into python too; its leak
  // check must not judge the interpreter's own exit.
  const std::string script =
      R"(ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec python3 - <<'EOF'
import ctypes, fcntl, os, struct
def get(fd, value, length):
    buf = ctypes.create_string_buffer(length)
    ct = struct.pack('=BBHHHIxxxxQ', 0x80, 6, value, 0, length, 1000, ctypes.addressof(buf))
    n = fcntl.ioctl(fd, 0xC0185500, bytearray(ct))
    return buf.raw[:n]
for devnum in (2, 3):
    fd = os.open('/dev/bus/usb/001/%03d' % devnum, os.O_RDWR)
    dev = get(fd, 0x0100, 18)
    head = get(fd, 0x0200, 9)
    conf = get(fd, 0x0200, struct.unpack_from('<H', head, 2)[0])
    os.close(fd)
    with open('/sys/bus/usb/devices/1-%d/descriptors' % (devnum - 1), 'rb') as f:
        attr = f.read()
    print(devnum, len(dev), len(conf), 'same' if attr == dev + conf else 'differ ' + attr.hex())
EOF
)";
  const auto r = e2e::run_script({"--devices=2:smarthome,smarttv"}, script);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "2 18 45 same\n3 18 45 same\n") << r.err << r.log.raw;
  // Only the GET_DESCRIPTOR requests reached the devices.
  EXPECT_EQ(r.log.transfers.size(), 6u) << r.log.raw;
  for (const auto& t : r.log.transfers) EXPECT_EQ(t.bRequest, 6) << r.log.raw;
}

}  // namespace

namespace {

// --state: each port's device takes the values it held when the last run
// ended, exact to the bit; --set wins; without --state nothing is kept.
TEST(VdevState, ValuesOutliveTheRunPortByPort) {
  ctl_test::temp_dir dir;
  const std::string state = "--state=" + dir.file("fleet.state");
  const auto first =
      run({"--devices=2", state}, {"-s", "3", "set", "SPKVOL=12", "AGCGAIN=999.99994"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(ctl_test::list_dir(dir.path), std::vector<std::string>{"fleet.state"})
      << "replaced by a rename, nothing left beside it";
  const std::string saved = ctl_test::read_file(dir.file("fleet.state"));
  EXPECT_NE(saved.find("2 SPKVOL 0x0000000c\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("DOAANGLE"), std::string::npos) << "readings are not kept";

  const auto again = run({"--devices=2", state}, {"-a", "get", "SPKVOL", "AGCGAIN"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out,
            "001:002: SPKVOL = 75\n001:002: AGCGAIN = 500.5\n"
            "001:003: SPKVOL = 12\n001:003: AGCGAIN = 999.999939\n");
  EXPECT_EQ(ctl_test::read_file(dir.file("fleet.state")), saved) << "reading changes nothing";
  const auto set_wins = run({"--devices=2", state, "--set=SPKVOL=1"}, {"-s", "3", "get", "SPKVOL"});
  EXPECT_EQ(set_wins.out, "SPKVOL = 1\n");
  const auto without = run({"--devices=2"}, {"-s", "3", "get", "SPKVOL"});
  EXPECT_EQ(without.out, "SPKVOL = 75\n");
  EXPECT_NE(ctl_test::read_file(dir.file("fleet.state")).find("1 SPKVOL 0x00000001\n"),
            std::string::npos)
      << "what --set gave is what the device held at the end";

  // A file that is not the emulator's is refused before the command runs,
  // and left as it is.
  ctl_test::write_file(dir.file("bad"), "1 SPKVOL 12\n");
  const auto bad = ctl_test::run_command(
      {e2e::vdev_path(), "--state=" + dir.file("bad"), "--", "/bin/sh", "-c", "echo ran"});
  EXPECT_EQ(bad.exit_code, 125);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find(dir.file("bad") + ":1: expected PORT NAME 0xBITS"), std::string::npos)
      << bad.err;
  EXPECT_EQ(ctl_test::read_file(dir.file("bad")), "1 SPKVOL 12\n");
}

}  // namespace
