// afetunectl --json end to end: every shape read back with a JSON parser,
// keys in their documented order, floats that give back their 32 bits, and
// the same exit codes as the text output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "params/catalogue.h"
#include "support/ctl.h"

namespace {

using ctl_test::run;
using ctl_test::temp_dir;
using json = nlohmann::ordered_json;

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Each line of `out` parsed on its own, as a JSON Lines reader does.
std::vector<json> json_lines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

uint32_t float_bits_of(const json& number) {
  const float f = static_cast<float>(number.get<double>());
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(CtlJson, ListIsAnArrayOfDevices) {
  const auto r = run({"--second-device", "--type=smarttv", "--firmware=2.0.1"}, {"list", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const json list = json::parse(r.out);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const json& d = list[i];
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"device", "bus", "address", "type", "section",
                                                    "firmware"}));
    EXPECT_EQ(d["device"], i == 0 ? "001:002" : "001:003");
    EXPECT_EQ(d["bus"], 1);
    EXPECT_EQ(d["address"], 2 + i);
    EXPECT_EQ(d["type"], "SmartTV");
    EXPECT_EQ(d["section"], "smarttv");
    EXPECT_EQ(d["firmware"], "2.0.1");
  }
  // A device that does not identify itself is listed with nulls, and the
  // exit code says so as the text listing does.
  const auto odd = run({"--control-version=0x0f"}, {"list", "--json"});
  EXPECT_EQ(odd.exit_code, 3);
  const json one = json::parse(odd.out);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["device"], "001:002");
  EXPECT_TRUE(one[0]["type"].is_null());
  EXPECT_TRUE(one[0]["firmware"].is_null());
}

