// The virtual device's model on its own: its side of the protocol, its faults
// and its float encoding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device_model.h"

using namespace vdev;

namespace {

// These tests drive a simulated USB device by direct calls, with no host stack between. Most start
// from a fresh model, set up by model_init or through ready(), send setup packets to model_control
// and compare the returned length or negative errno with the bytes left in the buffer. The
// KernelRules group checks who may claim interfaces or change the configuration, and the
// TalkerScene group checks a simulated talker computed from a seed and a time in milliseconds.
// State lives in the device_model each test creates, so tests don't depend on one another, but
// calls within a test often depend on earlier ones.
constexpr int CLIENT = 1;

// The device as afetune leaves it once connected: the kernel driver on the
// audio interfaces, the control interface claimed.
device_model ready(const model_config& c = {}) {
  device_model d;
  model_init(d, c);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
  // function that returns a device_model. A failed claim is reported and the test goes on.
  EXPECT_EQ(model_claim_interface(d, CLIENT, 3).result, 0);
  return d;
}

// Reads four bytes as a little-endian word, independent of the host's byte order. Each byte is
// widened before the shift, since a uint8_t would promote to int and a high byte shifted by 24
// could reach the sign bit.
uint32_t word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The inverse of word(): lowest byte first, so 0x00012302 goes out as 02 23 01 00. Negative values
// travel as their two's complement bits.
void put(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sends a parameter write: 0x40 is a host-to-device vendor request, the resource goes in wIndex,
// and the command travels in the payload rather than in wValue. The payload is three words, hence
// wLength 12, and a successful write returns that 12.
int write_param(device_model& d, uint8_t resource, uint32_t cmd, uint32_t bits, uint32_t type) {
  uint8_t payload[12];
  put(payload, cmd);
  put(payload + 4, bits);
  put(payload + 8, type);
  return model_control(d, {0x40, 0, 0, resource, 12}, payload).result;
}

}  // namespace

TEST(DeviceModel, EncodeFloatIsExactAndOdd) {
  // The values cover fractions, negatives, the smallest subnormal (0x1p-149) and one close to the
  // float maximum. For example 500.5 must come out as 1001 * 2^-1 and -5 as -5 * 2^0.
  for (const float v : {0.75f, -5.0f, 500.5f, 1e-9f, 0.9f, 0x1p-149f, 3.4e38f, -0.1f, 1.0f}) {
    int32_t m = 0;
    int32_t e = 0;
    encode_float(v, m, e);
    // The comparison is done in double, which holds each of these products exactly, so equality is
    // a fair test and no tolerance is needed.
    EXPECT_EQ(std::ldexp(static_cast<double>(m), e), static_cast<double>(v)) << v;
    EXPECT_NE(m % 2, 0) << v;
    // A float has 24 significant bits, so an odd mantissa that represents it exactly stays below
    // 2^24 in magnitude.
    EXPECT_LT(std::abs(m), 1 << 24) << v;
  }
  // Both start at 1 so that the zero mantissa checked next has to be written by encode_float and
  // can't be left over from the initial value.
  int32_t m = 1;
  int32_t e = 1;
  encode_float(0.0f, m, e);
  EXPECT_EQ(m, 0);
  encode_float(INFINITY, m, e);
  // Infinity and NaN share exponent 128, one past the largest float exponent, and the mantissa
  // tells them apart: 1 for infinity, 0 for NaN.
  EXPECT_EQ(m, 1);
  EXPECT_EQ(e, 128);
  encode_float(NAN, m, e);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(e, 128);
}

TEST(DeviceModel, IdentificationAndParameterReads) {
  device_model d = ready();
  uint8_t buf[8] = {};
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, 1);
  EXPECT_EQ(buf[0], 0x10);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0xBE, 18, 4}, buf).result, 4);
  // The low byte is 0x02 and the version sits above it, 0x01 then 0x23. The gadget's bcdDevice is
  // taken from these same two bytes, which would give 1.23 here.
  EXPECT_EQ(word(buf), 0x00012302u);
  ASSERT_TRUE(model_set_value(d, "AECNORM", "0.75"));
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x93, 18, 8}, buf).result, 8);
  // A float is read as two words, mantissa then exponent: 0.75 is 3 * 2^-2, so the words are 3 and
  // -2. The integer read further down carries its value in the first word as it is.
  EXPECT_EQ(word(buf), 3u);
  EXPECT_EQ(word(buf + 4), static_cast<uint32_t>(-2));
  ASSERT_TRUE(model_set_value(d, "DOAANGLE", "90"));
  EXPECT_EQ(model_control(d, {0xC0, 0, 0xC0, 21, 8}, buf).result, 8);
  EXPECT_EQ(word(buf), 90u);
  // Unknown commands and wrong lengths stall.
  EXPECT_EQ(model_control(d, {0xC0, 0, 0xBF, 18, 8}, buf).result, -EPIPE);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x93, 18, 4}, buf).result, -EPIPE);
  EXPECT_FALSE(model_set_value(d, "BEAMWIDTH", "0.5")) << "a SmartTV name on a SmartHome device";
  // Six calls to model_control were made, and the two that stalled count as well. Setting values
  // directly through model_set_value is not a transfer.
  EXPECT_EQ(d.vendor_transfers, 6u);
}

