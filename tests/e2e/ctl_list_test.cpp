// afetunectl's frame end to end: the global command line, list, and the
// choice among attached devices.

#include <gtest/gtest.h>

#include "support/ctl.h"

namespace {

using ctl_test::run;

// Listing, device selection, connection and command-line parsing are checked here through exit
// codes, output text and the emulator's log. Exit code 3 means that no usable device was found or
// connected, and 2 that the command line was wrong, which has to be noticed before a transfer is
// made. Vendor transfers and standard requests are filtered from the log separately, so a count of
// two vendor transfers covers identification without the configuration query. line_of builds the
// expected line for bus 001 and firmware 1.2.3; a run with other firmware spells its line out.
std::string line_of(const char* bus_dev, const char* type) {
  return std::string("Bus 001 Device ") + bus_dev + ": " + type + ", firmware 1.2.3\n";
}

TEST(CtlList, ShowsEachDeviceWithTypeAndFirmware) {
  const auto one = run({"--type=smarttv", "--firmware=4.5.6"}, {"list"});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out, "Bus 001 Device 002: SmartTV, firmware 4.5.6\n");
  EXPECT_EQ(one.err, "");
  // Identification only: the version query and the device information.
  EXPECT_EQ(e2e::vendor(one.log).size(), 2u);
  EXPECT_EQ(e2e::used_device(one.log)["closes"], 1);
  EXPECT_EQ(e2e::used_device(one.log)["claims"], 0) << "listing leaves the interface free";

  const auto two = run({"--second-device"}, {"list"});
  EXPECT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.out, line_of("002", "SmartHome") + line_of("003", "SmartHome"));
  // With two devices attached the summary is looked up by address, to show that each one was
  // opened and closed once.
  for (const auto& dev : {"001:002", "001:003"}) {
    EXPECT_EQ(two.log.summary.at(dev).at("opens"), 1) << dev;
    EXPECT_EQ(two.log.summary.at(dev).at("closes"), 1) << dev;
  }
}

TEST(CtlList, SelectorFiltersTheList) {
  struct selection {
    const char* selector;
    std::string out;
    int exit_code;
  };
  // Either half of the selector may be left out and then matches anything: "3" is device 3 on any
  // bus, "1:" the whole of bus 1, and ":" every device. Leading zeros are optional.
  const selection cases[] = {
      {"001:003", line_of("003", "SmartHome"), 0},
      {"3", line_of("003", "SmartHome"), 0},
      {"1:", line_of("002", "SmartHome") + line_of("003", "SmartHome"), 0},
      {":", line_of("002", "SmartHome") + line_of("003", "SmartHome"), 0},
      {"2:", "", 3},
      {"9", "", 3},
  };
  for (const auto& c : cases) {
    const auto r = run({"--second-device"}, {"-s", c.selector, "list"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.selector << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.selector;
    if (c.exit_code != 0) {
      EXPECT_NE(r.err.find("afetunectl: no device matches -s "), std::string::npos) << r.err;
      // The attached devices are offered as choices, which takes no vendor transfer, as the next
      // check shows.
      EXPECT_NE(r.err.find("  001:002\n  001:003\n"), std::string::npos) << r.err;
      EXPECT_TRUE(e2e::vendor(r.log).empty());
    }
  }
}

TEST(CtlList, NoDeviceAndUnidentifiedDevice) {
  const auto none = run({"--no-device"}, {"list"});
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("afetunectl: no device found"), std::string::npos) << none.err;

  // A device that fails identification keeps its line on stdout, while the reason goes to stderr
  // and the exit code becomes 3.
  const auto old = run({"--control-version=0x0f"}, {"list"});
  EXPECT_EQ(old.exit_code, 3);
  EXPECT_EQ(old.out, "Bus 001 Device 002: not identified\n");
  EXPECT_NE(old.err.find("001:002: the device speaks control protocol version 0xF, not 0x10"),
            std::string::npos)
      << old.err;

  // Here the version query is answered normally and the refusal comes from the information word,
  // whose last two hex digits are the type named in the message.
  const auto odd = run({"--info-word=0x00012303"}, {"list"});
  EXPECT_EQ(odd.exit_code, 3);
  EXPECT_NE(odd.err.find("001:002: unknown device type 03"), std::string::npos) << odd.err;

  // The version query succeeds and the second transfer, the device information, fails. The handle
  // is open by then, so the close is checked too.
  const auto mute = run({"--fail=2"}, {"list"});
  EXPECT_EQ(mute.exit_code, 3);
  // The transport's own line goes to stderr, so stdout keeps only data.
  EXPECT_EQ(mute.out, "Bus 001 Device 002: not identified\n");
  EXPECT_NE(mute.err.find("libusb_control_transfer returned"), std::string::npos) << mute.err;
  EXPECT_EQ(e2e::used_device(mute.log)["closes"], 1);
}

// afetunectl asks for the active configuration and leaves an active 1 alone,
// so that a run never makes the kernel log a refused selection while the
// sound driver holds the audio interfaces. afetune still selects it.
TEST(CtlConnect, ConfigurationIsSelectedOnlyWhenAnotherIsActive) {
  ctl_test::temp_dir dir;
  // The profile asks for 11 while the emulator starts SPKVOL at 75, so the diff runs below find a
  // difference.
  ctl_test::write_file(dir.file("p"), "[smarthome]\nSPKVOL = 11\n");
  const std::vector<std::vector<std::string>> session{{"list"},
                                                      {"get", "SPKVOL"},
                                                      {"set", "SPKVOL=3"},
                                                      {"store", dir.file("s")},
                                                      {"restore", dir.file("p")},
                                                      {"diff", dir.file("p")},
                                                      {"-a", "diff", dir.file("p")},
                                                      {"monitor", "-n", "1", "SPKVOL"}};
  for (const auto& args : session) {
    const auto r = run({}, args);
    // Exit code 1 is allowed because diff returns it when values differ; anything higher is a real
    // failure.
    EXPECT_LE(r.exit_code, 1) << args[0] << "\n" << r.err;
    EXPECT_TRUE(e2e::events_of(r.log, "set-config").empty()) << args[0];
    EXPECT_EQ(e2e::used_device(r.log)["set_configs"], 0) << args[0];
    const auto std_requests = e2e::standard(r.log);
    // Without this stop, an empty list would make the index below invalid.
    ASSERT_FALSE(std_requests.empty()) << args[0];
    EXPECT_EQ(std_requests[0].bRequest, 0x08) << "GET_CONFIGURATION first: " << args[0];
  }
  // e2e::run starts afetune rather than afetunectl, which makes it the contrast to the session
  // above.
  const auto afetune = e2e::run({}, {"SPKVOL"});
  EXPECT_EQ(e2e::used_device(afetune.log)["set_configs"], 1) << "afetune's requests stay";

  // Nothing active (no driver bound): configuration 1 is selected.
  const auto bare = run({"--bare"}, {"get", "SPKVOL"});
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  const auto set = e2e::events_of(bare.log, "set-config");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].value, 1);
  // The log keeps results as text, and "0" is the success code.
  EXPECT_EQ(set[0].result, "0");
  // A device that does not answer the question is selected as before, and
  // a refused selection still fails the connection.
  const auto mute = run({"--fail-get-config"}, {"get", "SPKVOL"});
  EXPECT_EQ(mute.exit_code, 3);
  // One event shows that the selection was tried despite the unanswered query, and was not
  // repeated after it was refused.
  EXPECT_EQ(e2e::events_of(mute.log, "set-config").size(), 1u);
  EXPECT_NE(mute.err.find("afetunectl: Error setting config 1\n"), std::string::npos) << mute.err;
}

