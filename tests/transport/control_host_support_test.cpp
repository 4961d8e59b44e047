// The transport against an in-memory USB library: setup fields, the payload
// limit, results, and the connection's open/close paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/fake_usb.h"
#include "transport/control_host_support.h"

using namespace transport;
using fake_usb::calls;

namespace {

constexpr uint16_t VID = 0x1234;
constexpr uint16_t PID = 0x0011;

fake_usb::script one_device() {
  fake_usb::script s;
  s.buses = {{{VID, PID}}};
  return s;
}

void open_ok(connection& conn, const fake_usb::script& s) {
  fake_usb::reset(s);
  ASSERT_EQ(transport_open(conn, nullptr, CONTROL_INTERFACE).status, OPEN_OK);
}

}  // namespace

TEST(SetupFields, DirectionBitOfWValue) {
  struct row {
    uint8_t command;
    uint16_t read;
    uint16_t write;
  };
  for (const row r : {row{0x05, 0x85, 0x05}, row{0x85, 0x85, 0x05}, row{0xBE, 0xBE, 0x3E},
                      row{0x00, 0x80, 0x00}, row{0x47, 0xC7, 0x47}}) {
    EXPECT_EQ(read_wvalue(r.command), r.read) << int(r.command);
    EXPECT_EQ(write_wvalue(r.command), r.write) << int(r.command);
  }
}

TEST(SetupFields, ReadAndWriteOnTheWire) {
  connection conn;
  open_ok(conn, one_device());
  uint8_t buf[8] = {};
  EXPECT_EQ(transport_read(conn, 19, 0x03, buf, 8), XFER_OK);
  const uint8_t payload[3] = {1, 2, 3};
  EXPECT_EQ(transport_write(conn, 24, 0x85, payload, 3), XFER_OK);
  ASSERT_EQ(calls().controls.size(), 2u);
  const auto& rd = calls().controls[0];
  EXPECT_EQ(rd.request_type, 0xC0);
  EXPECT_EQ(rd.request, 0);
  EXPECT_EQ(rd.value, 0x83);
  EXPECT_EQ(rd.index, 19);
  EXPECT_EQ(rd.size, 8);
  const auto& wr = calls().controls[1];
  EXPECT_EQ(wr.request_type, 0x40);
  EXPECT_EQ(wr.request, 0);
  EXPECT_EQ(wr.value, 0x05);
  EXPECT_EQ(wr.index, 24);
  EXPECT_EQ(wr.data, (std::vector<uint8_t>{1, 2, 3}));
  transport_close(conn);
}

TEST(PayloadLimit, ExactlyMaxIsSentOneMoreIsRefused) {
  connection conn;
  open_ok(conn, one_device());
  static uint8_t buf[MAX_PAYLOAD + 1];
  EXPECT_TRUE(payload_fits(2048));
  EXPECT_FALSE(payload_fits(2049));
  EXPECT_EQ(transport_read(conn, 23, 0x82, buf, 2048), XFER_OK);
  testing::internal::CaptureStdout();
  EXPECT_EQ(transport_read(conn, 23, 0x82, buf, 2049), XFER_TOO_LONG);
  EXPECT_EQ(transport_write(conn, 23, 0, buf, 2049), XFER_TOO_LONG);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "control transfer of 2049 bytes requested\nmaximum control packet size is 2048\n"
            "control transfer of 2049 bytes requested\nmaximum control packet size is 2048\n");
  EXPECT_EQ(calls().controls.size(), 1u);
  transport_close(conn);
}

TEST(TransferResult, ShortOrFailedIsFailureZeroLengthIsOk) {
  connection conn;
  auto s = one_device();
  s.control_rcs = {0, 7, -32, 12, 11};
  open_ok(conn, s);
  uint8_t buf[12] = {};
  EXPECT_EQ(transport_read(conn, 1, 1, buf, 0), XFER_OK);
  testing::internal::CaptureStdout();
  EXPECT_EQ(transport_read(conn, 1, 1, buf, 8), XFER_FAILED);
  EXPECT_EQ(transport_write(conn, 1, 1, buf, 12), XFER_FAILED);
  EXPECT_EQ(transport_write(conn, 1, 1, buf, 12), XFER_OK);
  EXPECT_EQ(transport_write(conn, 1, 1, buf, 12), XFER_FAILED);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "libusb_control_transfer returned No error\n"
            "libusb_control_transfer returned error sending control message: Broken pipe\n"
            "libusb_control_transfer returned error sending control message: Broken pipe\n");
  transport_close(conn);
}

