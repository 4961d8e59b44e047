// afetunectl -a end to end: every device at once, each device's output whole
// and in bus order, and the highest exit code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/ctl.h"

namespace {

using ctl_test::run;
using ctl_test::temp_dir;
using json = nlohmann::ordered_json;

std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// First and last vendor transfer time of each device in the log.
struct span {
  double first = 1e9, last = -1;
};
std::map<std::string, span> spans(const e2e::device_log& log) {
  std::map<std::string, span> s;
  for (const auto& t : e2e::vendor(log)) {
    span& d = s[t.dev];
    d.first = std::min(d.first, t.t);
    d.last = std::max(d.last, t.t);
  }
  return s;
}

TEST(CtlAllDevices, RestoreRunsOnEveryDeviceAtOnce) {
  temp_dir dir;
  const std::string file = dir.file("p");
  std::string profile = "[smarthome]\n";
  for (const char* line : {"SPKVOL = 11", "AGCGAIN = 3", "AECNORM = 2", "NLATTENONOFF = 0"}) {
    profile += std::string(line) + "\n";
  }
  ctl_test::write_file(file, profile);
  const auto r = run({"--second-device", "--latency=20"}, {"-a", "restore", file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "afetunectl: 001:002: restored 4 values from " + file + "\n" +
                       "afetunectl: 001:003: restored 4 values from " + file + "\n");
  const auto s = spans(r.log);
  ASSERT_EQ(s.size(), 2u);
  // Each device takes six transfers of 20 ms; they overlap in time.
  EXPECT_LT(s.at("001:003").first, s.at("001:002").last);
  EXPECT_LT(s.at("001:002").first, s.at("001:003").last);
  for (const char* dev : {"001:002", "001:003"}) {
    EXPECT_EQ(ctl_test::writes(r.log, dev).size(), 4u) << dev;
    EXPECT_EQ(r.log.summary.at(dev).at("closes"), 1) << dev;
  }
}

TEST(CtlAllDevices, OutputOfEachDeviceIsWholeAndInBusOrder) {
  temp_dir dir;
  const std::string file = dir.file("p");
  ctl_test::write_file(file, "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\n");
  const auto diff = run({"--second-device", "--latency=5"}, {"-a", "diff", file});
  EXPECT_EQ(diff.exit_code, 1);
  EXPECT_EQ(diff.out,
            "001:002: SPKVOL: device 75, profile 11\n001:002: AGCGAIN: device 500.5, profile 3\n"
            "001:003: SPKVOL: device 75, profile 11\n001:003: AGCGAIN: device 500.5, profile 3\n");
  EXPECT_EQ(diff.err, "afetunectl: 001:002: 2 differences\nafetunectl: 001:003: 2 differences\n");

  const auto lines = run({"--second-device"}, {"-a", "diff", "--json", file});
  EXPECT_EQ(lines.exit_code, 1);
  const auto objects = json_lines(lines.out);
  ASSERT_EQ(objects.size(), 2u) << "one line per device";
  EXPECT_EQ(objects[0]["device"], "001:002");
  EXPECT_EQ(objects[1]["device"], "001:003");
  for (const auto& o : objects) EXPECT_EQ(o["differences"].size(), 2u);

  const auto set = run({"--second-device"}, {"-a", "set", "--json", "SPKVOL=5"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  const auto written = json_lines(set.out);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["device"], "001:002");
  EXPECT_EQ(written[1]["device"], "001:003");
  for (const auto& o : written) EXPECT_EQ(o["written"], json({"SPKVOL"}));
  EXPECT_EQ(set.log.summary.at("001:002").at("vendor_transfers"), 3);
  EXPECT_EQ(set.log.summary.at("001:003").at("vendor_transfers"), 3);
}

std::string location(int devnum) {
  char text[16];
  std::snprintf(text, sizeof text, "001:%03d", devnum);
  return text;
}

// Eight and sixteen devices: every one written, each object once and in bus
// order, and the devices served at the same time.
TEST(CtlAllDevices, ScalesToAFullBus) {
  for (const int n : {8, 16}) {
    const auto r =
        run({"--devices=" + std::to_string(n), "--latency=20"},
            {"-a", "set", "--json", "SPKVOL=5", "AGCGAIN=2", "AECNORM=2", "NLATTENONOFF=0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), static_cast<size_t>(n)) << r.out;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(objects[i]["device"], location(2 + i));
      EXPECT_EQ(objects[i]["written"], json({"SPKVOL", "AGCGAIN", "AECNORM", "NLATTENONOFF"}));
      EXPECT_EQ(ctl_test::writes(r.log, location(2 + i)).size(), 4u) << location(2 + i);
      EXPECT_EQ(r.log.summary.at(location(2 + i)).at("vendor_transfers"), 6);
    }
    // Run one after another, the devices' busy spans would add up to at most
    // the whole run; at once they add up to more.
    double busy = 0, first = 1e9, last = 0;
    for (const auto& [dev, t] : spans(r.log)) {
      busy += t.last - t.first;
      first = std::min(first, t.first);
      last = std::max(last, t.last);
    }
    EXPECT_GT(busy, last - first) << "n=" << n;
  }
}

// Devices of two types: a value only one type has, or a profile with one
// type's section, fails on the others alone, and the code is the highest.
TEST(CtlAllDevices, OneDeviceFailingLeavesTheOthersDone) {
  const std::vector<std::string> mixed{"--devices=3:smarthome,smarttv,smarthome"};
  const auto set = run(mixed, {"-a", "set", "--json", "MAX_RT60=0.5"});
  EXPECT_EQ(set.exit_code, 2);
  const auto objects = json_lines(set.out);
  ASSERT_EQ(objects.size(), 1u) << "only the SmartTV took it";
  EXPECT_EQ(objects[0]["device"], "001:003");
  EXPECT_EQ(ctl_test::writes(set.log, "001:003").size(), 1u);
  EXPECT_TRUE(ctl_test::writes(set.log, "001:002").empty());
  EXPECT_TRUE(ctl_test::writes(set.log, "001:004").empty());
  EXPECT_NE(set.err.find("afetunectl: 001:002: set: argument 1 'MAX_RT60=0.5': unknown parameter "
                         "'MAX_RT60' for SmartHome devices\n"
                         "afetunectl: 001:002: 1 error; nothing was written\n"),
            std::string::npos)
      << set.err;

  temp_dir dir;
  ctl_test::write_file(dir.file("p"), "[smarthome]\nSPKVOL = 11\n");
  const auto restore = run(mixed, {"-a", "restore", dir.file("p")});
  EXPECT_EQ(restore.exit_code, 2);
  EXPECT_EQ(restore.err, "afetunectl: 001:002: restored 1 value from " + dir.file("p") + "\n" +
                             "afetunectl: 001:003: " + dir.file("p") +
                             " has no [smarttv] section for this SmartTV device; nothing was "
                             "written\n" +
                             "afetunectl: 001:004: restored 1 value from " + dir.file("p") + "\n");
  // A transfer fault on every device is the highest code, 4.
  const auto failing = run({"--devices=3", "--fail=3"}, {"-a", "restore", dir.file("p")});
  EXPECT_EQ(failing.exit_code, 4);
}

TEST(CtlAllDevices, FailuresGiveTheHighestCode) {
  // Every device's third transfer, its first write, fails.
  const auto r = run({"--second-device", "--fail=3"}, {"-a", "set", "SPKVOL=5", "AGCGAIN=2"});
  EXPECT_EQ(r.exit_code, 4);
  const size_t first = r.err.find("001:002: not written: SPKVOL AGCGAIN\n");
  const size_t second = r.err.find("001:003: not written: SPKVOL AGCGAIN\n");
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(second, std::string::npos) << r.err;
  EXPECT_LT(first, second);
  // A refused argument is refused on each device; nothing is written anywhere.
  const auto bad = run({"--second-device"}, {"-a", "set", "SPKVOL="});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_TRUE(ctl_test::writes(bad.log).empty());
  EXPECT_NE(bad.err.find("afetunectl: 001:002: set: argument 1 'SPKVOL='"), std::string::npos)
      << bad.err;
  const auto none = run({"--no-device"}, {"-a", "set", "SPKVOL=1"});
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_EQ(none.err, "afetunectl: no device found (USB id 0000:0011)\n");
  temp_dir dir;
  ctl_test::write_file(dir.file("p"), "[smarthome]\nSPKVOL = 1\n");
  const auto unmatched = run({"--second-device"}, {"-s", "2:", "-a", "restore", dir.file("p")});
  EXPECT_EQ(unmatched.exit_code, 3);
  EXPECT_NE(unmatched.err.find("afetunectl: no device matches -s 2:; attached:\n"),
            std::string::npos)
      << unmatched.err;
}

// A SIGTERM for afetunectl reaches the devices' processes: they stop
// writing, and afetunectl ends by that signal.
TEST(CtlAllDevices, SignalIsPassedOnAndEndsTheRun) {
  temp_dir dir;
  ctl_test::write_file(dir.file("p"),
                       "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\nAECNORM = 2\nNLATTENONOFF = 0\n");
  const std::string script =
      std::string("'") + ctl_test::ctl_path() + "' -a restore '" + dir.file("p") +
      "' 2>err & pid=$!\n" +
      e2e::sh_wait_until("the first write to a device", "grep -q 'dir=out' \"$LOG\"") +
      "kill -TERM $pid; wait $pid; echo \"rc=$?\"\n"
      "sleep 0.5; grep -c 'dir=out' \"$LOG\"; cat err\n";
  const auto r =
      e2e::run_script({"--second-device", "--latency=90"}, "cd '" + dir.path + "'\n" + script);
  EXPECT_NE(r.out.find("rc=143\n"), std::string::npos) << r.out << r.err;
  // Each device's first write was seen before the signal, and the write that
  // was on the wire when it came may still complete; none starts after it, so
  // at most two of each device's four writes reach it.
  for (const char* dev : {"001:002", "001:003"}) {
    EXPECT_LE(ctl_test::writes(r.log, dev).size(), 2u) << dev << "\n" << r.log.raw;
  }
}

}  // namespace