TEST(CtlCommandLine, UsageErrorsExitWithTwoAndTouchNoDevice) {
  struct usage_case {
    std::vector<std::string> args;
    const char* message;
  };
  // The cases cover the global options, then the verbs' own arguments. An empty selector is
  // refused although ":" is accepted, and list and store reject -a instead of ignoring it.
  const usage_case cases[] = {
      {{}, "afetunectl: no verb given\n"},
      {{"frobnicate"}, "afetunectl: unknown verb 'frobnicate'\n"},
      {{"-x", "list"}, "afetunectl: unknown option '-x'\n"},
      {{"--bogus", "list"}, "afetunectl: unknown option '--bogus'\n"},
      {{"-s"}, "afetunectl: option -s needs an argument\n"},
      {{"-s", "1:2:3", "list"}, "afetunectl: -s '1:2:3': expected [[BUS]:][DEVNUM]"},
      {{"-s", "", "list"}, "afetunectl: -s '': expected"},
      {{"-a", "list"}, "afetunectl: list does not take -a\n"},
      {{"list", "extra"}, "afetunectl: list takes no arguments\n"},
      {{"-a", "store"}, "afetunectl: store does not take -a\n"},
      {{"store", "a", "b"}, "afetunectl: store takes one FILE at most\n"},
      {{"restore", "-q"}, "afetunectl: restore: unknown option '-q'\n"},
      {{"diff", ""}, "afetunectl: diff: empty FILE name\n"},
  };
  for (const auto& c : cases) {
    const auto r = run({}, c.args);
    EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    // Only the start is compared, because the hint checked on the next line follows the message.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Try 'afetunectl --help'.\n"), std::string::npos) << r.err;
    // The unfiltered transfer list is checked, so even identification would fail the case.
    EXPECT_TRUE(r.log.transfers.empty()) << testing::PrintToString(c.args);
  }
}

TEST(CtlCommandLine, HelpAndVersionNeedNoDevice) {
  // With nothing attached, list exits with 3, so a 0 here shows that help is answered before
  // devices are looked for.
  const auto help = run({"--no-device"}, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: afetunectl [-s [[BUS]:][DEVNUM]] [-a] VERB [ARGS]\n", 0), 0u);
  // The newline and two spaces tie each verb to the start of its own help line, so a mention
  // elsewhere in the text does not count.
  for (const char* verb : {"\n  list [--json] ", "\n  store [FILE] ",
                           "\n  restore [--json] [FILE]\n", "\n  diff [--json] [FILE] ",
                           "\n  get [--json] NAME...", "\n  set [--json] NAME=VALUE..."}) {
    EXPECT_NE(help.out.find(verb), std::string::npos) << verb;
  }
  EXPECT_NE(help.out.find("/etc/afetune/profile"), std::string::npos);
  const auto version = run({"--no-device"}, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("afetunectl ", 0), 0u);
  // --help after the verb must be recognised before the rule that list takes no arguments is
  // applied.
  const auto verb_help = run({"--no-device"}, {"list", "--help"});
  EXPECT_EQ(verb_help.exit_code, 0);
  // The synopsis leaves out -a, in line with list refusing that option.
  EXPECT_EQ(verb_help.out.rfind("Usage: afetunectl [-s [[BUS]:][DEVNUM]] list", 0), 0u);
}

}  // namespace
