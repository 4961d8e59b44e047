// Connection, identification and dispatch, end to end: the real afetune under
// the virtual device.

#include <gtest/gtest.h>

#include "support/e2e.h"

using e2e::run;
using e2e::usage_text;

namespace {

// Holds only for runs that got as far as claiming the interface, because it demands exactly one
// release and one close. Zero would mean a claim or handle left behind, two a repeated cleanup.
// Runs that stop while the configuration is being set have no release and need their own counts,
// as in SetupFailures. The raw log is added so that a failure shows the events behind the
// counters.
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
  // Must stay an ASSERT: the lines below index v[0] and v[1], which would be out of bounds if
  // identification had stopped early.
  ASSERT_EQ(v.size(), 2u);
  // Version query: read of command 0 on resource 0, one byte.
  EXPECT_TRUE(v[0].in);
  // 0xC0 is the USB request type for device to host (0x80) plus vendor (0x40), addressed to the
  // device itself.
  EXPECT_EQ(v[0].bmRequestType, 0xC0);
  EXPECT_EQ(v[0].bRequest, 0);
  // The top bit of wValue marks a read, so command 0 goes out as 0x80; wIndex carries the
  // resource.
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
  // The counter includes refused attempts: this device has the sound driver bound, so its single
  // SET_CONFIGURATION fails and still counts as one.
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
  // The low byte selects the type, 1 for SmartTV and 2 for SmartHome. The version comes from the
  // bits above it: 0xFF120A01 gives major 0x12 = 18, then the two halves of 0x0A as 0 and 10,
  // hence 18.0.10. Each half holds 15 at most, which the 18.15.5 row reaches.
  const row rows[] = {
      {{"--type=smarttv", "--firmware=18.15.5"},
       "-h",
       "Connected to a SmartTV device, BCD version 18.15.5.\n"},
      // Bits 24 to 31 never show; the major byte 0x12 prints as 18.
      {{"--info-word=0xFF120A01"},
       "--help",
       "Connected to a SmartTV device, BCD version 18.0.10.\n"},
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
    // The empty argument list shows the order of checks: the device is looked for first, so a
    // missing device gives exit code 1 here and not the usage text with code 2 that
    // WrongArgumentCount expects.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {}}) {
      const auto r = run(vdev, args);
      EXPECT_EQ(r.exit_code, 1) << vdev[0];
      EXPECT_EQ(r.err, "could not find device\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(e2e::vendor(r.log).empty());
    }
  }
}

TEST(Connect, WorksWhileTheSoundDriverHoldsTheAudioInterfaces) {
  // The default device is as a Linux host leaves it: configuration 1 active,
  // interfaces 0-2 bound to the sound driver, so the kernel refuses
  // SET_CONFIGURATION and afetune asks for the active configuration instead.
  const auto r = run({}, {"-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Connected to a SmartHome device, BCD version 1.2.3.\n" + usage_text());
  EXPECT_EQ(r.err, "");
  const auto set = e2e::events_of(r.log, "set-config");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].value, 1);
  EXPECT_EQ(set[0].result, "-EBUSY");
  EXPECT_NE(set[0].reason.find("interface 0 claimed by snd-usb-audio"), std::string::npos)
      << set[0].reason;
  const auto std_requests = e2e::standard(r.log);
  // Exactly one standard request is allowed, so the question is asked once and not repeated; the
  // ASSERT also guards the std_requests[0] below.
  ASSERT_EQ(std_requests.size(), 1u);
  const auto& get = std_requests[0];
  EXPECT_TRUE(get.in);
  EXPECT_EQ(get.bmRequestType, 0x80);
  // Standard request 8 is GET_CONFIGURATION. Its one-byte answer is the number of the active
  // configuration, with 0 meaning that the device is not configured.
  EXPECT_EQ(get.bRequest, 8);
  EXPECT_EQ(get.wValue, 0);
  EXPECT_EQ(get.wIndex, 0);
  EXPECT_EQ(get.wLength, 1);
  EXPECT_EQ(get.timeout, 100);
  EXPECT_EQ(get.data, std::vector<uint8_t>{1});
  EXPECT_LT(get.t, e2e::vendor(r.log).at(0).t) << "asked before any vendor transfer";
  const auto claims = e2e::events_of(r.log, "claim");
  ASSERT_EQ(claims.size(), 1u);
  // Interface 3 lies outside the range 0-2 held by the sound driver, which is why the claim
  // succeeds although SET_CONFIGURATION was refused.
  EXPECT_EQ(claims[0].value, 3);
  EXPECT_EQ(claims[0].result, "0");
  // Both calls must come from the same client, since usbfs ties a claim to the open file it was
  // made on.
  EXPECT_EQ(claims[0].client, set[0].client);
  expect_closed_once(r);
}