TEST(QueryVersion, WrittenOnlyOnSuccess) {
  connection conn;
  auto s = one_device();
  s.control_rcs = {1, -110, 0};
  s.replies = {{0x10}};
  open_ok(conn, s);
  uint8_t version = 0x55;
  EXPECT_EQ(transport_query_version(conn, version), XFER_OK);
  EXPECT_EQ(version, 0x10);
  version = 0x55;
  testing::internal::CaptureStdout();
  EXPECT_EQ(transport_query_version(conn, version), XFER_FAILED);
  EXPECT_EQ(transport_query_version(conn, version), XFER_FAILED);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(version, 0x55);
  const auto& q = calls().controls[0];
  EXPECT_EQ(q.request_type, 0xC0);
  EXPECT_EQ(q.value, 0x80);
  EXPECT_EQ(q.index, 0);
  EXPECT_EQ(q.size, 1);
  transport_close(conn);
}

TEST(Open, FirstMatchInBusThenDeviceOrder) {
  connection conn;
  fake_usb::script s;
  s.buses = {{{VID, 0x0012}, {0x9999, PID}}, {{VID, PID}, {VID, PID}}, {{VID, PID}}};
  fake_usb::reset(s);
  ASSERT_EQ(transport_open(conn, nullptr, CONTROL_INTERFACE).status, OPEN_OK);
  EXPECT_EQ(calls().opened_index, 2);
  EXPECT_EQ(std::count(calls().calls.begin(), calls().calls.end(), "usb_open"), 1);
  const std::vector<std::string> head(calls().calls.begin(), calls().calls.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::string>{"usb_init", "usb_find_busses", "usb_find_devices",
                                            "usb_get_busses"}));
  transport_close(conn);
  transport_close(conn);
  EXPECT_EQ(calls().closes, 1);
  EXPECT_EQ(calls().releases, 1);
}