TEST(DeviceModel, WritesStoreClampOrAreIgnored) {
  const uint32_t spkvol_cmd = 1;
  struct row {
    write_mode mode;
    uint32_t sent;
    uint32_t held;
  };
  // The same value, 200, is sent in each mode. Storing keeps 200, clamping cuts it to 150, and
  // ignoring leaves the 75 that the parameter held from the start.
  for (const row r :
       {row{WRITES_STORE, 200, 200}, row{WRITES_CLAMP, 200, 150}, row{WRITES_IGNORE, 200, 75}}) {
    model_config c;
    c.writes = r.mode;
    device_model d = ready(c);
    // The write reports all 12 bytes taken in each of the three modes, so a host can't tell from
    // the result whether its value was kept. Only the read back shows it.
    EXPECT_EQ(write_param(d, 24, spkvol_cmd, r.sent, 1), 12);
    uint8_t buf[8];
    model_control(d, {0xC0, 0, 0xC1, 24, 8}, buf);
    EXPECT_EQ(word(buf), r.held) << int(r.mode);
  }
}

TEST(DeviceModel, CoefficientChunksFollowTheSelect) {
  device_model d = ready();
  uint8_t select[12];
  put(select, 0);
  // The second word of the select is the index of the first coefficient to read and the third is
  // the microphone. Index 2048 is the last of 2049, so a chunk of two runs one past the end.
  put(select + 4, 2048);
  put(select + 8, 2);
  EXPECT_EQ(model_control(d, {0x40, 0, 0, 23, 12}, select).result, 12);
  uint8_t chunk[8];
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x82, 23, 8}, chunk).result, 8);
  // The ramp value is (microphone + 1) * 10000 + index, so each coefficient tells where it came
  // from: microphone 2 at index 2048 gives 32048. A wrong offset or microphone shows up at once in
  // the number.
  EXPECT_EQ(word(chunk), 3u * 10000 + 2048);
  EXPECT_EQ(word(chunk + 4), 0u) << "past the 2049th coefficient";
  put(select + 4, 255);
  put(select + 8, 0);
  model_control(d, {0x40, 0, 0, 22, 12}, select);
  model_control(d, {0xC0, 0, 0x81, 22, 4}, chunk);
  // Resource 22 ramps downward as -(index + 1), so index 255 gives -256. The cast back to signed
  // is needed because word() returns the raw bits.
  EXPECT_EQ(static_cast<int32_t>(word(chunk)), -256);
}

TEST(DeviceModel, RampCoefficientsByDefault) {
  EXPECT_EQ(model_config{}.coefficients, COEFFICIENTS_RAMP);
  EXPECT_EQ(coefficient(COEFFICIENTS_RAMP, 23, 1, 212), 20212);
  EXPECT_EQ(coefficient(COEFFICIENTS_RAMP, 22, 0, 0), -1);
}

// The echo-shaped filter of each microphone, read whole.
std::vector<int32_t> echo_filter_of(int32_t mic) {
  std::vector<int32_t> taps;
  for (uint32_t i = 0; i < 2049; ++i) taps.push_back(coefficient(COEFFICIENTS_ECHO, 23, mic, i));
  return taps;
}

