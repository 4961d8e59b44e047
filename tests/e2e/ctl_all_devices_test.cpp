// afetunectl -a end to end: every device at once, each device's output whole
// and in bus order, and the highest exit code.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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
  const auto r = run({"--second-device", "--latency=90"}, {"-a", "restore", file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "afetunectl: 001:002: restored 4 values from " + file + "\n" +
                       "afetunectl: 001:003: restored 4 values from " + file + "\n");
  const auto s = spans(r.log);
  ASSERT_EQ(s.size(), 2u);
  // Each device takes six transfers of 90 ms (just inside their 100 ms
  // timeout), so the two overlap in time even when one process starts
  // late on a busy machine.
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
  // Only the SmartTV took it; the others say why in an object of their own.
  const auto objects = json_lines(set.out);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[1]["device"], "001:003");
  EXPECT_EQ(objects[1]["written"], json({"MAX_RT60"}));
  for (const int i : {0, 2}) {
    EXPECT_EQ(objects[i]["device"], i == 0 ? "001:002" : "001:004");
    EXPECT_EQ(objects[i]["error"],
              json({{"exit", 2}, {"message", "1 error; nothing was written"}}));
  }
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

// Each device's process opens that device's node alone: the devices are
// listed from sysfs, and each process's USB library is shown its own device
// only. The folder that shows it is gone afterwards.
TEST(CtlAllDevices, EachProcessOpensOnlyItsOwnDevice) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  temp_dir dir;
  ctl_test::write_file(dir.file("p"), "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\n");
  const std::string tmp = dir.file("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const std::string trace = dir.file("trace");
  const auto r = e2e::run_command(
      {e2e::vdev_path(), "--devices=8", "--", "strace", "-f", "-qq", "-o", trace, "-e",
       "trace=open,openat", ctl_test::ctl_path(), "-a", "restore", dir.file("p")},
      // The sanitized build's leak check cannot run under ptrace.
      {"TMPDIR=" + tmp, "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (int d = 2; d <= 9; ++d) {
    char line[80];
    std::snprintf(line, sizeof line, "afetunectl: 001:%03d: restored 2 values", d);
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
  // "PID openat(AT_FDCWD, "PATH", ...) = FD": which nodes each process
  // opened (umockdev shows them under its own folder), and which opened
  // the folder of the nodes or of the private views.
  std::map<long, std::set<std::string>> nodes;
  std::set<long> folders;
  long first_pid = 0;
  std::istringstream in(e2e::read_file(trace));
  for (std::string line; std::getline(in, line);) {
    const long pid = std::strtol(line.c_str(), nullptr, 10);
    if (first_pid == 0) first_pid = pid;
    const size_t q = line.find('"');
    if (q == std::string::npos) continue;
    const std::string path = line.substr(q + 1, line.find('"', q + 1) - q - 1);
    const size_t at = path.find("/dev/bus/usb");
    if (at != std::string::npos && path.size() == at + 20) {
      nodes[pid].insert(path.substr(at + 13));
    } else if (at != std::string::npos || path.rfind(tmp + "/afetune-", 0) == 0) {
      folders.insert(pid);
    }
  }
  EXPECT_EQ(nodes.count(first_pid), 0u) << "afetunectl itself opened a node";
  EXPECT_EQ(folders.count(first_pid), 0u) << "afetunectl itself looked for the nodes";
  std::set<std::string> all;
  for (const auto& [pid, opened] : nodes) {
    EXPECT_EQ(opened.size(), 1u) << "process " << pid << " opened " << opened.size() << " nodes";
    all.insert(opened.begin(), opened.end());
  }
  EXPECT_EQ(nodes.size(), 8u);
  EXPECT_EQ(all.size(), 8u);
  EXPECT_TRUE(ctl_test::list_dir(tmp).empty()) << "the private folder is left behind";
}

// libusb-compat starts a thread in usb_init, which a fork does not carry: no
// process of -a may fork once it has started the USB library. Both ways of
// listing are run, from sysfs and, on a testbed without it, by the library in
// a child of its own.
TEST(CtlAllDevices, NoProcessForksAfterStartingTheLibrary) {
  temp_dir dir;
  ctl_test::write_file(dir.file("p"), "[smarthome]\nSPKVOL = 11\n");
  const std::string order = dir.file("order");
  std::vector<std::string> env = e2e::command_environment({"AFETUNE_CALL_ORDER=" + order});
  bool preloaded = false;
  for (auto& e : env) {
    if (e.rfind("LD_PRELOAD=", 0) == 0) {
      e += std::string(":") + AFETUNE_CALL_ORDER_LIB;
      preloaded = true;
    }
  }
  if (!preloaded) env.push_back(std::string("LD_PRELOAD=") + AFETUNE_CALL_ORDER_LIB);
  struct row {
    const char* label;
    const char* before;  // run in the testbed first
    int inits;           // starts of the library: one per device, and the listing's
  };
  for (const row c :
       {row{"sysfs", "", 3}, row{"no sysfs", "rm -r \"$UMOCKDEV_DIR/sys/bus/usb/devices\"; ", 4}}) {
    std::remove(order.c_str());
    const std::string command = std::string(c.before) + "exec '" + ctl_test::ctl_path() +
                                "' -a restore '" + dir.file("p") + "'";
    const auto r = e2e::run_with_environment(
        {e2e::vdev_path(), "--devices=3", "--", "sh", "-c", command}, env);
    ASSERT_EQ(r.exit_code, 0) << c.label << ": " << r.err;
    EXPECT_EQ(r.err.size(), 3 * r.err.find('\n') + 3) << c.label << ": " << r.err;
    std::set<long> started;
    int inits = 0, forks = 0;
    std::istringstream in(e2e::read_file(order));
    for (std::string what; in >> what;) {
      long pid = 0;
      in >> pid;
      if (what == "init") {
        started.insert(pid);
        ++inits;
      } else {
        EXPECT_EQ(started.count(pid), 0u) << c.label << ": " << pid << " forked after usb_init";
        ++forks;
      }
    }
    EXPECT_EQ(inits, c.inits) << c.label;
    EXPECT_GE(forks, 3) << c.label;
  }
}

}  // namespace