TEST(CtlJson, GetGivesIntegersAndExactFloats) {
  // Values whose shortest text is not their exact value: 1.1 and the
  // largest float below 1000.
  const auto r = run({"--set=AGCGAIN=999.99994", "--set=AECNORM=1.1", "--set=SPKVOL=75"},
                     {"get", "--json", "SPKVOL", "AGCGAIN", "AECNORM", "DOAANGLE"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.back(), '\n');
  const json g = json::parse(r.out);
  EXPECT_EQ(keys_of(g), (std::vector<std::string>{"device", "values"}));
  EXPECT_EQ(g["device"], "001:002");
  EXPECT_EQ(keys_of(g["values"]),
            (std::vector<std::string>{"SPKVOL", "AGCGAIN", "AECNORM", "DOAANGLE"}));
  EXPECT_TRUE(g["values"]["SPKVOL"].is_number_integer());
  EXPECT_EQ(g["values"]["SPKVOL"], 75);
  EXPECT_TRUE(g["values"]["DOAANGLE"].is_number_integer());
  EXPECT_TRUE(g["values"]["AGCGAIN"].is_number_float());
  EXPECT_EQ(float_bits_of(g["values"]["AGCGAIN"]), bits_of(999.99994f));
  EXPECT_EQ(float_bits_of(g["values"]["AECNORM"]), bits_of(1.1f));
  // Refusals keep their exit codes and print no JSON.
  const auto bad = run({}, {"get", "--json", "NOSUCH"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
}

// get --all: every readable value of each device's own type, in catalogue
// order, and none that cannot be read.
TEST(CtlJson, GetAllReadsEveryReadableValue) {
  const auto r = run({"--devices=2:smarthome,smarttv"}, {"-a", "get", "--json", "--all"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 2u);
  for (const json& o : objects) {
    const params::device_type& type =
        params::DEVICE_TYPES[o["device"] == "001:002" ? 1 : 0];  // SmartHome, SmartTV
    std::vector<std::string> expected;
    for (int i = 0; i < type.num_params; ++i) {
      const params::param_entry& e = type.catalogue[i];
      if (params::readable(e) && e.type != params::PARAM_TUNING_CMD) expected.push_back(e.name);
    }
    EXPECT_EQ(keys_of(o["values"]), expected) << type.name;
    EXPECT_EQ(o["values"]["SPKVOL"], 75);
  }
  EXPECT_FALSE(objects[1]["values"].contains("MAX_RT60")) << "write-only";
  const auto named = run({}, {"get", "--all", "SPKVOL"});
  EXPECT_EQ(named.exit_code, 2);
  EXPECT_EQ(named.out, "");
}

TEST(CtlJson, DiffNamesEachDifference) {
  temp_dir dir;
  const std::string file = dir.file("p");
  ctl_test::write_file(file, "[smarthome]\nSPKVOL = 11\nAGCGAIN = 500.5\nAECNORM = 0.3\n");
  const auto r = run({"--set=SPKVOL=75"}, {"diff", "--json", file});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const json d = json::parse(r.out);
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"device", "same", "differences"}));
  EXPECT_EQ(d["device"], "001:002");
  EXPECT_EQ(d["same"], false);
  ASSERT_EQ(d["differences"].size(), 2u);
  EXPECT_EQ(keys_of(d["differences"][0]), (std::vector<std::string>{"name", "device", "profile"}));
  EXPECT_EQ(d["differences"][0]["name"], "SPKVOL");
  EXPECT_EQ(d["differences"][0]["device"], 75);
  EXPECT_EQ(d["differences"][0]["profile"], 11);
  EXPECT_EQ(d["differences"][1]["name"], "AECNORM");
  EXPECT_EQ(float_bits_of(d["differences"][1]["profile"]), bits_of(0.3f));

  ctl_test::write_file(file, "[smarthome]\nSPKVOL = 75\n");
  const auto same = run({"--set=SPKVOL=75"}, {"diff", "--json", file});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(json::parse(same.out),
            json::parse(R"({"device": "001:002", "same": true, "differences": []})"));
}

TEST(CtlJson, RestoreAndSetListWhatWasWritten) {
  temp_dir dir;
  const std::string file = dir.file("p");
  ctl_test::write_file(file, "[smarthome]\nSPKVOL = 11\nAGCGAIN = 3\nAECNORM = 2\n");
  const auto ok = run({}, {"restore", "--json", file});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.err, "") << "the object is the report";
  const json o = json::parse(ok.out);
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"device", "written", "not_written",
                                                  "may_have_been_written"}));
  EXPECT_EQ(o["written"], json({"SPKVOL", "AGCGAIN", "AECNORM"}));
  EXPECT_EQ(o["not_written"], json::array());
  EXPECT_EQ(o["may_have_been_written"], json::array());

  // The fourth transfer is the second write.
  const auto failed = run({"--fail=4:timeout"}, {"restore", "--json", file});
  EXPECT_EQ(failed.exit_code, 4);
  const json f = json::parse(failed.out);
  EXPECT_EQ(f["written"], json({"SPKVOL"}));
  EXPECT_EQ(f["may_have_been_written"], json({"AGCGAIN"}));
  EXPECT_EQ(f["not_written"], json({"AECNORM"}));

  // A write the device refused (a stall) is not written.
  const auto set = run({"--fail=3:stall"}, {"set", "--json", "SPKVOL=1", "AGCGAIN=2"});
  EXPECT_EQ(set.exit_code, 4);
  const json s = json::parse(set.out);
  EXPECT_EQ(s["device"], "001:002");
  EXPECT_EQ(s["written"], json::array());
  EXPECT_EQ(s["may_have_been_written"], json::array());
  EXPECT_EQ(s["not_written"], json({"SPKVOL", "AGCGAIN"}));
}

