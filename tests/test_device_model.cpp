// The virtual device's model on its own: its side of the protocol, its faults
// and its float encoding.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "device_model.h"

using namespace vdev;

namespace {

device_model ready(const model_config& c = {}) {
  device_model d;
  model_init(d, c);
  EXPECT_EQ(model_set_configuration(d, 1), 0);
  EXPECT_EQ(model_claim_interface(d, 3), 0);
  return d;
}

uint32_t word(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int write_param(device_model& d, uint8_t resource, uint32_t cmd, uint32_t bits, uint32_t type) {
  uint8_t payload[12];
  put(payload, cmd);
  put(payload + 4, bits);
  put(payload + 8, type);
  return model_control(d, {0x40, 0, 0, resource, 12}, payload).result;
}

}  // namespace

TEST(DeviceModel, EncodeFloatIsExactAndOdd) {
  for (const float v : {0.75f, -5.0f, 500.5f, 1e-9f, 0.9f, 0x1p-149f, 3.4e38f, -0.1f, 1.0f}) {
    int32_t m = 0;
    int32_t e = 0;
    encode_float(v, m, e);
    EXPECT_EQ(std::ldexp(static_cast<double>(m), e), static_cast<double>(v)) << v;
    EXPECT_NE(m % 2, 0) << v;
    EXPECT_LT(std::abs(m), 1 << 24) << v;
  }
  int32_t m = 1;
  int32_t e = 1;
  encode_float(0.0f, m, e);
  EXPECT_EQ(m, 0);
  encode_float(INFINITY, m, e);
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
  EXPECT_EQ(word(buf), 0x00012302u);
  ASSERT_TRUE(model_set_value(d, "AECNORM", "0.75"));
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x93, 18, 8}, buf).result, 8);
  EXPECT_EQ(word(buf), 3u);
  EXPECT_EQ(word(buf + 4), static_cast<uint32_t>(-2));
  ASSERT_TRUE(model_set_value(d, "DOAANGLE", "90"));
  EXPECT_EQ(model_control(d, {0xC0, 0, 0xC0, 21, 8}, buf).result, 8);
  EXPECT_EQ(word(buf), 90u);
  // Unknown commands and wrong lengths stall.
  EXPECT_EQ(model_control(d, {0xC0, 0, 0xBF, 18, 8}, buf).result, -EPIPE);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x93, 18, 4}, buf).result, -EPIPE);
  EXPECT_FALSE(model_set_value(d, "BEAMWIDTH", "0.5")) << "a SmartTV name on a SmartHome device";
  EXPECT_EQ(d.vendor_transfers, 6u);
}

TEST(DeviceModel, WritesStoreClampOrAreIgnored) {
  const uint32_t spkvol_cmd = 1;
  struct row {
    write_mode mode;
    uint32_t sent;
    uint32_t held;
  };
  for (const row r : {row{WRITES_STORE, 200, 200}, row{WRITES_CLAMP, 200, 150},
                      row{WRITES_IGNORE, 200, 75}}) {
    model_config c;
    c.writes = r.mode;
    device_model d = ready(c);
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
  put(select + 4, 2048);
  put(select + 8, 2);
  EXPECT_EQ(model_control(d, {0x40, 0, 0, 23, 12}, select).result, 12);
  uint8_t chunk[8];
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x82, 23, 8}, chunk).result, 8);
  EXPECT_EQ(word(chunk), 3u * 10000 + 2048);
  EXPECT_EQ(word(chunk + 4), 0u) << "past the 2049th coefficient";
  put(select + 4, 255);
  put(select + 8, 0);
  model_control(d, {0x40, 0, 0, 22, 12}, select);
  model_control(d, {0xC0, 0, 0x81, 22, 4}, chunk);
  EXPECT_EQ(static_cast<int32_t>(word(chunk)), -256);
}

TEST(DeviceModel, FaultsByTransferNumber) {
  model_config c;
  c.faults[c.num_faults++] = {1, FAULT_TIMEOUT};
  c.faults[c.num_faults++] = {2, FAULT_SHORT};
  c.faults[c.num_faults++] = {4, FAULT_GONE};
  device_model d = ready(c);
  uint8_t buf[8];
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, -ETIMEDOUT);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0xBE, 18, 4}, buf).result, 3);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, 1);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, -ENODEV);
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, -ENODEV) << "gone stays gone";
  EXPECT_EQ(model_release_interface(d, 3), -ENODEV);
  EXPECT_EQ(d.releases, 1);

  model_config w;
  w.fail_writes = FAULT_STALL;
  device_model dw = ready(w);
  EXPECT_EQ(model_control(dw, {0xC0, 0, 0x80, 0, 1}, buf).result, 1);
  EXPECT_EQ(write_param(dw, 24, 1, 5, 1), -EPIPE);
}

TEST(DeviceModel, VendorRequestsNeedTheClaimedInterface) {
  device_model d;
  model_init(d, {});
  uint8_t buf[1];
  EXPECT_EQ(model_control(d, {0xC0, 0, 0x80, 0, 1}, buf).result, -EPIPE);
  model_config c;
  c.fail_claim = true;
  device_model f;
  model_init(f, c);
  EXPECT_EQ(model_set_configuration(f, 1), 0);
  EXPECT_EQ(model_claim_interface(f, 3), -EBUSY);
}

TEST(DeviceModel, Descriptors) {
  model_config c;
  c.vendor_id = 0x1234;
  c.product_id = 0x0011;
  device_model d;
  model_init(d, c);
  uint8_t out[64];
  const size_t n = model_descriptors(d, out, sizeof out);
  ASSERT_EQ(n, 18u + 9 + 4 * 9);
  EXPECT_EQ(out[0], 18);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[8] | out[9] << 8, 0x1234);
  EXPECT_EQ(out[10] | out[11] << 8, 0x0011);
  EXPECT_EQ(out[17], 1) << "one configuration";
  EXPECT_EQ(out[18 + 1], 2);
  EXPECT_EQ(out[18 + 2], 9 + 4 * 9) << "wTotalLength";
  uint8_t std_desc[18];
  EXPECT_EQ(model_control(d, {0x80, 6, 0x0100, 0, 18}, std_desc).result, 18);
  EXPECT_EQ(std::memcmp(std_desc, out, 18), 0);
}
