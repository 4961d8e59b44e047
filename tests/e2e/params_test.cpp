// Reading and writing parameters end to end: wire bytes, result lines,
// refusals and transfer failures.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "support/e2e.h"
#include "support/expect.h"
#include "support/read_commands.h"

using e2e::run;
using params::param_entry;

namespace {

// Runs the tool against the virtual device and checks exit code, printed text and the transfers in
// the device's log. all_entries lists each catalogue entry of each device type, and EveryParameter
// reads and writes them one by one; the GetSet tests add fixed cases for number formats, parsing,
// bounds, refusals and failures. Identification takes the first two vendor transfers, so a
// parameter's own transfer is the third, at index 2, and a refused command leaves just two.
struct entry_case {
  // Points into expect::device_types and is not owned.
  const expect::device_type* device;
  // Index into the type's catalogue and, in the same order, into its table of expected read
  // commands.
  int slot;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// entry_case; without it a failing case would be shown as raw bytes.
void PrintTo(const entry_case& c, std::ostream* os) {
  *os << c.device->type->catalogue[c.slot].name;
}

std::vector<entry_case> all_entries() {
  std::vector<entry_case> v;
  for (const auto& d : expect::device_types) {
    // The address of d is kept, so the loop has to bind by reference; a copy would leave the
    // pointer dangling.
    for (int i = 0; i < d.type->num_params; ++i) v.push_back({&d, i});
  }
  return v;
}

std::string bound_text(const param_entry& e, params::param_value v) {
  // A text that parses back to exactly the bound.
  char buf[64];
  if (e.type == params::PARAM_FLOAT) {
    // Nine significant digits are enough to tell any two floats apart: 0.1f becomes "0.100000001",
    // which parses back to the same bits.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(params::as_float(v)));
  } else {
    std::snprintf(buf, sizeof buf, "%d", params::as_int(v));
  }
  return buf;
}

// Only the version query and the device information read reached the device.
void expect_nothing_sent(const e2e::run_result& r) {
  EXPECT_EQ(e2e::vendor(r.log).size(), 2u) << r.log.raw;
}

class EveryParameter : public testing::TestWithParam<entry_case> {};

}  // namespace

// Reads with the device at the maximum and writes the minimum, so one pass covers both ends of the
// range. The entry's rw field decides whether each half expects a transfer or a refusal.
TEST_P(EveryParameter, ReadsAndWritesWithItsWireFormat) {
  const param_entry& e = GetParam().device->type->catalogue[GetParam().slot];
  const char* type = GetParam().device->option;
  const expect::read_command& want =
      expect::read_commands_of(GetParam().device->type->code)[GetParam().slot];
  // Both tables are indexed by slot; this stops the test if their order differs, before a wValue
  // is compared with another parameter's.
  ASSERT_STREQ(want.name, e.name);

  // Read, with the device holding the maximum.
  const auto rd =
      run({type, "--set=" + std::string(e.name) + "=" + bound_text(e, e.max)}, {e.name});
  // The refusal comes from the catalogue entry alone: the device holds a value, yet it is not
  // asked for it.
  if (e.rw == params::RW_WRITE_ONLY) {
    EXPECT_EQ(rd.exit_code, 3);
    EXPECT_EQ(rd.out, "Cannot read from write-only parameter\n");
    expect_nothing_sent(rd);
  } else {
    EXPECT_EQ(rd.exit_code, 0);
    EXPECT_EQ(rd.out, std::string(e.name) + ":" + expect::value_text(e, e.max) + "\n");
    EXPECT_EQ(rd.err, "");
    const auto v = e2e::vendor(rd.log);
    // Fatal on purpose, because the checks below index v[2].
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(v[2].in);
    // In USB terms a vendor request to the device with data coming in: direction bit 0x80 plus
    // vendor type 0x40. A write lacks the direction bit and has 0x40.
    EXPECT_EQ(v[2].bmRequestType, 0xC0);
    EXPECT_EQ(v[2].wValue, want.wvalue);
    EXPECT_EQ(v[2].wIndex, e.resource_id);
    // The reply is two 32-bit words; for a float they are mantissa and exponent.
    EXPECT_EQ(v[2].wLength, 8);
    EXPECT_EQ(v[2].timeout, 100);
  }

  // Write of the minimum.
  const auto wr = run({type}, {e.name, bound_text(e, e.min)});
  if (e.rw == params::RW_READ_ONLY) {
    EXPECT_EQ(wr.exit_code, 3);
    EXPECT_EQ(wr.out, "Cannot write to read-only parameter\n");
    expect_nothing_sent(wr);
  } else {
    EXPECT_EQ(wr.exit_code, 0);
    EXPECT_EQ(wr.out, std::string(e.name) + ":" + expect::value_text(e, e.min) + "\n");
    const auto v = e2e::vendor(wr.log);
    // A write is a single transfer, so the value printed after it has not been read back from the
    // device.
    ASSERT_EQ(v.size(), 3u);
    EXPECT_FALSE(v[2].in);
    EXPECT_EQ(v[2].bmRequestType, 0x40);
    // A write leaves wValue at zero, because the command id travels as the first word of the data.
    EXPECT_EQ(v[2].wValue, 0);
    EXPECT_EQ(v[2].wIndex, e.resource_id);
    EXPECT_EQ(v[2].wLength, 12);
    EXPECT_EQ(v[2].timeout, 100);
    // Three 32-bit words, 12 bytes: command id, value, type. A float goes out as its raw bit
    // pattern, unlike in a read, where it comes as mantissa and exponent.
    EXPECT_EQ(e2e::words(v[2].data),
              (std::vector<uint32_t>{static_cast<uint32_t>(e.command_id), e.min.bits,
                                     static_cast<uint32_t>(e.type)}));
  }
}

// Names must be unique within the suite, and parameters such as DOAANGLE exist on both types, so
// the type goes in front, as in smarttv_DOAANGLE.
INSTANTIATE_TEST_SUITE_P(Catalogues, EveryParameter, testing::ValuesIn(all_entries()),
                         [](const testing::TestParamInfo<entry_case>& info) {
                           // The option without its "--type=".
                           return std::string(info.param.device->option + 7) + "_" +
                                  info.param.device->type->catalogue[info.param.slot].name;
                         });

TEST(GetSet, FloatReadTravelsAsMantissaAndExponent) {
  const auto r = run({"--set=AECNORM=0.75"}, {"AECNORM"});
  EXPECT_EQ(r.out, "AECNORM:0.75\n");
  const auto v = e2e::vendor(r.log);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2].wValue, 0x93);
  EXPECT_EQ(v[2].wIndex, 18);
  // 0.75 = 3 * 2^-2: mantissa 3, then exponent -2 as a two's complement word, 0xFFFFFFFE.
  EXPECT_EQ(e2e::words(v[2].data), (std::vector<uint32_t>{3, 0xFFFFFFFE}));

  // A negative value checks that the mantissa's sign survives, and 1e-9 below does the same for a
  // strongly negative exponent.
  const auto neg = run({"--type=smarttv", "--set=BEAMANGLE=-0.6"}, {"BEAMANGLE"});
  EXPECT_EQ(neg.out, "BEAMANGLE:-0.6\n");
  const auto tiny = run({"--set=AECSILENCELEVEL=1e-9"}, {"AECSILENCELEVEL"});
  EXPECT_EQ(tiny.out, "AECSILENCELEVEL:1e-09\n");
}