// Widens before negating, because -INT32_MIN does not fit in an int32_t: it gives 2147483648 here
// instead of overflowing.
int64_t magnitude(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

TEST(DeviceModel, EchoFiltersPeakAtTheDirectPathDelay) {
  struct row {
    int32_t mic;
    uint32_t peak_tap;
    int32_t peak;
  };
  // Each further microphone hears the sound 12 taps later and 30000 weaker: microphone 3 peaks at
  // 200 + 3 * 12 = 236 with 1000000 - 3 * 30000 = 910000.
  for (const row r :
       {row{0, 200, 1000000}, row{1, 212, 970000}, row{2, 224, 940000}, row{3, 236, 910000}}) {
    SCOPED_TRACE(r.mic);
    EXPECT_EQ(echo_peak_tap(r.mic), r.peak_tap);
    const std::vector<int32_t> taps = echo_filter_of(r.mic);
    EXPECT_EQ(taps[r.peak_tap], r.peak);
    // The direct sound is the strongest tap, well above every reflection.
    for (uint32_t i = 0; i < taps.size(); ++i) {
      // The peak itself is left out, since it can't be below 80 % of its own height. For
      // microphone 3 the other taps must stay under 728000.
      if (i != r.peak_tap) {
        EXPECT_LT(magnitude(taps[i]), r.peak * 8 / 10) << "tap " << i;
      }
    }
    // Before it only the noise floor, and a noisy one rather than a constant.
    std::vector<int32_t> floor(taps.begin(), taps.begin() + r.peak_tap);
    for (int32_t v : floor) EXPECT_LE(magnitude(v), 100);
    // std::unique drops only neighbouring duplicates, so the values are sorted first for the count
    // to be the number of distinct ones. Within -100 to 100 there are 201 possible values, and
    // more than 100 must occur.
    std::sort(floor.begin(), floor.end());
    EXPECT_GT(std::unique(floor.begin(), floor.end()) - floor.begin(), 100);
    // The tail dies away: each stretch of 256 taps after the direct sound holds
    // less than the one before, down to the noise floor at the end.
    int64_t previous = INT64_MAX;
    // The windows start right after the peak and stop short of tap 1500, because once only noise
    // is left the sums need not keep falling. For microphone 0 they start at 201, 457, 713, 969
    // and 1225.
    for (uint32_t start = r.peak_tap + 1; start + 256 <= 1500; start += 256) {
      int64_t sum = 0;
      for (uint32_t i = start; i < start + 256; ++i) sum += magnitude(taps[i]);
      EXPECT_LT(sum, previous) << "from tap " << start;
      previous = sum;
    }
    for (uint32_t i = 2049 - 256; i < 2049; ++i) EXPECT_LE(magnitude(taps[i]), 150) << i;
    EXPECT_EQ(coefficient(COEFFICIENTS_ECHO, 23, r.mic, 2049), 0) << "past the end";
    // The largest possible index must give 0 as well, not wrap round to a tap inside the filter.
    EXPECT_EQ(coefficient(COEFFICIENTS_ECHO, 23, r.mic, 0xFFFFFFFFu), 0);
  }
  // A microphone the device lacks hears no loudspeaker.
  for (int32_t mic : {4, -1, INT32_MAX, INT32_MIN}) {
    // ASSERT ends the test at the first bad tap instead of reporting up to 2049 failures for one
    // microphone. The extreme values also check that computing with the microphone number doesn't
    // turn them into a valid one.
    for (int32_t v : echo_filter_of(mic)) ASSERT_LE(magnitude(v), 100) << mic;
  }
}

TEST(DeviceModel, EchoModelIsASoftClippingCurve) {
  // y = x (3 - x^2) / 2 at x = (i + 1) / 256, scaled to 1,000,000.
  EXPECT_EQ(coefficient(COEFFICIENTS_ECHO, 22, 0, 0), 5859);
  // Index 127 is x = 0.5, and 0.5 * (3 - 0.25) / 2 = 0.6875. The first point, x = 1/256, gives
  // 5859.3, which is stored as 5859.
  EXPECT_EQ(coefficient(COEFFICIENTS_ECHO, 22, 0, 127), 687500);
  EXPECT_EQ(coefficient(COEFFICIENTS_ECHO, 22, 0, 255), 1000000);
  EXPECT_EQ(coefficient(COEFFICIENTS_ECHO, 22, 0, 256), 0) << "past the end";
  // Rising ever more slowly, without a kink.
  int32_t before = 0;
  // One below the maximum, because the loop adds 1 to it on the first pass and INT64_MAX + 1 would
  // overflow.
  int64_t step = INT64_MAX - 1;
  for (uint32_t i = 0; i < 256; ++i) {
    const int32_t v = coefficient(COEFFICIENTS_ECHO, 22, 3, i);
    EXPECT_GT(v, before) << i;
    // The curve's steps shrink towards x = 1, but rounding to whole numbers can make one step
    // larger than the one before by 1, hence the allowance.
    EXPECT_LE(v - before, step + 1) << i;
    step = v - before;
    before = v;
  }
}

TEST(DeviceModel, EchoCoefficientsGoOutInChunks) {
  model_config c;
  c.coefficients = COEFFICIENTS_ECHO;
  device_model d = ready(c);
  uint8_t select[12];
  put(select, 0);
  // Starts the chunk at microphone 3's peak, so that the first word is a known number, 910000, and
  // the second must be its neighbour at tap 237.
  put(select + 4, 236);
  put(select + 8, 3);
  EXPECT_EQ(model_control(d, {0x40, 0, 0, 23, 12}, select).result, 12);
  uint8_t chunk[8];
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x82, 23, 8}, chunk).result, 8);
  EXPECT_EQ(word(chunk), 910000u);
  EXPECT_EQ(static_cast<int32_t>(word(chunk + 4)), coefficient(COEFFICIENTS_ECHO, 23, 3, 237));
  // Only the index changes; the first word and microphone 3 stay in the select from before. Index
  // 255 is the last point of the curve, so the second word of the chunk lies past its end.
  put(select + 4, 255);
  model_control(d, {0x40, 0, 0, 22, 12}, select);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x81, 22, 8}, chunk).result, 8);
  EXPECT_EQ(word(chunk), 1000000u);
  EXPECT_EQ(word(chunk + 4), 0u) << "past the 256th coefficient";
}

