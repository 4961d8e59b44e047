// afetunectl --json end to end: every shape read back with a JSON parser,
// keys in their documented order, floats that give back their 32 bits, and
// the same exit codes as the text output.

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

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
    EXPECT_EQ(keys_of(l), (std::vector<std::string>{"t", "values"}));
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