TEST(Connect, BareDeviceIsConfiguredDirectly) {
  // With no driver bound and nothing configured, SET_CONFIGURATION succeeds
  // and afetune has nothing to ask.
  const auto bare = run({"--bare"}, {"-h"});
  const auto bound = run({}, {"-h"});
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(bare.out, bound.out);
  EXPECT_EQ(bare.err, "");
  EXPECT_TRUE(e2e::standard(bare.log).empty());
  const auto set = e2e::events_of(bare.log, "set-config");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].result, "0");
  ASSERT_EQ(e2e::events_of(bare.log, "claim").size(), 1u);
  EXPECT_EQ(e2e::vendor(bare.log).size(), e2e::vendor(bound.log).size());
  expect_closed_once(bare);

  // A short transfer reports libusb-0.1's last error text: nothing has failed
  // on the bare device, while on the bound one the refused SET_CONFIGURATION
  // left its text behind.
  const auto short_bare = run({"--bare", "--fail=1:short"}, {"-h"});
  EXPECT_EQ(short_bare.out, "libusb_control_transfer returned No error\n");
  const auto short_bound = run({"--fail=1:short"}, {"-h"});
  EXPECT_EQ(short_bound.out,
            "libusb_control_transfer returned could not set config 1: Device or resource busy\n");
  // The library's text goes to stdout and afetune's own error to stderr; only the first depends on
  // the earlier refusal, so the rest is checked for both runs together.
  for (const auto* r : {&short_bare, &short_bound}) {
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_EQ(r->err, "Error: Control query version failed\n");
  }
}

TEST(Connect, SetupFailures) {
  const char* config_failed =
      "Error setting config 1\nError: Control initialisation over USB failed\n";
  // -16 is -EBUSY on Linux, the same result that the device log names in words.
  const char* claim_failed =
      "Error claiming interface 3 -16\nError: Control initialisation over USB failed\n";
  struct row {
    std::vector<std::string> options;
    const char* err;
    int claims;
    // A refused claim is still followed by one release, so the claim_failed rows expect 1 in both
    // columns, while the config_failed rows stop before either call.
    int releases;
    size_t get_configs;  ///< GET_CONFIGURATION requests made
  };
  // The last column separates the two ways to the claim. With the driver bound, SET_CONFIGURATION
  // is refused and one GET_CONFIGURATION follows; on the bare device it succeeds, so the last row
  // expects 0.
  const row rows[] = {
      // Refused, and the active configuration is 0: nothing to fall back on.
      {{"--bare", "--fail-config"}, config_failed, 0, 0, 1},
      // Refused, and the device does not say which configuration is active.
      {{"--fail-get-config"}, config_failed, 0, 0, 1},
      {{"--fail-get-config=short"}, config_failed, 0, 0, 1},
      {{"--fail-claim"}, claim_failed, 1, 1, 1},
      {{"--bare", "--fail-claim"}, claim_failed, 1, 1, 0},
  };
  for (const row& w : rows) {
    const std::string label = w.options[0] + (w.options.size() > 1 ? " " + w.options[1] : "");
    const auto r = run(w.options, {"--help"});
    EXPECT_EQ(r.exit_code, 1) << label;
    EXPECT_EQ(r.err, w.err) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_TRUE(e2e::vendor(r.log).empty()) << label;
    EXPECT_EQ(e2e::standard(r.log).size(), w.get_configs) << label;
    const auto s = e2e::used_device(r.log);
    EXPECT_EQ(s.at("claims"), w.claims) << label;
    EXPECT_EQ(s.at("releases"), w.releases) << label;
    EXPECT_EQ(s.at("closes"), 1) << label;
  }
  // Forcing SET_CONFIGURATION to fail changes nothing where the kernel
  // refuses it anyway.
  const auto forced = run({"--fail-config"}, {"--help"});
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_EQ(forced.err, "");
}