TEST(DeviceModel, FaultsByTransferNumber) {
  model_config c;
  // Rules name transfers counted from 1. The claim made inside ready() is not a transfer, so rule
  // 1 hits the first model_control call below.
  c.faults[c.num_faults++] = {1, FAULT_TIMEOUT};
  c.faults[c.num_faults++] = {2, FAULT_SHORT};
  c.faults[c.num_faults++] = {4, FAULT_GONE};
  device_model d = ready(c);
  uint8_t buf[8];
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, -ETIMEDOUT);
  // A short transfer delivers one byte less than asked for, 3 of 4. Transfer 3 has no rule and
  // works normally, which shows that neither the timeout nor the short read lingers.
  EXPECT_EQ(model_control(d, {0xC0, 0, 0xBE, 18, 4}, buf).result, 3);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, 1);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, -ENODEV);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, -ENODEV) << "gone stays gone";
  EXPECT_EQ(model_release_interface(d, CLIENT, 3), -ENODEV);
  // The release is counted even though it failed with -ENODEV, so a test can see that the client
  // tried to give the interface back after the device had gone.
  EXPECT_EQ(d.releases, 1);

  model_config w;
  // This rule looks at direction, not number: the read just after it succeeds and the write
  // stalls.
  w.fail_writes = FAULT_STALL;
  device_model dw = ready(w);
  EXPECT_EQ(model_control(dw, {0xC0, 0, 0x80, 0, 1}, buf).result, 1);
  EXPECT_EQ(write_param(dw, 24, 1, 5, 1), -EPIPE);
}

// The peek at the next transfer's fault agrees with what model_control then
// does, and changes nothing itself.
TEST(DeviceModel, NextFaultForetellsTheTransfer) {
  model_config c;
  c.faults[c.num_faults++] = {2, FAULT_TIMEOUT};
  c.faults[c.num_faults++] = {3, FAULT_GONE};
  c.fail_writes = FAULT_STALL;
  device_model d = ready(c);
  uint8_t buf[12] = {};
  // The second argument tells whether the next transfer is a read. With no numbered rule for
  // transfer 1, a read passes and a write meets the fail_writes stall.
  EXPECT_EQ(model_next_fault(d, true), FAULT_NONE);
  EXPECT_EQ(model_next_fault(d, false), FAULT_STALL);
  EXPECT_EQ(model_next_fault(d, false), FAULT_STALL) << "asking twice changes nothing";
  EXPECT_EQ(d.vendor_transfers, 0u);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, 1);
  // One transfer has been made, so this peek is about number 2. Its own rule gives a timeout where
  // fail_writes alone would give a stall.
  EXPECT_EQ(model_next_fault(d, false), FAULT_TIMEOUT) << "a numbered rule beats --fail-writes";
  EXPECT_EQ(model_control(d, {0x40, 0, 0, 24, 12}, buf).result, -ETIMEDOUT);
  EXPECT_EQ(model_next_fault(d, true), FAULT_GONE);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, -ENODEV);
  EXPECT_EQ(model_next_fault(d, true), FAULT_GONE) << "gone stays gone";
}

