// afetunectl metrics end to end: the Prometheus text read back line by line
// and checked by Debian's promtool, a device that fails counted rather than
// fatal, and the file replaced as store replaces a profile.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ctl.h"

namespace {

using ctl_test::run;
using ctl_test::temp_dir;

// "name{labels}" -> value of every sample line; comments are left out.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

// promtool's verdict on the text, or "" when promtool is not installed.
std::string promtool_says(const std::string& text, temp_dir& dir) {
  if (access("/usr/bin/promtool", X_OK) != 0) return "";
  ctl_test::write_file(dir.file("m.prom"), text);
  const auto r = ctl_test::run_command(
      {"/bin/sh", "-c", "/usr/bin/promtool check metrics < '" + dir.file("m.prom") + "' 2>&1"});
  return "exit " + std::to_string(r.exit_code) + ": " + r.out;
}

TEST(CtlMetrics, EveryDeviceItsInfoValuesAndDifferences) {
  temp_dir dir;
  ctl_test::write_file(dir.file("p"),
                       "[smarthome]\nSPKVOL = 75\nAGCGAIN = 3\n[smarttv]\nSPKVOL = 75\n");
  const auto r = run({"--devices=2:smarthome,smarttv", "--set=AGCGAIN=12.5"},
                     {"-a", "metrics", "--profile", dir.file("p")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string verdict = promtool_says(r.out, dir);
  EXPECT_TRUE(verdict.empty() || verdict == "exit 0: ") << verdict << r.out;
  const auto m = samples(r.out);
  EXPECT_EQ(m.at("afetune_devices"), 2);
  EXPECT_EQ(m.at(R"(afetune_device_info{device="001:002",firmware="1.2.3",type="SmartHome"})"), 1);
  EXPECT_EQ(m.at(R"(afetune_device_info{device="001:003",firmware="1.2.3",type="SmartTV"})"), 1);
  EXPECT_EQ(m.at(R"(afetune_value{device="001:002",name="SPKVOL"})"), 75);
  EXPECT_EQ(m.at(R"(afetune_value{device="001:003",name="AGCGAIN"})"), 12.5);
  EXPECT_TRUE(m.count(R"(afetune_value{device="001:003",name="DOAANGLE"})")) << "read-only too";
  EXPECT_FALSE(m.count(R"(afetune_value{device="001:003",name="MAX_RT60"})")) << "write-only";
  EXPECT_EQ(m.at(R"(afetune_profile_differences{device="001:002"})"), 1) << "AGCGAIN";
  EXPECT_EQ(m.at(R"(afetune_profile_differences{device="001:003"})"), 0);
  EXPECT_EQ(m.at(R"(afetune_scrape_errors{device="001:002"})"), 0);
  EXPECT_EQ(m.at(R"(afetune_scrape_errors{device="001:003"})"), 0);
  // Identification and one read of each readable value; nothing written.
  EXPECT_TRUE(ctl_test::writes(r.log).empty());
}

TEST(CtlMetrics, FailuresAreCountedAndTheRestIsGiven) {
  temp_dir dir;
  // Each device's fifth transfer (its third read) fails.
  const auto failing = run({"--devices=2", "--fail=5"}, {"-a", "metrics"});
  EXPECT_EQ(failing.exit_code, 0) << failing.err;
  const auto m = samples(failing.out);
  EXPECT_EQ(m.at(R"(afetune_scrape_errors{device="001:002"})"), 1);
  EXPECT_EQ(m.at(R"(afetune_scrape_errors{device="001:003"})"), 1);
  EXPECT_EQ(m.at(R"(afetune_value{device="001:003",name="SPKVOL"})"), 75);
  EXPECT_FALSE(m.count(R"(afetune_profile_differences{device="001:002"})"))
      << "no profile, nothing compared";
  EXPECT_NE(failing.err.find("afetunectl: 001:003: reading "), std::string::npos) << failing.err;

  // No device attached is a fact: 0 devices.
  const auto none = run({"--no-device"}, {"-a", "metrics"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(samples(none.out), (std::map<std::string, double>{{"afetune_devices", 0}}));

  // A profile that is given but cannot be used is exit 2; the metrics still
  // come, without the comparison.
  ctl_test::write_file(dir.file("bad"), "[smarthome]\nNOSUCH = 1\n");
  const auto bad = run({}, {"metrics", "--profile", dir.file("bad")});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find(dir.file("bad") + ":2: unknown parameter 'NOSUCH'"), std::string::npos)
      << bad.err;
  EXPECT_EQ(samples(bad.out).at("afetune_devices"), 1);
  const auto usage = run({}, {"metrics", "extra"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.out, "");
}

TEST(CtlMetrics, FileIsReplacedKeepingItsMode) {
  temp_dir dir;
  const std::string file = dir.file("afetune.prom");
  ctl_test::write_file(file, "old\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const auto r = run({}, {"metrics", "-o", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(samples(ctl_test::read_file(file)).at("afetune_devices"), 1);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ctl_test::list_dir(dir.path), std::vector<std::string>{"afetune.prom"});
  // Not a regular file: refused, left as it is.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const auto fifo = run({}, {"metrics", "-o", dir.file("fifo")});
  EXPECT_EQ(fifo.exit_code, 2);
  EXPECT_NE(fifo.err.find("not a regular file; nothing was written"), std::string::npos)
      << fifo.err;
}

}  // namespace