TEST(CtlJson, MonitorGivesOneObjectPerSample) {
  // Reads 3, 4 and 5 are the first sample; the fifth transfer fails once.
  const auto r =
      run({"--set=AGCGAIN=12.5", "--fail=5"},
          {"monitor", "--json", "-n", "3", "-i", "0.01", "DOAANGLE", "VOICEACTIVITY", "AGCGAIN"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  double last = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const json& l = lines[i];
    EXPECT_EQ(keys_of(l), (std::vector<std::string>{"device", "t", "values"}));
    EXPECT_EQ(l["device"], "001:002");
    EXPECT_GT(l["t"].get<double>(), last);
    last = l["t"].get<double>();
    EXPECT_EQ(keys_of(l["values"]),
              (std::vector<std::string>{"DOAANGLE", "VOICEACTIVITY", "AGCGAIN"}));
    EXPECT_TRUE(l["values"]["DOAANGLE"].is_number_integer());
    if (i == 0) {
      EXPECT_TRUE(l["values"]["AGCGAIN"].is_null()) << "the failed read";
    } else {
      EXPECT_EQ(l["values"]["AGCGAIN"], 12.5);
    }
  }
  EXPECT_EQ(lines[0]["t"], 0.0);
}

// With -a every device gets one object per line, in bus order: its values,
// or what stopped it, so that a reader never has to compare device lists.
// Every line on stderr names its device, the transfer's own included.
TEST(CtlJson, EveryDeviceOfAllGetsAnObject) {
  struct all_case {
    std::vector<std::string> vdev, args;
    int code;
    std::vector<std::string> errors;  ///< per device: "" for its values, else the message
  };
  const std::vector<std::string> mixed{"--devices=3:smarthome,smarttv,smarthome"};
  const all_case cases[] = {
      {mixed, {"-a", "get", "--json", "SPKVOL"}, 0, {"", "", ""}},
      {mixed,
       {"-a", "get", "--json", "MAX_RT60"},
       2,
       {"get: no parameter 'MAX_RT60' on a SmartHome device",
        "get: MAX_RT60 is write-only and cannot be read",
        "get: no parameter 'MAX_RT60' on a SmartHome device"}},
      // Each device's third transfer, its first read, fails.
      {{"--devices=2", "--fail=3"},
       {"-a", "get", "--json", "SPKVOL"},
       4,
       {"reading SPKVOL failed; nothing was printed",
        "reading SPKVOL failed; nothing was printed"}},
      {{"--devices=2", "--control-version=0x0f"},
       {"-a", "get", "--json", "SPKVOL"},
       3,
       {"the device speaks control protocol version 0xF, not 0x10",
        "the device speaks control protocol version 0xF, not 0x10"}},
      {{"--devices=2", "--fail=3"},
       {"-a", "set", "--json", "SPKVOL=1"},
       4,
       {"", ""}},  // set's own object lists what was not written
  };
  for (const all_case& c : cases) {
    const std::string what = c.args[1] + " " + c.args.back() + " " + c.vdev.back();
    const auto r = run(c.vdev, c.args);
    EXPECT_EQ(r.exit_code, c.code) << what << "\n" << r.err;
    const auto objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), c.errors.size()) << what << "\n" << r.out;
    for (size_t i = 0; i < objects.size(); ++i) {
      const json& o = objects[i];
      const std::string device = "001:00" + std::to_string(i + 2);
      EXPECT_EQ(o["device"], device) << what;
      if (c.errors[i].empty()) {
        EXPECT_FALSE(o.contains("error")) << what << " " << o;
        continue;
      }
      EXPECT_EQ(keys_of(o), (std::vector<std::string>{"device", "error"})) << what;
      EXPECT_EQ(keys_of(o["error"]), (std::vector<std::string>{"exit", "message"})) << what;
      EXPECT_EQ(o["error"]["message"], c.errors[i]) << what;
      EXPECT_EQ(o["error"]["exit"], c.code) << what;
      // The message is also the device's last line on stderr.
      EXPECT_NE(r.err.find("afetunectl: " + device + ": " + c.errors[i] + "\n"), std::string::npos)
          << what << "\n"
          << r.err;
    }
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
      EXPECT_TRUE(line.rfind("afetunectl: 001:00", 0) == 0 && line.substr(19, 2) == ": ")
          << what << ": " << line;
    }
    if (c.vdev.back() == "--fail=3") {
      EXPECT_NE(r.err.find("afetunectl: 001:003: libusb_control_transfer returned "),
                std::string::npos)
          << "the transfer's own line names its device\n"
          << r.err;
    }
  }
}