TEST(KernelRules, SetConfiguration) {
  // Each row starts from a fresh device, lets clients claim interfaces, then
  // has `client` select `configuration`.
  struct row {
    const char* what;
    bool kernel_driver;
    bool fail_config;
    // A negative interface means release: {2, -3} has client 2 give interface 3 back. Interface 0
    // can't be released this way, since -0 is 0 and reads as a claim.
    std::vector<std::pair<int, int>> claims;  ///< client, interface
    int client;
    int configuration;
    int result;
    int interface;  ///< in the way, -1 for none
    int holder;
  };
  // The order of the checks shows in the second row: configuration 2 doesn't exist and gives
  // -EINVAL on a bare device, but with a driver bound the answer is -EBUSY, naming interface 0.
  const row rows[] = {
      {"driver bound, active configuration", true, false, {}, 1, 1, -EBUSY, 0, HOLDER_KERNEL},
      {"driver bound, other configuration", true, false, {}, 1, 2, -EBUSY, 0, HOLDER_KERNEL},
      {"bare", false, false, {}, 1, 1, 0, -1, HOLDER_NONE},
      {"bare, no such configuration", false, false, {}, 1, 2, -EINVAL, -1, HOLDER_NONE},
      {"bare, the caller holds an interface", false, false, {{1, 3}}, 1, 1, -EBUSY, 3, 1},
      {"bare, another client holds one", false, false, {{2, 3}}, 1, 1, -EBUSY, 3, 2},
      {"bare, claim given back", false, false, {{2, 3}, {2, -3}}, 1, 1, 0, -1, HOLDER_NONE},
      {"bare, forced failure", false, true, {}, 1, 1, -EBUSY, -1, HOLDER_NONE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    model_config c;
    c.kernel_driver = r.kernel_driver;
    device_model d;
    model_init(d, c);
    if (!r.claims.empty()) {
      // A bare device starts unconfigured and has no interfaces to claim until a configuration is
      // selected. Client 9 appears in no row, so this step leaves no claim behind that could
      // affect the result.
      ASSERT_EQ(model_set_configuration(d, 9, 1).result, 0);
    }
    for (const auto& [client, interface] : r.claims) {
      if (interface >= 0) {
        ASSERT_EQ(model_claim_interface(d, client, interface).result, 0);
      } else {
        ASSERT_EQ(model_release_interface(d, client, -interface), 0);
      }
    }
    // Switched on only after the preparation, which itself selects a configuration and must
    // succeed.
    d.config.fail_config = r.fail_config;
    const int before = d.configuration;
    const setup_outcome out = model_set_configuration(d, r.client, r.configuration);
    EXPECT_EQ(out.result, r.result);
    EXPECT_EQ(out.interface, r.interface);
    EXPECT_EQ(out.holder, r.holder);
    // A refused request must leave the active configuration as it was, whatever the reason for the
    // refusal.
    EXPECT_EQ(d.configuration, r.result == 0 ? r.configuration : before);
  }
}

TEST(KernelRules, ClaimsBelongToTheirClient) {
  enum op { CLAIM, RELEASE, CLOSE };
  struct step {
    int client;
    op what;
    int interface;
    int result;  ///< for CLOSE: the interfaces dropped, a bit each
  };
  // The steps run on one device and build on each other, so their order matters: client 2 gets
  // interface 3 only after client 1's CLOSE has dropped it.
  const step steps[] = {
      {1, CLAIM, 0, -EBUSY},                                                 // the sound driver's
      {1, CLAIM, 2, -EBUSY},    {1, CLAIM, 3, 0},         {1, CLAIM, 3, 0},  // its own again
      {2, CLAIM, 3, -EBUSY},                                                 // held by client 1
      {2, RELEASE, 3, -EINVAL},                                              // not its own
      {2, RELEASE, 0, -EINVAL},                                              // the driver's
      {1, CLAIM, 4, -ENOENT},                                                // no such interface
      {1, CLAIM, 64, -EINVAL},                     // beyond what usbfs can track
      {1, CLAIM, -1, -EINVAL},  {2, CLOSE, 0, 0},  // holds nothing
      {1, CLOSE, 0, 1 << 3},    {2, CLAIM, 3, 0},  // free again once client 1 has gone
      {2, RELEASE, 3, 0},       {2, RELEASE, 3, -EINVAL}, {1, CLAIM, 3, 0}, {1, RELEASE, 3, 0},
  };
  device_model d;
  model_init(d, {});
  int n = 0;
  for (const step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    switch (s.what) {
      case CLAIM:
        EXPECT_EQ(model_claim_interface(d, s.client, s.interface).result, s.result);
        break;
      case RELEASE: EXPECT_EQ(model_release_interface(d, s.client, s.interface), s.result); break;
      // Closing returns a mask of the interfaces it freed: client 1 held only interface 3, so 1 <<
      // 3 = 8. A client with no claims gets 0.
      case CLOSE: EXPECT_EQ(model_client_gone(d, s.client), static_cast<uint32_t>(s.result)); break;
    }
  }
  EXPECT_EQ(d.holder[0], HOLDER_KERNEL) << "closing never frees the driver's interfaces";
  EXPECT_EQ(d.holder[3], HOLDER_NONE);

  // Built on a device of its own, so the holder reported is known to come from the claim two lines
  // earlier and not from the steps above.
  const setup_outcome busy = [] {
    device_model k;
    model_init(k, {});
    model_claim_interface(k, 1, 3);
    return model_claim_interface(k, 2, 3);
  }();
  EXPECT_EQ(busy.interface, 3);
  EXPECT_EQ(busy.holder, 1);

  device_model bare;
  model_config c;
  c.kernel_driver = false;
  model_init(bare, c);
  EXPECT_EQ(model_claim_interface(bare, 1, 3).result, -ENOENT) << "unconfigured";
  EXPECT_EQ(model_set_configuration(bare, 1, 1).result, 0);
  EXPECT_EQ(model_claim_interface(bare, 1, 0).result, 0) << "no driver on a bare device";

  model_config f;
  // Interface 3 is free here and the first claim would normally succeed, so the -EBUSY can only
  // come from the forced failure.
  f.fail_claim = true;
  device_model forced;
  model_init(forced, f);
  EXPECT_EQ(model_claim_interface(forced, 1, 3).result, -EBUSY);
}

TEST(KernelRules, GetConfigurationAndVendorRequestsNeedNoClaim) {
  constexpr setup_packet GET_CONFIGURATION{0x80, 8, 0, 0, 1};
  // Filled with 0xEE so that an expected 1 or 0 in the buffer must have been written by the
  // transfer.
  uint8_t buf[2] = {0xEE, 0xEE};
  device_model d;
  model_init(d, {});
  EXPECT_EQ(model_control(d, GET_CONFIGURATION, buf).result, 1);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(model_control(d, {0x80, 8, 0, 0, 2}, buf).result, -EPIPE);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, 1) << "nothing claimed";
  EXPECT_EQ(buf[0], 0x10);
  // Three transfers were made, but only the vendor one is counted. Fault rules go by this number,
  // so a host's extra standard requests don't shift them.
  EXPECT_EQ(d.vendor_transfers, 1u) << "standard requests are not numbered";

  model_config c;
  c.kernel_driver = false;
  device_model bare;
  model_init(bare, c);
  EXPECT_EQ(model_control(bare, GET_CONFIGURATION, buf).result, 1);
  // Configuration value 0 is USB's way of saying unconfigured. In that state the standard request
  // still answers, while the vendor request after it stalls.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(model_control(bare, {0xC0, 0, 0x80, 0, 1}, buf).result, -EPIPE) << "unconfigured";
  model_set_configuration(bare, 1, 1);
  EXPECT_EQ(model_control(bare, GET_CONFIGURATION, buf).result, 1);
  EXPECT_EQ(buf[0], 1);

  struct row {
    fault_kind kind;
    int result;
  };
  // A short answer to a one-byte request has no bytes left, hence result 0. FAULT_GONE is the one
  // kind that outlasts its transfer, so the vendor read that follows fails with -ENODEV too.
  for (const row r : {row{FAULT_STALL, -EPIPE}, row{FAULT_TIMEOUT, -ETIMEDOUT}, row{FAULT_SHORT, 0},
                      row{FAULT_GONE, -ENODEV}}) {
    model_config fc;
    fc.fail_get_config = r.kind;
    device_model f;
    model_init(f, fc);
    EXPECT_EQ(model_control(f, GET_CONFIGURATION, buf).result, r.result) << int(r.kind);
    EXPECT_EQ(model_control(f, {0xC0, 0, 0x80, 0, 1}, buf).result,
              r.kind == FAULT_GONE ? -ENODEV : 1)
        << "vendor transfers are not faulted by it";
    EXPECT_EQ(f.vendor_transfers, 1u);
  }
}