// Every way an open can fail, with the first match or a chosen location: what
// it returns, and that nothing is left claimed and the device is closed once.
TEST(Open, FailuresAreReturnedAndLeaveNothingClaimed) {
  struct row {
    const char* what;
    std::vector<std::vector<std::pair<uint16_t, uint16_t>>> buses;
    bool chosen;  ///< open at 1:2 rather than the first match
    device_location where;
    int open_fails_at;
    int set_configuration_rc;
    int claim_rc;
    open_status status;
    bool left_open;
  };
  const std::vector<std::vector<std::pair<uint16_t, uint16_t>>> one = {{{VID, PID}}};
  const row rows[] = {
      {"no bus", {}, false, {}, -1, 0, 0, OPEN_NOT_FOUND, false},
      {"other product only", {{{VID, 0x0012}}}, false, {}, -1, 0, 0, OPEN_NOT_FOUND, false},
      {"nothing at the location", one, true, {1, 9}, -1, 0, 0, OPEN_NOT_FOUND, false},
      {"other bus", one, true, {2, 2}, -1, 0, 0, OPEN_NOT_FOUND, false},
      // The first match fails to open; the second match is never tried.
      {"unopenable first match",
       {{{VID, PID}}, {{VID, PID}}},
       false,
       {},
       0,
       0,
       0,
       OPEN_FAILED,
       false},
      {"unopenable", one, true, {1, 2}, 0, 0, 0, OPEN_FAILED, false},
      {"config refused", one, false, {}, -1, -16, 0, OPEN_CONFIG_FAILED, false},
      {"config refused there", one, true, {1, 2}, -1, -16, 0, OPEN_CONFIG_FAILED, false},
      {"claim refused", one, false, {}, -1, 0, -16, OPEN_CLAIM_FAILED, true},
      {"claim refused there", one, true, {1, 2}, -1, 0, -16, OPEN_CLAIM_FAILED, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fake_usb::script s;
    s.buses = r.buses;
    s.open_fails_at = r.open_fails_at;
    s.set_configuration_rc = r.set_configuration_rc;
    s.claim_rc = r.claim_rc;
    s.control_rcs = {-32};  // a GET_CONFIGURATION fallback fails too
    fake_usb::reset(s);
    connection conn;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const open_result got = transport_open(conn, r.chosen ? &r.where : nullptr, CONTROL_INTERFACE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the transport prints nothing";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.claim_rc, r.status == OPEN_CLAIM_FAILED ? -16 : 0);
    EXPECT_EQ(conn.handle != nullptr, r.left_open);
    transport_close(conn);
    transport_close(conn);
    EXPECT_EQ(calls().releases, 0) << "nothing was claimed";
    EXPECT_EQ(calls().closes, r.open_fails_at < 0 && r.status != OPEN_NOT_FOUND ? 1 : 0);
  }
}

// The kernel refuses SET_CONFIGURATION while the sound driver holds the audio
// interfaces; the connection then rests on the device's own answer to
// GET_CONFIGURATION.
TEST(Open, RefusedConfigurationFallsBackToTheActiveOne) {
  struct row {
    const char* what;
    std::vector<int> get_config_rc;
    uint8_t active;
    open_status result;
  };
  const row rows[] = {
      {"active is 1", {1}, 1, OPEN_OK},
      {"active is 2", {1}, 2, OPEN_CONFIG_FAILED},
      {"unconfigured", {1}, 0, OPEN_CONFIG_FAILED},
      {"request stalls", {-32}, 1, OPEN_CONFIG_FAILED},
      {"request times out", {-110}, 1, OPEN_CONFIG_FAILED},
      {"short reply", {0}, 1, OPEN_CONFIG_FAILED},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto s = one_device();
    s.set_configuration_rc = -16;
    s.control_rcs = r.get_config_rc;
    s.replies = {{r.active}};
    fake_usb::reset(s);
    connection conn;
    EXPECT_EQ(transport_open(conn, nullptr, CONTROL_INTERFACE).status, r.result);
    ASSERT_EQ(calls().controls.size(), 1u);
    const auto& q = calls().controls[0];
    EXPECT_EQ(q.request_type, 0x80);
    EXPECT_EQ(q.request, 8);
    EXPECT_EQ(q.value, 0);
    EXPECT_EQ(q.index, 0);
    EXPECT_EQ(q.size, 1);
    if (r.result == OPEN_OK) {
      const std::vector<std::string> tail(calls().calls.end() - 3, calls().calls.end());
      EXPECT_EQ(tail, (std::vector<std::string>{"usb_set_configuration", "usb_control_msg",
                                                "usb_claim_interface"}));
    } else {
      EXPECT_EQ(calls().closes, 1);
      EXPECT_EQ(std::count(calls().calls.begin(), calls().calls.end(), "usb_claim_interface"), 0);
    }
    transport_close(conn);
  }
}

TEST(Open, AcceptedConfigurationAsksNothing) {
  connection conn;
  open_ok(conn, one_device());
  EXPECT_TRUE(calls().controls.empty());
  transport_close(conn);
}

TEST(List, EveryMatchInBusThenDeviceOrder) {
  fake_usb::script s;
  s.buses = {{{VID, 0x0012}, {VID, PID}}, {}, {{0x9999, PID}, {VID, PID}, {VID, PID}}};
  fake_usb::reset(s);
  device_location found[2] = {};
  EXPECT_EQ(transport_list(VID, PID, found, 2), 3);
  EXPECT_EQ(found[0].bus, 1);
  EXPECT_EQ(found[0].devnum, 3);
  EXPECT_EQ(found[1].bus, 3);
  EXPECT_EQ(found[1].devnum, 3);
  device_location all[8] = {};
  EXPECT_EQ(transport_list(VID, PID, all, 8), 3);
  EXPECT_EQ(all[2].bus, 3);
  EXPECT_EQ(all[2].devnum, 4);
  EXPECT_EQ(transport_list(0x4321, PID, all, 8), 0);
  EXPECT_EQ(std::count(calls().calls.begin(), calls().calls.end(), "usb_open"), 0);
}

TEST(OpenAt, OpensTheChosenDeviceAndClaimsOnlyWhenAsked) {
  fake_usb::script s;
  s.buses = {{{VID, PID}, {VID, PID}}};
  fake_usb::reset(s);
  connection conn;
  const device_location second{1, 3};
  ASSERT_EQ(transport_open(conn, &second, CONTROL_INTERFACE).status, OPEN_OK);
  EXPECT_EQ(calls().opened_index, 1);
  transport_close(conn);
  EXPECT_EQ(calls().releases, 1);

  fake_usb::reset(s);
  const device_location first{1, 2};
  ASSERT_EQ(transport_open(conn, &first, NO_CLAIM).status, OPEN_OK);
  EXPECT_EQ(calls().opened_index, 0);
  uint8_t buf[4] = {};
  EXPECT_EQ(transport_read(conn, 18, 0xBE, buf, 4), XFER_OK);
  transport_close(conn);
  EXPECT_EQ(std::count(calls().calls.begin(), calls().calls.end(), "usb_claim_interface"), 0);
  EXPECT_EQ(calls().releases, 0);
  EXPECT_EQ(calls().closes, 1);
}

// Two connections at once: each transfer goes to its own device, each keeps
// its own raw result and message stream, and closing one leaves the other.
TEST(OpenAt, TwoConnectionsAtOnce) {
  fake_usb::script s;
  s.buses = {{{VID, PID}}, {{VID, PID}}};
  s.control_rcs = {4, -19};
  fake_usb::reset(s);
  const device_location a_at{1, 2}, b_at{2, 2};
  connection a, b;
  ASSERT_EQ(transport_open(a, &a_at, CONTROL_INTERFACE).status, OPEN_OK);
  ASSERT_EQ(transport_open(b, &b_at, NO_CLAIM).status, OPEN_OK);
  EXPECT_NE(a.handle, b.handle);
  FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  b.messages = sink;
  uint8_t buf[4] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(transport_read(a, 18, 0xBE, buf, 4), XFER_OK);
  EXPECT_EQ(transport_read(b, 18, 0xBE, buf, 4), XFER_FAILED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(calls().controls.size(), 2u);
  EXPECT_EQ(calls().controls[0].device, 0);
  EXPECT_EQ(calls().controls[1].device, 1);
  EXPECT_EQ(a.last_rc, 4);
  EXPECT_EQ(b.last_rc, -19);
  EXPECT_GT(std::ftell(sink), 0) << "b's failure went to b's stream";
  std::fclose(sink);
  transport_close(a);
  EXPECT_EQ(calls().releases, 1);
  EXPECT_EQ(calls().closes, 1);
  EXPECT_EQ(transport_read(b, 18, 0xBE, buf, 4), XFER_OK);
  transport_close(b);
  EXPECT_EQ(calls().releases, 1) << "b claimed nothing";
  EXPECT_EQ(calls().closes, 2);
}

TEST(Messages, GoToTheChosenStreamAndTheRawResultIsKept) {
  connection conn;
  auto s = one_device();
  s.control_rcs = {-19, 4};
  open_ok(conn, s);
  FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  conn.messages = sink;
  uint8_t buf[2049] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(transport_read(conn, 18, 0xBE, buf, 4), XFER_FAILED);
  EXPECT_EQ(conn.last_rc, -19);
  EXPECT_EQ(transport_read(conn, 18, 0xBE, buf, 2049), XFER_TOO_LONG);
  EXPECT_EQ(transport_read(conn, 18, 0xBE, buf, 4), XFER_OK);
  EXPECT_EQ(conn.last_rc, 4);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  conn.messages = stdout;
  char text[256] = {};
  std::rewind(sink);
  const size_t n = std::fread(text, 1, sizeof text - 1, sink);
  std::fclose(sink);
  EXPECT_EQ(std::string(text, n),
            "libusb_control_transfer returned error sending control message: Broken pipe\n"
            "control transfer of 2049 bytes requested\nmaximum control packet size is 2048\n");
  transport_close(conn);
}