TEST(GetSet, IntegerReadAndWriteOfAecFreeze) {
  const auto r = run({"--set=AECFREEZEONOFF=1"}, {"AECFREEZEONOFF"});
  EXPECT_EQ(r.out, "AECFREEZEONOFF:1\n");
  // 0xC7 is 0x80 + 0x40 + 7: the 0x40 bit is set for an integer read and 7 is the command id,
  // which is also the first word of the write below.
  EXPECT_EQ(e2e::vendor(r.log)[2].wValue, 0xC7);
  EXPECT_EQ(e2e::vendor(r.log)[2].wIndex, 18);

  const auto w = run({}, {"AECFREEZEONOFF", "1"});
  EXPECT_EQ(w.exit_code, 0);
  EXPECT_EQ(w.out, "AECFREEZEONOFF:1\n");
  EXPECT_EQ(e2e::words(e2e::vendor(w.log)[2].data), (std::vector<uint32_t>{7, 1, 1}));
}

TEST(GetSet, LetterCaseOfNames) {
  for (const char* name : {"agcgain", "AgCgAiN", "AGCGAIN"}) {
    const auto r = run({"--set=AGCGAIN=2.5"}, {name});
    EXPECT_EQ(r.exit_code, 0);
    // Result lines carry the catalogue's spelling, whatever case was typed.
    EXPECT_EQ(r.out, "AGCGAIN:2.5\n");
  }
  const auto w = run({}, {"spkVol", "75"});
  EXPECT_EQ(w.out, "SPKVOL:75\n");
  // A known name with one letter more is no match, and the error repeats it as typed.
  const auto miss = run({}, {"agcGainX"});
  EXPECT_EQ(miss.exit_code, 255);
  EXPECT_EQ(miss.out, "");
  EXPECT_EQ(miss.err, "Error: parameter agcGainX not found\n");
  expect_nothing_sent(miss);
}