// The device and configuration descriptors, byte by byte as USB 2.0's
// chapter 9 lays them out.
TEST(DeviceModel, Descriptors) {
  model_config c;
  c.vendor_id = 0x1234;
  c.product_id = 0x0011;
  // The first argument lands in the low byte and the version above it, so 4, 5, 6 becomes
  // bcdDevice 0x0456, sent low byte first as 56 04.
  c.info_word = make_info_word(2, 4, 5, 6);
  device_model d;
  model_init(d, c);
  // clang-format off
  const uint8_t expected[] = {
    // device: bLength 18, DEVICE, bcdUSB 2.00, class/subclass/protocol per interface,
    // bMaxPacketSize0 64, idVendor, idProduct, bcdDevice 4.56, no strings, 1 configuration
    18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 0x34, 0x12, 0x11, 0x00, 0x56, 0x04, 0, 0, 0, 1,
    // configuration: bLength 9, CONFIGURATION, wTotalLength 45, 4 interfaces, value 1,
    // no string, bus-powered, 100 mA
    9, 0x02, 45, 0, 4, 1, 0, 0x80, 50,
    // interfaces: bLength 9, INTERFACE, number, alternate 0, no endpoints, class, subclass,
    // protocol 0, no string
    9, 0x04, 0, 0, 0, 0x01, 0x01, 0, 0,  // audio control
    9, 0x04, 1, 0, 0, 0x01, 0x02, 0, 0,  // audio streaming
    9, 0x04, 2, 0, 0, 0x01, 0x02, 0, 0,  // audio streaming
    9, 0x04, 3, 0, 0, 0xFF, 0x00, 0, 0,  // vendor-specific control
  };
  // clang-format on
  uint8_t out[sizeof expected + 8];
  const size_t n = model_descriptors(d, out, sizeof out);
  // 63 bytes: 18 for the device, 9 for the configuration and 4 * 9 for the interfaces. The buffer
  // has 8 bytes to spare, so a model that wrote too much would return a larger count.
  ASSERT_EQ(n, sizeof expected);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n),
            std::vector<uint8_t>(expected, expected + sizeof expected));

  // A short buffer gets the first bytes.
  uint8_t part[10];
  EXPECT_EQ(model_descriptors(d, part, sizeof part), sizeof part);
  EXPECT_EQ(std::memcmp(part, expected, sizeof part), 0);

  // GET_DESCRIPTOR gives the same bytes, cut to wLength.
  struct {
    uint16_t wValue, wLength;
    int result;
    // Offset into `expected` where the answer begins: 0 for the device descriptor, 18 for the
    // configuration that follows it. The high byte of wValue selects the type, 1 or 2.
    size_t from;
  } const requests[] = {
      {0x0100, 18, 18, 0},
      {0x0100, 8, 8, 0},
      {0x0200, 255, 45, 18},
      {0x0200, 9, 9, 18},
  };
  for (const auto& r : requests) {
    uint8_t got[255] = {};
    // Asking for 255 bytes returns the 45 that exist, and asking for 9 returns only the
    // configuration header, from which a host learns the total length.
    EXPECT_EQ(model_control(d, {0x80, 6, r.wValue, 0, r.wLength}, got).result, r.result)
        << std::hex << r.wValue;
    EXPECT_EQ(std::memcmp(got, expected + r.from, static_cast<size_t>(r.result)), 0)
        << std::hex << r.wValue << " " << r.wLength;
  }
  uint8_t none[8];
  EXPECT_EQ(model_control(d, {0x80, 6, 0x0201, 0, 8}, none).result, -EPIPE) << "configuration 2";
  EXPECT_EQ(model_control(d, {0x80, 6, 0x0300, 0, 8}, none).result, -EPIPE) << "no strings";
}