// monitor -a: each sample reads every device in bus order; a device that goes
// away ends with its error object while the others go on.
TEST(CtlJson, MonitorOfAllDevicesInBusOrder) {
  const auto r = run({"--devices=3", "--set=SPKVOL=12"},
                     {"-a", "monitor", "--json", "-n", "2", "-i", "0.01", "SPKVOL"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(keys_of(lines[i]), (std::vector<std::string>{"device", "t", "values"}));
    EXPECT_EQ(lines[i]["device"],
              std::vector<std::string>({"001:002", "001:003", "001:004"})[i % 3]);
    EXPECT_EQ(lines[i]["t"], lines[i / 3 * 3]["t"]) << "one sample, one time";
    EXPECT_EQ(lines[i]["values"], json({{"SPKVOL", 12}}));
  }
  // SIGUSR1 to the emulator pulls the cable of 001:002 after the first
  // sample; the reader stops after the next line of 001:003.
  const std::string script =
      "'" + std::string(ctl_test::ctl_path()) +
      "' -a monitor --json -i 0.01 SPKVOL | (read l; echo \"$l\"; kill -USR1 $PPID;"
      " while read l; do echo \"$l\"; case \"$l\" in *error*) read l; echo \"$l\"; exit;; esac;"
      " done)";
  const auto gone =
      ctl_test::run_command({e2e::vdev_path(), "--devices=2", "--", "/bin/sh", "-c", script});
  const auto seen = json_lines(gone.out);
  ASSERT_GE(seen.size(), 3u) << gone.out << gone.err;
  const json& last = seen.back();
  EXPECT_EQ(last["device"], "001:003");
  EXPECT_TRUE(last.contains("values"));
  const json& end = seen[seen.size() - 2];
  const json expected = {
      {"device", "001:002"},
      {"error", {{"exit", 4}, {"message", "monitor: the device has gone away (no such device)"}}}};
  EXPECT_EQ(end, expected);
  EXPECT_NE(gone.err.find("afetunectl: 001:002: monitor: the device has gone away"),
            std::string::npos)
      << gone.err;
}

// An empty inventory is an empty array, with the exit code of the text
// listing.
TEST(CtlJson, ListOfNothingIsAnEmptyArray) {
  const auto none = run({"--no-device"}, {"list", "--json"});
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_EQ(json::parse(none.out), json::array());
  const auto unmatched = run({"--second-device"}, {"-s", "9", "list", "--json"});
  EXPECT_EQ(unmatched.exit_code, 3);
  EXPECT_EQ(unmatched.out, "[]\n");
}

// A standard output that cannot be written is exit 2 with its reason, said
// once, also when the output was gathered from every device.
TEST(CtlJson, FullStandardOutputIsExitTwo) {
  temp_dir dir;
  const std::string file = dir.file("p");
  ctl_test::write_file(file, "[smarthome]\nSPKVOL = 11\n");
  for (const std::string& verb :
       {std::string("list --json"), std::string("get SPKVOL"), std::string("get --json SPKVOL"),
        "diff --json " + file, "-a diff --json " + file, "-a diff " + file,
        std::string("-a set --json SPKVOL=3"), std::string("monitor --json -n 2 -i 0.01")}) {
    const auto r = ctl_test::run_command(
        {e2e::vdev_path(), "--second-device", "--", "/bin/sh", "-c",
         "'" + std::string(ctl_test::ctl_path()) + "' " + (verb[0] == '-' ? "" : "-s 2 ") + verb +
             " > /dev/full; echo rc=$?"});
    EXPECT_EQ(r.out, "rc=2\n") << verb << "\n" << r.err;
    const std::string said = "afetunectl: standard output: No space left on device\n";
    const size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << verb << "\n" << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said once: " << verb;
  }
}

}  // namespace