TEST(GetSet, ValueTextsAreParsedLikeScanf) {
  struct row {
    const char* name;
    const char* text;
    const char* out;
    uint32_t sent;
  };
  // Leading blanks are skipped and parsing stops at the first character that does not fit, so
  // "1.9" gives the integer 1 and "0x10" gives 0. Text without a number counts as 0, which NB7
  // accepts because 0 is in its range.
  const row rows[] = {
      {"NB7", "12abc", "NB7:12\n", 12},
      {"NB7", "  7", "NB7:7\n", 7},
      {"NB7", "1.9", "NB7:1\n", 1},
      {"NB7", "abc", "NB7:0\n", 0},
      {"NB7", "", "NB7:0\n", 0},
      {"NB7", "0x10", "NB7:0\n", 0},
      {"MIN_NS", "1e-3", "MIN_NS:0.001\n", 0x3A83126F},
      {"MIN_NS", "0.000001", "MIN_NS:1e-06\n", 0x358637BD},
      {"MIN_NS", "  0.5kg", "MIN_NS:0.5\n", 0x3F000000},
  };
  for (const row& w : rows) {
    const auto r = run({}, {w.name, w.text});
    EXPECT_EQ(r.exit_code, 0) << w.text;
    EXPECT_EQ(r.out, w.out) << w.text;
    const auto v = e2e::vendor(r.log);
    ASSERT_EQ(v.size(), 3u) << w.text;
    // Word 1 is the value, between command id and type; for MIN_NS it is the float's bits, such as
    // 0x3F000000 for 0.5.
    EXPECT_EQ(e2e::words(v[2].data)[1], w.sent) << w.text;
  }
}

TEST(GetSet, BoundsAreInclusive) {
  struct row {
    const char* type;
    const char* name;
    const char* text;
    const char* out;
  };
  // Decimal bounds need care: 0.1f is slightly above 0.1, so comparing AGCTIME's text as a double
  // with the float minimum would refuse 0.1. AECSILENCELEVEL takes 0.95 here, while the smarttv
  // maximum of 0.93 refuses it in RefusalsSendNothing.
  const row rows[] = {
      {"--type=smarthome", "SPKVOL", "0", "SPKVOL:0\n"},
      {"--type=smarthome", "SPKVOL", "150", "SPKVOL:150\n"},
      {"--type=smarthome", "NLAEC_MODE", "2", "NLAEC_MODE:2\n"},
      {"--type=smarttv", "BEAMANGLE", "-1.0", "BEAMANGLE:-1\n"},
      {"--type=smarttv", "BEAMANGLE", "1.0", "BEAMANGLE:1\n"},
      {"--type=smarthome", "AGCTIME", "0.1", "AGCTIME:0.1\n"},
      {"--type=smarthome", "AECSILENCELEVEL", "0.95", "AECSILENCELEVEL:0.95\n"},
  };
  for (const row& w : rows) {
    const auto r = run({w.type}, {w.name, w.text});
    EXPECT_EQ(r.exit_code, 0) << w.name << " " << w.text;
    EXPECT_EQ(r.out, w.out);
    EXPECT_EQ(e2e::vendor(r.log).size(), 3u);
  }
}

TEST(GetSet, RefusalsSendNothing) {
  struct row {
    const char* type;
    std::vector<std::string> args;
    int exit_code;
    const char* out;
    const char* err;
  };
  // Exit code 3 is for the wrong access, 4 for above the maximum, 5 for below the minimum and 255
  // for an unknown name; only the last reports on stderr. The values for RT60 and DOAANGLE lie
  // within range, so access alone refuses them. "abc" parses as 0 and fails AGCGAIN's minimum of
  // 1. Option and command words are case-sensitive, so --HELP and printall are looked up as
  // parameters.
  const row rows[] = {
      {"--type=smarthome", {"RT60", "0.5"}, 3, "Cannot write to read-only parameter\n", ""},
      {"--type=smarthome", {"DOAANGLE", "10"}, 3, "Cannot write to read-only parameter\n", ""},
      {"--type=smarttv", {"MAX_RT60"}, 3, "Cannot read from write-only parameter\n", ""},
      {"--type=smarttv", {"aecerlmax"}, 3, "Cannot read from write-only parameter\n", ""},
      {"--type=smarthome",
       {"SPKVOL", "151"},
       4,
       "Value given is greater than the max specified: 151 > 150.\n",
       ""},
      {"--type=smarthome",
       {"SPKVOL", "-1"},
       5,
       "Value given is less than the min specified: -1 < 0.\n",
       ""},
      {"--type=smarthome",
       {"AGCGAIN", "1000.5"},
       4,
       "Value given is greater than the max specified: 1000.500000 > 1000.000000.\n",
       ""},
      {"--type=smarthome",
       {"AGCTIME", "0.05"},
       5,
       "Value given is less than the min specified: 0.050000 < 0.100000.\n",
       ""},
      {"--type=smarthome",
       {"AGCGAIN", "abc"},
       5,
       "Value given is less than the min specified: 0.000000 < 1.000000.\n",
       ""},
      {"--type=smarttv",
       {"AECSILENCELEVEL", "0.95"},
       4,
       "Value given is greater than the max specified: 0.950000 > 0.930000.\n",
       ""},
      {"--type=smarttv",
       {"BEAMANGLE", "90"},
       4,
       "Value given is greater than the max specified: 90.000000 > 1.000000.\n",
       ""},
      {"--type=smarthome", {"--HELP"}, 255, "", "Error: parameter --HELP not found\n"},
      {"--type=smarthome", {"SR_GAMMA_VAD"}, 255, "", "Error: parameter SR_GAMMA_VAD not found\n"},
      {"--type=smarttv", {"GAMMAVAD_SR", "1"}, 255, "", "Error: parameter GAMMAVAD_SR not found\n"},
      {"--type=smarthome", {"PRINTALL", "1"}, 255, "", "Error: parameter PRINTALL not found\n"},
      {"--type=smarthome", {"printall"}, 255, "", "Error: parameter printall not found\n"},
  };
  for (const row& w : rows) {
    const auto r = run({w.type}, w.args);
    EXPECT_EQ(r.exit_code, w.exit_code) << w.args[0];
    EXPECT_EQ(r.out, w.out) << w.args[0];
    EXPECT_EQ(r.err, w.err) << w.args[0];
    expect_nothing_sent(r);
  }
}

