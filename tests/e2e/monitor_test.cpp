// afetunectl monitor end to end, not on a terminal: one line per sample, the
// schedule, failed reads, the device going away, signals, and afetune
// working beside a running monitor.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ctl.h"

namespace {

using ctl_test::read_file;
using ctl_test::temp_dir;

struct sample_line {
  double time;
  std::vector<std::pair<std::string, std::string>> values;
};

// "TIME NAME=VALUE ..." lines; a line of another shape fails the test.
std::vector<sample_line> parse_lines(const std::string& out) {
  std::vector<sample_line> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string time;
    fields >> time;
    sample_line s{-1, {}};
    // Seconds with exactly three decimals.
    const size_t dot = time.find('.');
    EXPECT_TRUE(dot != std::string::npos && dot > 0 && time.size() - dot == 4) << line;
    s.time = std::stod(time);
    std::string pair;
    while (fields >> pair) {
      const size_t eq = pair.find('=');
      EXPECT_NE(eq, std::string::npos) << line;
      s.values.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    lines.push_back(s);
  }
  return lines;
}

using values = std::vector<std::pair<std::string, std::string>>;

// The default names of a SmartHome device, with values set on the device.
const std::vector<std::string> SET_VALUES = {"--set=DOAANGLE=270", "--set=VOICEACTIVITY=1",
                                             "--set=AGCGAIN=2.5"};
const values SET_LINE = {{"DOAANGLE", "270"}, {"VOICEACTIVITY", "1"}, {"AGCGAIN", "2.5"}};

// Setup fields of the parameter reads: DOAANGLE (resource 21, integer,
// command 0), VOICEACTIVITY (19, integer, 32), AGCGAIN (19, float, 3).
struct read_request {
  int wIndex;
  int wValue;
};
constexpr read_request DEFAULT_READS[] = {{21, 0xC0}, {19, 0xE0}, {19, 0x83}};

}  // namespace

TEST(CtlMonitor, OneLinePerSampleAtTheIntervalOverAnUnclaimedConnection) {
  const auto r = ctl_test::run(SET_VALUES, {"monitor", "-n", "5", "-i", "0.05"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = parse_lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0].time, 0.0);
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].values, SET_LINE) << k;
    // Sample k never starts before its slot; the upper bound allows a loaded machine.
    EXPECT_GE(lines[k].time, 0.05 * k - 0.0005) << k;
    EXPECT_LT(lines[k].time, 0.05 * k + 0.3) << k;
    if (k > 0) {
      EXPECT_GT(lines[k].time, lines[k - 1].time);
    }
  }
  // Identification, then the three reads of each sample, in the order named.
  const auto transfers = e2e::vendor(r.log);
  ASSERT_EQ(transfers.size(), 2u + 5 * 3);
  for (size_t i = 2; i < transfers.size(); ++i) {
    const read_request& want = DEFAULT_READS[(i - 2) % 3];
    EXPECT_TRUE(transfers[i].in) << i;
    EXPECT_EQ(transfers[i].wIndex, want.wIndex) << i;
    EXPECT_EQ(transfers[i].wValue, want.wValue) << i;
    EXPECT_EQ(transfers[i].wLength, 8) << i;
  }
  const auto dev = e2e::used_device(r.log);
  EXPECT_EQ(dev.at("claims"), 0);
  EXPECT_EQ(dev.at("opens"), 1);
  EXPECT_EQ(dev.at("closes"), 1);
}

