// The fields of the device information word; connecting and identifying
// through the real transport and an in-memory USB library: how far a
// connection gets, the one line told for an open failure, and two devices of
// different types held at the same time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/device_ident.h"
#include "ops/param_cmd.h"
#include "support/fake_usb.h"
#include "transport/control_host_support.h"

using fake_usb::calls;

namespace {

constexpr uint16_t VID = 0x1234;
constexpr uint16_t PID = 0x0011;

std::vector<uint8_t> le32(uint32_t w) {
  // The device sends the word lowest byte first: 0x00012302 becomes 02 23 01 00.
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

// Firmware 1.2.3 of the given type.
uint32_t info_word(int type) {
  // The type fills bits 0 to 7, the patch number bits 8 to 11, the minor number bits 12 to 15 and
  // the major number starts at bit 16. Type 2 gives 0x00012302, the first word checked in the
  // Fields test.
  return 0x010000u | 2u << 12 | 3u << 8 | static_cast<uint32_t>(type);
}

}  // namespace

TEST(ConnectAndIdentify, EveryStageAndItsLine) {
  struct row {
    const char* what;
    std::vector<std::vector<std::pair<uint16_t, uint16_t>>> buses;
    int open_fails_at;
    int set_configuration_rc;
    int claim_rc;
    std::vector<int> control_rcs;
    std::vector<std::vector<uint8_t>> replies;
    ops::connect_stage stage;
    const char* line;  ///< what report_open_failure prints
    bool left_open;
  };
  const std::vector<std::vector<std::pair<uint16_t, uint16_t>>> one = {{{VID, PID}}};
  // Identification reads twice, first the one-byte version and then the information word, so
  // replies must be listed in that order. A version byte of 0x10 is accepted; 0x11 in a row below
  // is a mismatch.
  const std::vector<std::vector<uint8_t>> home = {{0x10}, le32(info_word(2))};
  // Results in control_rcs are used up in transfer order: {1, -32} lets the one-byte version read
  // pass and fails the information read. A refused configuration leaves no open handle, but from a
  // refused claim onwards the handle stays open and the caller has to close it.
  const row rows[] = {
      {"no device", {}, -1, 0, 0, {}, {}, ops::CONNECT_NOT_FOUND, "could not find device\n", false},
      {"unopenable",
       one,
       0,
       0,
       0,
       {},
       {},
       ops::CONNECT_OPEN_FAILED,
       "failed to open device\n",
       false},
      {"config refused",
       one,
       -1,
       -16,
       0,
       {-32},
       {},
       ops::CONNECT_CONFIG_FAILED,
       "Error setting config 1\n",
       false},
      {"claim refused",
       one,
       -1,
       0,
       -16,
       {},
       {},
       ops::CONNECT_CLAIM_FAILED,
       "Error claiming interface 3 -16\n",
       true},
      {"version query fails", one, -1, 0, 0, {-110}, {}, ops::CONNECT_VERSION_FAILED, "", true},
      {"other version", one, -1, 0, 0, {}, {{0x11}}, ops::CONNECT_VERSION_MISMATCH, "", true},
      {"info read fails", one, -1, 0, 0, {1, -32}, home, ops::CONNECT_INFO_FAILED, "", true},
      {"info unset",
       one,
       -1,
       0,
       0,
       {},
       {{0x10}, le32(0xFFFFFFFF)},
       ops::CONNECT_INFO_UNSET,
       "",
       true},
      {"unknown type",
       one,
       -1,
       0,
       0,
       {},
       {{0x10}, le32(info_word(7))},
       ops::CONNECT_UNKNOWN_TYPE,
       "",
       true},
      {"identified", one, -1, 0, 0, {}, home, ops::CONNECT_OK, "", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fake_usb::script s;
    s.buses = r.buses;
    s.open_fails_at = r.open_fails_at;
    s.set_configuration_rc = r.set_configuration_rc;
    s.claim_rc = r.claim_rc;
    s.control_rcs = r.control_rcs;
    s.replies = r.replies;
    fake_usb::reset(s);
    transport::connection conn;
    // The two streams are captured separately, because the line under test goes to stderr and only
    // report_open_failure should write it.
    testing::internal::CaptureStdout();
    const ops::connect_result got =
        ops::connect_and_identify(conn, nullptr, transport::CONTROL_INTERFACE);
    testing::internal::GetCapturedStdout();  // the transport's own line of a failed transfer
    EXPECT_EQ(got.stage, r.stage);
    EXPECT_EQ(conn.handle != nullptr, r.left_open);
    testing::internal::CaptureStderr();
    // Only the stages up to the claim have a line here. For the later failures and for success the
    // function must stay silent, which the empty expected text checks.
    ops::report_open_failure(got);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line);
    if (r.stage == ops::CONNECT_VERSION_MISMATCH) {
      EXPECT_EQ(got.version, 0x11);
    }
    // The information word is kept even when no catalogue matches, so a caller can still tell
    // which type number it met.
    if (r.stage == ops::CONNECT_UNKNOWN_TYPE) {
      EXPECT_EQ(ops::device_type_of(got.info), 7);
    }
    if (r.stage == ops::CONNECT_OK) {
      ASSERT_NE(got.type, nullptr);
      EXPECT_EQ(got.type->code, params::DEVICE_TYPE_SMARTHOME);
      EXPECT_EQ(ops::version_minor_of(got.info), 2);
    } else {
      // The type pointer is set for CONNECT_OK alone, so a caller must check the stage before
      // using it.
      EXPECT_EQ(got.type, nullptr);
    }
    // This runs for every row, including those whose handle is already null.
    transport::transport_close(conn);
  }
}

// One process, a SmartTV and a SmartHome open together: each request is
// looked up in its own device's catalogue and goes over its own connection.
TEST(ConnectAndIdentify, TwoDevicesOfDifferentTypesAtOnce) {
  fake_usb::script s;
  // Both devices carry the same vendor and product ids, so only the locations passed below tell
  // them apart.
  s.buses = {{{VID, PID}}, {{VID, PID}}};
  // Replies in call order: the two identifications, then the reads below.
  s.replies = {{0x10},
               le32(info_word(params::DEVICE_TYPE_SMARTTV)),
               {0x10},
               le32(info_word(params::DEVICE_TYPE_SMARTHOME)),
               {7, 0, 0, 0, 0, 0, 0, 0},   // SmartHome's SPEECHDETECTED
               {9, 0, 0, 0, 0, 0, 0, 0}};  // SmartTV's AGCONOFF
  fake_usb::reset(s);
  const transport::device_location tv_at{1, 2}, home_at{2, 2};
  transport::connection tv_conn, home_conn;
  const ops::connect_result tv =
      ops::connect_and_identify(tv_conn, &tv_at, transport::CONTROL_INTERFACE);
  // The second connection is opened without claiming the interface, which the release count at the
  // end relies on.
  const ops::connect_result home =
      ops::connect_and_identify(home_conn, &home_at, transport::NO_CLAIM);
  ASSERT_EQ(tv.stage, ops::CONNECT_OK);
  ASSERT_EQ(home.stage, ops::CONNECT_OK);
  EXPECT_STREQ(tv.type->name, "SmartTV");
  EXPECT_STREQ(home.type->name, "SmartHome");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // SPEECHDETECTED is a SmartHome parameter only.
  EXPECT_EQ(ops::run_param_command(tv_conn, *tv.type, "speechdetected", ops::MODE_GET, ""),
            ops::RESULT_NOT_FOUND);
  EXPECT_EQ(ops::run_param_command(home_conn, *home.type, "speechdetected", ops::MODE_GET, ""),
            ops::RESULT_OK);
  EXPECT_EQ(ops::run_param_command(tv_conn, *tv.type, "AGCONOFF", ops::MODE_GET, ""),
            ops::RESULT_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPEECHDETECTED:7\nAGCONOFF:9\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: parameter speechdetected not found\n");

  const auto& c = calls().controls;
  // Four transfers identify the two devices and two read parameters. The SmartTV's unknown name
  // adds none, so a failed lookup sends nothing to the device.
  ASSERT_EQ(c.size(), 6u);
  // Transfers 0 and 1 identify the SmartTV, 2 and 3 the SmartHome, 4 reads SPEECHDETECTED and 5
  // reads AGCONOFF. Going back to device 0 at the end shows that the later connection did not
  // displace the earlier one.
  for (int i : {0, 1}) EXPECT_EQ(c[i].device, 0) << i;
  for (int i : {2, 3, 4}) EXPECT_EQ(c[i].device, 1) << i;
  EXPECT_EQ(c[5].device, 0);
  transport::transport_close(tv_conn);
  EXPECT_EQ(calls().releases, 1) << "only the SmartTV connection claimed";
  transport::transport_close(home_conn);
  EXPECT_EQ(calls().closes, 2);
}

TEST(DeviceInfo, Fields) {
  struct row {
    uint32_t word;
    int type, major, minor, patch;
  };
  // The highest byte belongs to no field: 0xFF12F501 is type 1 with major 0x12, which is 18, minor
  // 15 and patch 5, and the FF is ignored.
  const row rows[] = {
      {0x00012302, 2, 1, 2, 3},
      {0xFF12F501, 1, 18, 15, 5},
      {0x00000003, 3, 0, 0, 0},
      {0xABCDEF00, 0, 0xCD, 0xE, 0xF},
  };
  for (const row& r : rows) {
    EXPECT_EQ(ops::device_type_of(r.word), r.type) << std::hex << r.word;
    EXPECT_EQ(ops::version_major_of(r.word), r.major) << std::hex << r.word;
    EXPECT_EQ(ops::version_minor_of(r.word), r.minor) << std::hex << r.word;
    EXPECT_EQ(ops::version_patch_of(r.word), r.patch) << std::hex << r.word;
  }
}