TEST(GetSet, NamesTooLongForTheNameCopyAreNotFound) {
  // 31 characters still fit the 32-byte copy; 32 do not. Both are unknown.
  const std::string name31(31, 'A');
  // 7 + 25 = 32 characters, starting with a real name, so a match on the beginning alone would
  // show up here.
  const std::string name32 = "AGCGAIN" + std::string(25, '_');
  for (const std::string& name : {name31, name32}) {
    const auto r = run({}, {name});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    // The message holds the full name, not one cut to the size of the copy.
    EXPECT_EQ(r.err, "Error: parameter " + name + " not found\n");
    expect_nothing_sent(r);
  }
}

TEST(GetSet, FailedTransferGivesNA) {
  struct row {
    std::string fault;
    std::vector<std::string> args;
    std::string out;
  };
  // The fault hits transfer 3, the first after identification. The transport's message and the NA
  // line both go to stdout, in that order.
  const row rows[] = {
      {"--fail=3", {"AGCGAIN"}, expect::transport_line("Broken pipe") + "AGCGAIN:NA\n"},
      {"--fail=3:timeout",
       {"doaangle"},
       expect::transport_line("Connection timed out") + "DOAANGLE:NA\n"},
      {"--fail=3:gone", {"SPKVOL", "75"}, expect::transport_line("No such device") + "SPKVOL:NA\n"},
  };
  for (const row& w : rows) {
    const auto r = run({w.fault}, w.args);
    // A value below the minimum also exits with 5; the NA line tells the two apart.
    EXPECT_EQ(r.exit_code, 5) << w.fault;
    EXPECT_EQ(r.out, w.out) << w.fault;
    EXPECT_EQ(r.err, "");
    // Three transfers in all: a failed one is not retried.
    EXPECT_EQ(e2e::vendor(r.log).size(), 3u);
    // The device is closed once even when the fault says it has gone.
    EXPECT_EQ(e2e::used_device(r.log).at("closes"), 1);
  }
  const auto s = run({"--fail=3:short"}, {"AGCGAIN"});
  EXPECT_EQ(s.exit_code, 5);
  // For a short transfer only the start of the message and the NA line are checked, not the rest
  // of the message.
  EXPECT_EQ(s.out.rfind("libusb_control_transfer returned ", 0), 0u);
  EXPECT_NE(s.out.find("\nAGCGAIN:NA\n"), std::string::npos);
}

TEST(GetSet, WrittenValueIsReadBack) {
  // The device keeps its values for the whole run of afetune-vdev, so a tuning
  // script can write a value with one invocation and read it with the next.
  const auto r =
      e2e::run_command({"/bin/sh", "-c",
                        std::string(e2e::vdev_path()) + " -- /bin/sh -c '" + e2e::afetune_path() +
                            " AGCTIME 0.25 && " + e2e::afetune_path() + " AGCTIME'"});
  // The inner commands are joined by &&, so 0 means that both the write and the read succeeded.
  EXPECT_EQ(r.exit_code, 0);
  // The first line is printed by the write, the second by a separate process reading the device.
  EXPECT_EQ(r.out, "AGCTIME:0.25\nAGCTIME:0.25\n");
}