// The talker over a minute, sampled every 10 ms: the same seed gives the same
// talker, and the samples have the scene's shape.
TEST(TalkerScene, DeterministicPerSeed) {
  int differing = 0;
  for (uint64_t ms = 0; ms < 60000; ms += 10) {
    const talker_sample a = talker_at(42, ms);
    const talker_sample b = talker_at(42, ms);
    EXPECT_EQ(a.doa_degrees, b.doa_degrees);
    EXPECT_EQ(a.speaking, b.speaking);
    EXPECT_EQ(a.agc_gain, b.agc_gain);
    const talker_sample c = talker_at(43, ms);
    // Adds at most 1 per sample, whether the direction, the speech or both differ. Of the 6000
    // samples more than half must differ.
    differing += c.doa_degrees != a.doa_degrees || c.speaking != a.speaking;
  }
  EXPECT_GT(differing, 3000) << "another seed, another talker";
}

TEST(TalkerScene, SpeaksInSpurtsWalksAroundAndTheGainFollows) {
  for (uint32_t seed : {1u, 2u, 7u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    bool quadrant[4] = {};
    int speaking = 0, spurts = 0;
    talker_sample last = talker_at(seed, 0);
    EXPECT_FALSE(last.speaking) << "a pause comes first";
    float gain_at_onset = 0;
    uint64_t stopped = 0;  // when the talker last stopped speaking
    // Starts at 1 because `last` already holds the sample at 0. That also lets `stopped` use 0 to
    // mean that no utterance has ended yet.
    for (uint64_t ms = 1; ms < 60000; ++ms) {
      const talker_sample t = talker_at(seed, ms);
      ASSERT_GE(t.doa_degrees, 0);
      ASSERT_LE(t.doa_degrees, 359);
      ASSERT_GE(t.agc_gain, TALKER_REST_GAIN);
      ASSERT_LT(t.agc_gain, 31.0f);
      speaking += t.speaking;
      if (t.speaking && !last.speaking) {
        ++spurts;
        gain_at_onset = t.agc_gain;
        EXPECT_EQ(t.agc_gain, TALKER_REST_GAIN) << "each utterance starts at rest, " << ms;
      }
      if (!t.speaking && last.speaking) {
        stopped = ms;
        EXPECT_GT(last.agc_gain, gain_at_onset + 3.0f) << "risen while speaking, " << ms;
      }
      if (!t.speaking && !last.speaking) {
        EXPECT_EQ(t.doa_degrees, last.doa_degrees) << "held in a pause, " << ms;
        EXPECT_LE(t.agc_gain, last.agc_gain) << "falls back in a pause, " << ms;
        // The opening pause has no utterance before it, so the 300 ms rule is applied only once
        // `stopped` is set.
        if (stopped != 0 && ms >= stopped + 300) {
          EXPECT_EQ(t.agc_gain, TALKER_REST_GAIN) << "at rest 300 ms after, " << ms;
        }
      }
      if (t.speaking && last.speaking) {
        // At most 40 degrees a second: one degree per millisecond step at
        // most, across 0/359 as well.
        const int step = (t.doa_degrees - last.doa_degrees + 360) % 360;
        EXPECT_TRUE(step <= 1 || step == 359)
            << ms << ": " << last.doa_degrees << " to " << t.doa_degrees;
        EXPECT_GE(t.agc_gain, last.agc_gain) << "rises while speaking, " << ms;
        // The index stays within 0 to 3 because the ASSERTs at the top of the loop have already
        // confined the direction to 0 to 359.
        quadrant[t.doa_degrees / 90] = true;
      }
      last = t;
    }
    EXPECT_EQ(spurts, 15) << "one utterance in every 4 s";
    // The bounds are wide, 21000 to 45000 ms of speech in the minute, because the length of an
    // utterance depends on the seed.
    EXPECT_GT(speaking, 60000 * 35 / 100);
    EXPECT_LT(speaking, 60000 * 75 / 100);
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(quadrant[q]) << "around the compass: quadrant " << q;
  }
}

TEST(TalkerScene, TheClockDrivesTheThreeValuesOfEitherType) {
  for (int type : {params::DEVICE_TYPE_SMARTHOME, params::DEVICE_TYPE_SMARTTV}) {
    SCOPED_TRACE(type);
    model_config c;
    c.info_word = make_info_word(type, 1, 2, 3);
    c.scene = SCENE_TALKER;
    c.seed = 9;
    device_model d = ready(c);
    // A second device of the same type but without a scene: its clock is set to the same times and
    // its direction must stay put.
    device_model still = ready({.info_word = c.info_word});
    const int32_t before = still.values[still.scene_slot[0]].bits;
    for (uint64_t ms : {0ull, 1500ull, 2500ull, 33333ull}) {
      model_set_time(d, ms);
      model_set_time(still, ms);
      const talker_sample t = talker_at(9, ms);
      // The slots are indexes into `values`, so a negative one has to stop the test before it is
      // used as a subscript.
      ASSERT_GE(d.scene_slot[0], 0);
      ASSERT_GE(d.scene_slot[1], 0);
      ASSERT_GE(d.scene_slot[2], 0);
      EXPECT_EQ(params::as_int(d.values[d.scene_slot[0]]), t.doa_degrees);
      EXPECT_EQ(params::as_int(d.values[d.scene_slot[1]]), t.speaking ? 1 : 0);
      EXPECT_EQ(params::as_float(d.values[d.scene_slot[2]]), t.agc_gain);
      EXPECT_EQ(static_cast<int32_t>(still.values[still.scene_slot[0]].bits), before)
          << "no scene, no change";
    }
    // A read through the protocol gives the scene's value.
    uint8_t buf[8];
    // Moves the clock back from 33333 to 2500. The value must be the one for the new time, so the
    // scene can't depend on having been stepped forward.
    model_set_time(d, 2500);
    EXPECT_EQ(model_control(d, {0xC0, 0, 0xC0, 21, 8}, buf).result, 8);
    EXPECT_EQ(static_cast<int32_t>(word(buf)), talker_at(9, 2500).doa_degrees);
  }
}