TEST(CtlMonitor, IntervalRunsFromSampleStartToSampleStart) {
  // Transfer 4 (the second read of the first sample) times out after the
  // transport's 100 ms: the next sample still starts 0.2 s after the first.
  auto vdev_args = SET_VALUES;
  vdev_args.push_back("--fail=4:timeout");
  const auto r = ctl_test::run(vdev_args, {"monitor", "-n", "3", "-i", "0.2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = parse_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0].values,
            (values{{"DOAANGLE", "270"}, {"VOICEACTIVITY", "NA"}, {"AGCGAIN", "2.5"}}));
  EXPECT_EQ(lines[1].values, SET_LINE);
  EXPECT_GE(lines[1].time, 0.1995);
  EXPECT_LT(lines[1].time, 0.29) << "the slow sample's time was added to the interval";
  EXPECT_GE(lines[2].time, 0.3995);
  EXPECT_LT(lines[2].time, 0.49);
}

TEST(CtlMonitor, FailedReadIsNAAndTheMonitorGoesOn) {
  // Transfers 3-5 are the first sample, 6-8 the second.
  const auto r =
      ctl_test::run({"--fail=6", "--fail=8:short"}, {"monitor", "-n", "3", "-i", "0.01"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = parse_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const values mid = {{"DOAANGLE", "179"}, {"VOICEACTIVITY", "0"}, {"AGCGAIN", "500.5"}};
  EXPECT_EQ(lines[0].values, mid);
  EXPECT_EQ(lines[1].values,
            (values{{"DOAANGLE", "NA"}, {"VOICEACTIVITY", "0"}, {"AGCGAIN", "NA"}}));
  EXPECT_EQ(lines[2].values, mid);
  // The transport's messages go to stderr, so stdout stays lines of samples.
  EXPECT_NE(r.err.find("libusb_control_transfer returned"), std::string::npos) << r.err;
}

TEST(CtlMonitor, DeviceGoneEndsWithExit4) {
  // Transfer 9 starts the third sample; from there on the device is gone.
  const auto r = ctl_test::run({"--fail=9:gone"}, {"monitor", "-i", "0.01"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(parse_lines(r.out).size(), 2u) << r.out;
  EXPECT_NE(r.err.find("afetunectl: monitor: 001:002 has gone away (no such device)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(e2e::used_device(r.log).at("closes"), 1);
}

TEST(CtlMonitor, NamesInAnyCaseAndTheDefaultsOfEachType) {
  const auto named = ctl_test::run({}, {"monitor", "-n", "1", "rt60", "DoaAngle", "spkvol"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  // Midpoints of the ranges: RT60 0.25..0.9, DOAANGLE 0..359, SPKVOL 0..150.
  EXPECT_EQ(named.out, "0.000 RT60=0.575 DOAANGLE=179 SPKVOL=75\n");

  const auto tv = ctl_test::run({"--type=smarttv"}, {"monitor", "-n", "1"});
  ASSERT_EQ(tv.exit_code, 0) << tv.err;
  EXPECT_EQ(tv.out, "0.000 DOAANGLE=179 VOICEACTIVITY=0 AGCGAIN=500.5\n");
}

TEST(CtlMonitor, RefusalsReadNothing) {
  struct bad {
    std::vector<std::string> vdev;
    std::vector<std::string> args;
    const char* message;
    size_t transfers;  ///< identification only, or nothing at all
  };
  const bad cases[] = {
      {{},
       {"monitor", "NOSUCH", "agcgain"},
       "monitor: no parameter 'NOSUCH' on a SmartHome device",
       2},
      {{"--type=smarttv"},
       {"monitor", "max_rt60"},
       "monitor: MAX_RT60 is write-only and cannot be read",
       2},
      {{}, {"monitor", "-i", "0"}, "monitor: -i '0': expected seconds from 0.001 to 86400", 0},
      {{}, {"monitor", "-i", "fast"}, "monitor: -i 'fast'", 0},
      {{}, {"monitor", "-i"}, "monitor: option -i needs an argument", 0},
      {{}, {"monitor", "-n", "0"}, "monitor: -n '0': expected a number of samples", 0},
      {{}, {"monitor", "-n", "1.5"}, "monitor: -n '1.5'", 0},
      {{}, {"monitor", "-x"}, "monitor: unknown option '-x'", 0},
      {{"--second-device"},
       {"-a", "monitor", "NOSUCH"},
       "afetunectl: 001:002: monitor: no parameter 'NOSUCH' on a SmartHome device",
       4},
      {{"--second-device"}, {"monitor"}, "choose one with -s", 0},
  };
  for (const bad& c : cases) {
    const auto r = ctl_test::run(c.vdev, c.args);
    const bool two_without_a =
        c.args[0] == "monitor" && c.vdev.size() == 1 && c.vdev[0] == "--second-device";
    const int expected = two_without_a ? 3 : 2;
    EXPECT_EQ(r.exit_code, expected) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(e2e::vendor(r.log).size(), c.transfers) << c.message;
  }
}

TEST(CtlMonitor, SignalEndsItWithTheDeviceClosed) {
  temp_dir dir;
  const std::string out = dir.file("lines");
  const std::string script =
      std::string(ctl_test::ctl_path()) + " monitor -i 0.02 > " + out + " & m=$!\n" +
      e2e::sh_wait_until("three lines from the monitor", "[ $(wc -l < " + out + ") -ge 3 ]") +
      "kill -TERM $m; wait $m; echo rc=$?";
  const auto r = ctl_test::run_command(
      {e2e::vdev_path(), "--log=" + dir.file("log"), "--", "/bin/sh", "-c", script});
  EXPECT_EQ(r.out, "rc=143\n") << r.err;
  EXPECT_GE(parse_lines(read_file(out)).size(), 3u);
  const auto log = e2e::parse_log(read_file(dir.file("log")));
  EXPECT_EQ(e2e::used_device(log).at("closes"), 1);
}

TEST(CtlMonitor, AfetuneWorksBesideARunningMonitor) {
  // The monitor watches AGCGAIN while 25 afetune reads and 25 writes of it run
  // in between; afetune claims the control interface for each of them.
  temp_dir dir;
  const std::string mon = dir.file("monitor"), results = dir.file("afetune");
  const std::string afetune = e2e::afetune_path();
  const std::string script = std::string(ctl_test::ctl_path()) + " monitor -i 0.01 AGCGAIN > " +
                             mon + " & m=$!\n" +
                             e2e::sh_wait_until("the monitor's first line", "[ -s " + mon + " ]") +
                             "fails=0; for i in $(seq 1 25); do " + afetune + " AGCGAIN >> " +
                             results + " || fails=$((fails+1)); " + afetune + " AGCGAIN $i >> " +
                             results + " || fails=$((fails+1)); done\n" +
                             e2e::sh_wait_until("the monitor to show the last value written",
                                                "tail -n 1 " + mon + " | grep -q 'AGCGAIN=25$'") +
                             "kill -TERM $m; wait $m; echo monitor=$? fails=$fails";
  const auto r = ctl_test::run_command(
      {e2e::vdev_path(), "--log=" + dir.file("log"), "--", "/bin/sh", "-c", script});
  EXPECT_EQ(r.out, "monitor=143 fails=0\n") << r.err;
  std::string expected;
  for (int i = 1; i <= 25; ++i) {
    expected += "AGCGAIN:" + (i == 1 ? std::string("500.5") : std::to_string(i - 1)) + "\n";
    expected += "AGCGAIN:" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(read_file(results), expected);
  const auto lines = parse_lines(read_file(mon));
  ASSERT_GE(lines.size(), 10u);
  for (const auto& l : lines) {
    ASSERT_EQ(l.values.size(), 1u);
    EXPECT_NE(l.values[0].second, "NA") << l.time;
  }
  // The monitor saw the last value written.
  EXPECT_EQ(lines.back().values[0].second, "25");
  const auto log = e2e::parse_log(read_file(dir.file("log")));
  EXPECT_EQ(e2e::used_device(log).at("claims"), 50) << "afetune's claims only";
}

TEST(CtlMonitor, VirtualDeviceOutlivesCtrlCAndPassesATerminationOn) {
  // Ctrl-C at a terminal signals the whole job, emulator and monitor alike;
  // a TERM or HUP sent to the emulator alone must reach the monitor. Either
  // way the monitor closes the device, ends by that signal, and the emulator
  // reports that end as a shell does: 128 plus the signal.
  struct row {
    const char* what;
    int signal;
    bool to_job;
  };
  for (const row c : {row{"interrupt to the job", SIGINT, true},
                      row{"termination to the emulator", SIGTERM, false},
                      row{"hang-up to the emulator", SIGHUP, false}}) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string log = "--log=" + dir.file("log"), out = dir.file("lines");
    const std::string argv_text[] = {e2e::vdev_path(), log,  "--",  ctl_test::ctl_path(),
                                     "monitor",        "-i", "0.02"};
    std::vector<char*> argv;
    for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A job of its own, with the default signal actions, as a shell starts a
    // command at a terminal.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> env = e2e::command_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &files, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // Wait for a few samples, so the monitor is connected and sampling:
    // generously, since the machine may be loaded.
    int tries = 0;
    while (parse_lines(read_file(out)).size() < 3 && ++tries <= 12000) usleep(10000);
    EXPECT_LE(tries, 12000) << "waited 120 s for three lines from the monitor";
    kill(c.to_job ? -pid : pid, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "emulator killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_GE(parse_lines(read_file(out)).size(), 3u);
    const auto parsed = e2e::parse_log(read_file(dir.file("log")));
    EXPECT_EQ(e2e::used_device(parsed).at("closes"), 1);
  }
}
