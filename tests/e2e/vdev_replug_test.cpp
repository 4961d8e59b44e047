// Pulling the virtual device's cable and putting it back while afetunectl
// runs: the device leaves the bus, a handle opened before fails, and the
// device comes back under a new device number with its power-on values.

#include <gtest/gtest.h>

#include <string>

#include "support/ctl.h"

namespace {

// Shell lines that wait until the log has `count` lines matching the
// pattern `grep` (at least one by default); the emulator writes each event
// as it happens.
std::string wait_for(const std::string& grep, const std::string& count = "1") {
  return e2e::sh_wait_until(count + " log line(s) matching '" + grep + "'",
                            "[ $(grep -c -- '" + grep + "' \"$LOG\") -ge " + count + " ]");
}

// The script runs as the emulator's child: SIGUSR1 to its parent pulls the
// cable, SIGUSR2 puts it back.
TEST(VdevReplug, LeavesTheBusAndComesBackAsANewDevice) {
  const std::string script = std::string("ctl=") + ctl_test::ctl_path() +
                             "\n"
                             "$AFETUNE SPKVOL 20 >/dev/null || exit 1\n"
                             "$ctl list; echo \"before: $?\"\n"
                             "kill -USR1 $PPID\n" +
                             wait_for(" unplugged") +
                             "$ctl list; echo \"unplugged: $?\"\n"
                             "$AFETUNE SPKVOL; echo \"afetune: $?\"\n"
                             "kill -USR2 $PPID\n" +
                             wait_for(" dev=001:003 configuration=1") +
                             "$ctl list; echo \"replugged: $?\"\n"
                             "$AFETUNE SPKVOL\n"
                             "$ctl -s 2 list; echo \"old number: $?\"\n";
  const auto r = e2e::run_script({"--set=SPKVOL=40"}, script);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.log.raw;
  EXPECT_EQ(r.out,
            "Bus 001 Device 002: SmartHome, firmware 1.2.3\n"
            "before: 0\n"
            "unplugged: 3\n"
            "afetune: 1\n"
            "Bus 001 Device 003: SmartHome, firmware 1.2.3\n"
            "replugged: 0\n"
            // Not the 20 written before: the device starts from its own values.
            "SPKVOL:40\n"
            "old number: 3\n")
      << r.err;
  EXPECT_NE(r.err.find("afetunectl: no device found"), std::string::npos) << r.err;

  // The old device saw the write and nothing after its cable was pulled; the
  // new one starts its own count.
  const auto old_dev = e2e::vendor(e2e::for_device(r.log, "001:002"));
  const auto new_dev = e2e::vendor(e2e::for_device(r.log, "001:003"));
  ASSERT_EQ(ctl_test::writes(r.log).size(), 1u) << r.log.raw;
  EXPECT_EQ(ctl_test::writes(r.log, "001:002")[0].bits, 20u);
  ASSERT_FALSE(new_dev.empty()) << r.log.raw;
  EXPECT_EQ(new_dev.front().n, 1);
  EXPECT_NE(r.log.raw.find(" dev=001:003 replugged was=001:002\n"), std::string::npos) << r.log.raw;
  // The host finds the new device bound by the sound driver again.
  EXPECT_NE(r.log.raw.find(" dev=001:003 configuration=1 driver=snd-usb-audio interfaces=0,1,2\n"),
            std::string::npos)
      << r.log.raw;
  EXPECT_EQ(r.log.summary.at("001:002").at("vendor_transfers"), static_cast<int>(old_dev.size()));
}

TEST(VdevReplug, AHandleOpenedBeforeTheUnplugFailsWithNoDevice) {
  const auto r = ctl_test::run({"--unplug=1500"}, {"monitor", "-i", "0.05"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.out.find("DOAANGLE=179"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("afetunectl: monitor: 001:002 has gone away (no such device)\n"),
            std::string::npos)
      << r.err;
  // Requests after the unplug never reach a device: no transfer is logged
  // after it.
  const size_t at = r.log.raw.find(" unplugged\n");
  ASSERT_NE(at, std::string::npos) << r.log.raw;
  const std::string after = r.log.raw.substr(at);
  EXPECT_EQ(after.find("\nt="), std::string::npos) << after;
}

// The cable is pulled while a transfer is on the wire: that transfer fails
// with EPROTO, as a host controller fails it, so the write may have reached
// the device; the next request fails with ENODEV before it is sent. Under -a
// the other device finishes.
//
// The unplug is sent once the log shows a transfer reaching the device,
// which then takes 90 ms (the transfers' timeout is 100 ms). On a busy
// machine the signal can still arrive after that transfer has ended; such
// a run shows no protocol error and proves nothing, so it is run again, up
// to a bound, until the cable is pulled with a transfer on the wire.
constexpr int UNPLUG_TRIES = 10;

TEST(VdevReplug, TheTransferOnTheWireFailsWithAProtocolError) {
  const std::string names[] = {"SPKVOL", "AGCGAIN", "AECNORM", "NLATTENONOFF"};
  ctl_test::temp_dir dir;
  std::string profile = "[smarthome]\n";
  for (const auto& n : names) profile += n + " = 1\n";
  ctl_test::write_file(dir.file("p"), profile);
  const std::string restore = std::string("ctl=") + ctl_test::ctl_path() + "\n" +
                              "$ctl -a restore '" + dir.file("p") + "' 2>'" + dir.file("err") +
                              "' & pid=$!\n" + wait_for("dev=001:002 n=3") +
                              "kill -USR1 $PPID; wait $pid; echo \"rc=$?\"\n";
  e2e::run_result r;
  std::string err;
  int tries = 0;
  do {
    r = e2e::run_script({"--second-device", "--latency=90"}, restore);
    err = e2e::read_file(dir.file("err"));
  } while (err.find("Protocol error") == std::string::npos && ++tries < UNPLUG_TRIES);
  EXPECT_EQ(r.out, "rc=4\n") << r.err;
  // The write on the wire is the last one the device saw.
  const size_t seen = ctl_test::writes(r.log, "001:002").size();
  ASSERT_GE(seen, 1u) << r.log.raw;
  ASSERT_LE(seen, 4u) << r.log.raw;
  EXPECT_NE(err.find("error sending control message: Protocol error\n"), std::string::npos)
      << "no unplug landed on a transfer in " << UNPLUG_TRIES << " runs\n"
      << err;
  EXPECT_NE(err.find("001:002: may have been written: " + names[seen - 1] + "\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("001:003: restored 4 values"), std::string::npos) << err;
  EXPECT_EQ(ctl_test::writes(r.log, "001:003").size(), 4u);

  // The monitor goes on to its next read on the same handle: ENODEV.
  const std::string monitor = std::string("ctl=") + ctl_test::ctl_path() + "\n" +
                              "$ctl monitor -i 0.01 SPKVOL AGCGAIN & pid=$!\n" +
                              wait_for("dev=001:002 n=4") +
                              "kill -USR1 $PPID; wait $pid; echo \"rc=$?\"\n";
  e2e::run_result m;
  tries = 0;
  do {
    m = e2e::run_script({"--latency=60"}, monitor);
  } while (m.err.find("Protocol error") == std::string::npos && ++tries < UNPLUG_TRIES);
  EXPECT_NE(m.out.find("rc=4\n"), std::string::npos) << m.out << m.err;
  const size_t proto = m.err.find("error sending control message: Protocol error\n");
  const size_t gone = m.err.find("error sending control message: No such device\n");
  ASSERT_NE(proto, std::string::npos)
      << "no unplug landed on a transfer in " << UNPLUG_TRIES << " runs\n"
      << m.err;
  ASSERT_NE(gone, std::string::npos) << m.err;
  EXPECT_LT(proto, gone) << m.err;
  EXPECT_NE(m.err.find("afetunectl: monitor: 001:002 has gone away (no such device)\n"),
            std::string::npos)
      << m.err;
}

TEST(VdevReplug, TimedUnplugAndReplug) {
  // Device 003 of two is pulled and comes back as 004; 002 stays.
  const std::string script = std::string("ctl=") + ctl_test::ctl_path() + "\n" +
                             wait_for(" dev=001:004 configuration=1") + "$ctl list\n";
  const auto r = e2e::run_script({"--devices=2", "--unplug=100:3", "--replug=300:3"}, script);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.log.raw;
  EXPECT_EQ(r.out,
            "Bus 001 Device 002: SmartHome, firmware 1.2.3\n"
            "Bus 001 Device 004: SmartHome, firmware 1.2.3\n");
  EXPECT_NE(r.log.raw.find(" dev=001:003 unplugged\n"), std::string::npos) << r.log.raw;
  EXPECT_NE(r.log.raw.find(" dev=001:004 replugged was=001:003\n"), std::string::npos) << r.log.raw;
}

TEST(VdevReplug, DeviceNumbersWrapRoundAfter127) {
  // 130 pulls and re-inserts: 003 to 127, then 002 again (1 is the root hub's).
  const std::string script = std::string("ctl=") + ctl_test::ctl_path() +
                             "\n"
                             "n=0\n"
                             "while [ $n -lt 130 ]; do\n"
                             "  kill -USR1 $PPID; n=$((n+1))\n" +
                             wait_for(" unplugged$", "$n") + "  kill -USR2 $PPID\n" +
                             wait_for(" configuration=1", "$((n+1))") +
                             "done\n"
                             "$ctl list; $AFETUNE SPKVOL 9\n";
  const auto r = e2e::run_script({}, script);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Bus 001 Device 006: SmartHome, firmware 1.2.3\nSPKVOL:9\n");
  for (const char* line :
       {" dev=001:127 replugged was=001:126\n", " dev=001:002 replugged was=001:127\n",
        " dev=001:006 replugged was=001:005\n"}) {
    EXPECT_NE(r.log.raw.find(line), std::string::npos) << line;
  }
  ASSERT_EQ(ctl_test::writes(r.log).size(), 1u);
  EXPECT_EQ(ctl_test::writes(r.log, "001:006").size(), 1u);
}

TEST(VdevReplug, BadPlugOptionsAreRefused) {
  for (const char* bad : {"--unplug=", "--unplug=x", "--unplug=10:1", "--replug=10:128",
                          "--replug=-5", "--unplug=10:"}) {
    const auto r = ctl_test::run({bad}, {"list"});
    EXPECT_EQ(r.exit_code, 125) << bad;
    EXPECT_NE(r.err.find("Try 'afetune-vdev --help'."), std::string::npos) << bad << r.err;
  }
}

}  // namespace