TEST(Connect, SecondProcessCollidesOnTheClaim) {
  // While one afetune runs its self-test (slowed down to last a few seconds)
  // a second one starts: the kernel refuses SET_CONFIGURATION, the device
  // says configuration 1 is active, and the claim of interface 3 fails
  // because the first process holds it. On the bare device it is the first
  // process's claim that stops SET_CONFIGURATION.
  const std::string script =
      "\"$AFETUNE\" test >/dev/null 2>&1 & first=$!\n" +
      e2e::sh_wait_until("the first afetune's first vendor transfer", "grep -q ' n=1 ' \"$LOG\"") +
      "\"$AFETUNE\" AGCGAIN; second=$?\n"
      "wait $first; echo \"first=$? second=$second\"\n";
  struct row {
    std::vector<std::string> options;
    const char* blocker;  ///< what stands in the way of SET_CONFIGURATION
  };
  const row rows[] = {
      {{"--latency=5"}, "interface 0 claimed by snd-usb-audio"},
      {{"--latency=5", "--bare"}, "interface 3 claimed by usbfs for client "},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.options.back());
    const auto r = e2e::run_script(w.options, script);
    // This is the status of the script's closing echo; the codes of the two afetune processes are
    // in the line it prints.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "first=0 second=1\n");
    EXPECT_EQ(r.err,
              "Error claiming interface 3 -16\nError: Control initialisation over USB failed\n");
    const auto claims = e2e::events_of(r.log, "claim");
    ASSERT_EQ(claims.size(), 2u) << r.log.raw;
    EXPECT_EQ(claims[0].result, "0");
    EXPECT_EQ(claims[1].result, "-EBUSY");
    EXPECT_EQ(claims[1].reason,
              "interface 3 claimed by usbfs for client " + std::to_string(claims[0].client));
    const auto sets = e2e::events_of(r.log, "set-config");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].client, claims[1].client);
    EXPECT_NE(sets[1].reason.find(w.blocker), std::string::npos) << sets[1].reason;
    // The collision happened while the first process held its claim.
    const auto releases = e2e::events_of(r.log, "release");
    ASSERT_EQ(releases.size(), 2u) << "each process releases once";
    // The second process also releases after its failed claim, and may do so before the first one
    // finishes, so the first's release is found by client and not by position.
    const auto& first_release = releases[0].client == claims[0].client ? releases[0] : releases[1];
    EXPECT_EQ(first_release.result, "0");
    EXPECT_LT(claims[1].t, first_release.t);
    // The second process never got to a vendor transfer.
    const auto v = e2e::vendor(r.log);
    EXPECT_EQ(v.back().n, static_cast<int>(v.size()));
  }
}

