// The virtual device's talker scene end to end: afetunectl monitor sees the
// direction move while the talker speaks and the gain follow, and every
// value the device answered is the model's at the moment of the transfer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_model.h"
#include "support/ctl.h"

namespace {

struct sample {
  double t;
  int doa;
  int vad;
  double gain;
};

std::vector<sample> parse_lines(const std::string& out) {
  std::vector<sample> samples;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    sample s{};
    if (std::sscanf(line.c_str(), "%lf DOAANGLE=%d VOICEACTIVITY=%d AGCGAIN=%lf", &s.t, &s.doa,
                    &s.vad, &s.gain) == 4) {
      samples.push_back(s);
    }
  }
  return samples;
}

// Whether the talker with `seed` gives `check` a match within a few
// milliseconds after `t` seconds on the emulator's clock.
template <typename Check>
bool matches_near(uint32_t seed, double t, Check check) {
  const auto ms = static_cast<int64_t>(t * 1000.0);
  for (int64_t m = ms - 2; m <= ms + 10; ++m) {
    if (m >= 0 && check(vdev::talker_at(seed, static_cast<uint64_t>(m)))) return true;
  }
  return false;
}

TEST(VdevScene, MonitorSeesTheTalker) {
  const uint32_t seed = 5;
  const auto r =
      ctl_test::run({"--scene=talker", "--seed=5"}, {"monitor", "-n", "60", "-i", "0.1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto samples = parse_lines(r.out);
  ASSERT_EQ(samples.size(), 60u) << r.out;

  std::set<int> vad_seen;
  int moves_while_speaking = 0;
  double top_gain = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const sample& s = samples[i];
    vad_seen.insert(s.vad);
    EXPECT_GE(s.doa, 0);
    EXPECT_LE(s.doa, 359);
    EXPECT_GE(s.gain, vdev::TALKER_REST_GAIN) << s.t;
    EXPECT_LT(s.gain, 32.0) << s.t;
    if (i == 0) continue;
    const sample& p = samples[i - 1];
    if (p.vad == 0 && s.vad == 0) {
      EXPECT_EQ(s.doa, p.doa) << "a pause holds the bearing, " << s.t;
    }
    if (p.vad == 1 && s.vad == 1) {
      moves_while_speaking += s.doa != p.doa;
      EXPECT_GE(s.gain, p.gain) << "the gain rises while the talker speaks, " << s.t;
    }
    if (s.vad == 1) top_gain = std::max(top_gain, s.gain);
  }
  EXPECT_GT(top_gain, 7.0) << r.out;
  EXPECT_EQ(vad_seen, (std::set<int>{0, 1})) << r.out;
  EXPECT_GE(moves_while_speaking, 5) << r.out;

  // What the device answered is the scene at that moment: the log's clock
  // and the scene's start together.
  int checked = 0;
  for (const auto& t : e2e::vendor(r.log)) {
    if (!t.in || t.data.size() != 8 || t.wIndex != 21 || t.wValue != 0xC0) continue;
    const auto value = static_cast<int>(e2e::words(t.data)[0]);
    EXPECT_TRUE(matches_near(seed, t.t,
                             [&](const vdev::talker_sample& x) { return x.doa_degrees == value; }))
        << "DOAANGLE " << value << " at " << t.t;
    ++checked;
  }
  EXPECT_EQ(checked, 60);
}

TEST(VdevScene, WithoutASceneTheValuesStay) {
  const auto r = ctl_test::run({"--set=DOAANGLE=90"}, {"monitor", "-n", "5", "-i", "0.1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto samples = parse_lines(r.out);
  ASSERT_EQ(samples.size(), 5u) << r.out;
  for (const auto& s : samples) {
    EXPECT_EQ(s.doa, 90);
    EXPECT_EQ(s.vad, samples[0].vad);
    EXPECT_EQ(s.gain, samples[0].gain);
  }
}

TEST(VdevScene, BadSceneOrSeedIsRefused) {
  for (const char* option : {"--scene=crowd", "--seed=-1", "--seed=x"}) {
    const auto r = ctl_test::run({option}, {"list"});
    EXPECT_EQ(r.exit_code, 125) << option;
    EXPECT_NE(r.err.find("afetune-vdev: "), std::string::npos) << r.err;
  }
}

}  // namespace