// Killing with -9 leaves the process no chance to clean up. The script waits for it before going
// on, with stderr redirected so that the shell's notice about the kill stays out of r.err. The
// final exec makes the second afetune's exit code the script's own.
TEST(Connect, ClaimEndsWithTheProcessThatHeldIt) {
  // A process killed while it holds interface 3 never releases it; the claim
  // goes with its file, and the next afetune connects.
  const auto r = e2e::run_script({"--latency=5"},
                                 "\"$AFETUNE\" test >/dev/null 2>&1 & first=$!\n" +
                                     e2e::sh_wait_until("the first afetune's first vendor transfer",
                                                        "grep -q ' n=1 ' \"$LOG\"") +
                                     "{ kill -9 $first; wait $first; } 2>/dev/null\n"
                                     "exec \"$AFETUNE\" AGCGAIN\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 tests for a prefix; the value after the name is not what this test is
  // about.
  EXPECT_EQ(r.out.rfind("AGCGAIN:", 0), 0u) << r.out;
  const auto claims = e2e::events_of(r.log, "claim");
  ASSERT_EQ(claims.size(), 2u) << r.log.raw;
  EXPECT_EQ(claims[0].result, "0");
  EXPECT_EQ(claims[1].result, "0");
  const auto closed = e2e::events_of(r.log, "closed");
  // Just one such event is expected: the second process gives interface 3 back before it closes,
  // so nothing is left for its close to drop.
  ASSERT_EQ(closed.size(), 1u) << r.log.raw;
  EXPECT_EQ(closed[0].client, claims[0].client);
  EXPECT_EQ(closed[0].fields.at("released"), "3");
  EXPECT_LT(closed[0].t, claims[1].t);
  ASSERT_EQ(e2e::events_of(r.log, "release").size(), 1u) << "only the second process released";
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
  // Shows that the open really was attempted and refused, so the exit code does not stem from a
  // device that was never found.
  EXPECT_FALSE(r.log.refused_opens.empty());
  EXPECT_TRUE(e2e::vendor(r.log).empty());
}

TEST(Connect, FirstOfTwoMatchingDevicesIsUsed) {
  const auto r = run({"--second-device"}, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.log.summary.size(), 2u);
  int used = 0;
  std::string used_dev;
  // The summary also lists the device that was never opened, hence two entries above. Only entries
  // with an open are counted, and exactly one may have any.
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
  // Several refused opens are accepted as long as they all name the same node; a different path
  // would mean that the second device was tried.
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
  // A mismatch stops the run after the version query, before the device information is read.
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
  // Transfer 1 is the version query and transfer 2 the device information read, which is why the
  // fault's number decides which error ends the run. A null out marks text that depends on the
  // last error the library recorded.
  const row rows[] = {
      {"--fail=1", "libusb_control_transfer returned error sending control message: Broken pipe\n",
       "Error: Control query version failed\n"},
      {"--fail=1:gone",
       "libusb_control_transfer returned error sending control message: No such device\n",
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
      // The first newline being the last character means that exactly one line was printed.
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
  // Only the low byte is checked as a type, except that a word of all ones is reported as never
  // written. So 0xFFFFFFFE fails on type fe, 0x00012303 on 03, and 0x7FFFFF01 passes with type 01
  // whatever the bits above it.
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
    // The count is the same for the accepted word, so -tc itself needs no transfer beyond the two
    // that identify the device.
    EXPECT_EQ(e2e::vendor(r.log).size(), 2u) << w.word;
    expect_closed_once(r);
  }
}

TEST(Dispatch, WrongArgumentCount) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"a", "b", "c"}, {"AGCGAIN", "1", "2", "3"}}) {
    const auto r = run({}, args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "Error: Invalid command\n" + usage_text());
    EXPECT_EQ(r.err, "");
    // The arguments are judged only after the device has been identified, so both identifying
    // transfers happen even for a call that is then refused.
    EXPECT_EQ(e2e::vendor(r.log).size(), 2u);
    expect_closed_once(r);
  }
}

TEST(Dispatch, CommandWordsMatchExactly) {
  // Another case, a prefix or an abbreviation is a parameter name.
  for (const char* word :
       {"-H", "TEST", "Parameters", "-P", "printall", "Tuning_cmds", "--hel", "-t ", "param"}) {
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
  for (const char* option :
       {"--type=",        "--firmware=", "--info-word=",    "--control-version=", "--vendor=",
        "--product=",     "--no-device", "--second-device", "--fail-open",        "--fail-config",
        "--fail-claim",   "--fail=",     "--fail-writes",   "--fail-reads",       "--set=",
        "--writes=",      "--log=",      "--bare",          "--fail-get-config",  "--latency=",
        "--coefficients="}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // The wrapped command is true, which would exit with 0, so 125 can only come from the virtual
  // device refusing its own option.
  const auto bad = e2e::run_command({e2e::vdev_path(), "--type=toaster", "--", "true"});
  EXPECT_EQ(bad.exit_code, 125);
  EXPECT_NE(bad.err.find("toaster"), std::string::npos);
  for (const char* option : {"--latency=1001", "--latency=-1", "--fail-get-config=melt",
                             "--writes=melt", "--fail=2:", "--fail=0", "--coefficients=sine"}) {
    const auto refused = e2e::run_command({e2e::vdev_path(), option, "--", "true"});
    EXPECT_EQ(refused.exit_code, 125) << option;
  }
  const auto unknown = e2e::run_command({e2e::vdev_path(), "--set=NOSUCH=1", "--", "true"});
  EXPECT_EQ(unknown.exit_code, 125);
  // 127 is the shell's customary code for a command that cannot be found, kept apart from the 125
  // for bad options.
  const auto missing = e2e::run_command({e2e::vdev_path(), "--", "/nonexistent/command"});
  EXPECT_EQ(missing.exit_code, 127);
  const auto passthrough = e2e::run_command({e2e::vdev_path(), "--", "sh", "-c", "exit 7"});
  EXPECT_EQ(passthrough.exit_code, 7);
}
