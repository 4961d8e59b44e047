// The coefficient select payload, and reading coefficients into memory
// through the real transport and an in-memory USB library: chunk selects and
// reads on the wire, the words decoded, and which of the two transfers of a
// chunk failed.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ops/coef_dump.h"
#include "support/fake_usb.h"
#include "transport/control_host_support.h"

using fake_usb::calls;

namespace {

constexpr uint16_t VID = 0x1234;
constexpr uint16_t PID = 0x0011;

// One 2048-byte chunk reply whose word i is 0x01020300 + i, and -i for odd i.
std::vector<uint8_t> chunk_reply() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 512; ++i) {
    // Each word goes out lowest byte first: word 1 is -1 and gives FF FF FF FF, word 2 is
    // 0x01020302 and gives 02 03 02 01. The differing bytes would show a wrong byte order, and the
    // negative odd words a lost sign.
    const uint32_t w = i % 2 ? static_cast<uint32_t>(-i) : 0x01020300u + static_cast<uint32_t>(i);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
  }
  return bytes;
}

int32_t want_word(int i) { return i % 2 ? -i : 0x01020300 + i; }

// Buses and replies are overwritten here, so a caller's script only contributes its other
// settings, such as control_rcs. ASSERT_EQ needs a function returning void, hence the connection
// comes in by reference.
void open_with(transport::connection& conn, fake_usb::script s) {
  s.buses = {{{VID, PID}}};
  s.replies = {chunk_reply()};
  fake_usb::reset(s);
  ASSERT_EQ(transport::transport_open(conn, nullptr, transport::CONTROL_INTERFACE).status,
            transport::OPEN_OK);
}

std::vector<uint32_t> words(const std::vector<uint8_t>& d) {
  std::vector<uint32_t> w;
  // A tail shorter than four bytes is dropped. The top byte is widened before the shift, because a
  // promoted int of 0x80 or more shifted by 24 would reach the sign bit.
  for (size_t i = 0; i + 3 < d.size(); i += 4) {
    w.push_back(d[i] | d[i + 1] << 8 | d[i + 2] << 16 | static_cast<uint32_t>(d[i + 3]) << 24);
  }
  return w;
}

}  // namespace

TEST(ReadCoefficients, WholeFilterOfOneMicrophone) {
  transport::connection conn;
  open_with(conn, {});
  // want_word never gives 7, so a coefficient left unwritten shows in the comparison at the end.
  std::vector<int32_t> out(2049, 7);
  ops::coef_transfer failed = ops::COEF_READ;
  EXPECT_EQ(ops::read_coefficients(conn, *ops::find_coef_kind("AECFILTER"), 2, out.data(), &failed),
            transport::XFER_OK);
  const auto& c = calls().controls;
  ASSERT_EQ(c.size(), 10u);
  const uint32_t starts[] = {0, 512, 1024, 1536, 2048};
  const int sizes[] = {2048, 2048, 2048, 2048, 4};
  // A chunk takes two transfers, the select at 2k and its read at 2k + 1. The 2049 coefficients
  // are four chunks of 512 and a fifth of one word, so the last read asks for 4 bytes.
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(c[2 * k].request_type, 0x40);
    EXPECT_EQ(c[2 * k].value, 0);
    EXPECT_EQ(c[2 * k].index, 23);
    EXPECT_EQ(words(c[2 * k].data), (std::vector<uint32_t>{0, starts[k], 2}));
    EXPECT_EQ(c[2 * k + 1].request_type, 0xC0);
    EXPECT_EQ(c[2 * k + 1].value, 0x82);
    EXPECT_EQ(c[2 * k + 1].index, 23);
    EXPECT_EQ(c[2 * k + 1].size, sizes[k]);
  }
  // Every chunk got the same reply, so coefficient i holds word i % 512.
  for (int i = 0; i < 2049; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], want_word(i % 512)) << i;
  transport::transport_close(conn);
}

TEST(ReadCoefficients, OneChunkOfTheModel) {
  transport::connection conn;
  open_with(conn, {});
  // The buffer is twice the requested 256 words, so a write past the chunk would land in out[256]
  // and replace its zero.
  int32_t out[512] = {};
  EXPECT_EQ(ops::read_coef_chunk(conn, *ops::find_coef_kind("NLMODEL"), 0, 0, out, 256),
            transport::XFER_OK);
  ASSERT_EQ(calls().controls.size(), 2u);
  EXPECT_EQ(words(calls().controls[0].data), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(calls().controls[1].index, 22);
  EXPECT_EQ(calls().controls[1].value, 0x81);
  EXPECT_EQ(calls().controls[1].size, 1024);
  EXPECT_EQ(out[255], want_word(255));
  EXPECT_EQ(out[256], 0) << "nothing past the chunk is written";
  transport::transport_close(conn);
}

TEST(ReadCoefficients, TellsWhichTransferFailedAndStops) {
  struct row {
    std::vector<int> rcs;  ///< results of the transfers in order
    ops::coef_transfer failed;
    size_t transfers;
  };
  // A transfer succeeds only with its full byte count, 12 for a select and 2048 for a whole chunk.
  // A result of 11 therefore fails the third select after two good chunks, and 2047 fails the
  // second read.
  const row rows[] = {
      {{-32}, ops::COEF_SELECT, 1},
      {{12, -110}, ops::COEF_READ, 2},
      {{12, 2048, 12, 2048, 11}, ops::COEF_SELECT, 5},
      {{12, 2048, 12, 2047}, ops::COEF_READ, 4},
  };
  for (const row& r : rows) {
    fake_usb::script s;
    s.control_rcs = r.rcs;
    transport::connection conn;
    open_with(conn, s);
    std::vector<int32_t> out(2049, 7);
    // Starting from the opposite of the expected answer catches a failure path that leaves the out
    // parameter alone.
    ops::coef_transfer failed = r.failed == ops::COEF_READ ? ops::COEF_SELECT : ops::COEF_READ;
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        ops::read_coefficients(conn, *ops::find_coef_kind("AECFILTER"), 0, out.data(), &failed),
        transport::XFER_FAILED);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, r.failed) << r.transfers;
    EXPECT_EQ(calls().controls.size(), r.transfers);
    EXPECT_EQ(printed.rfind("libusb_control_transfer returned ", 0), 0u)
        << "the transport's line only";
    // The first newline is also the last character, so exactly one line was printed.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1);
    if (r.transfers >= 4) {
      EXPECT_EQ(out[511], want_word(511)) << "the first chunk is kept";
    }
    transport::transport_close(conn);
  }
}

TEST(FindCoefKind, ExactUpperCaseNames) {
  EXPECT_EQ(ops::find_coef_kind("NLMODEL")->resource_id, 22);
  EXPECT_EQ(ops::find_coef_kind("AECFILTER")->resource_id, 23);
  // The padded and shortened names show that the lookup neither trims its input nor matches a
  // prefix.
  for (const char* miss : {"nlmodel", "AECFILTER ", "AEC", "PRINTALL", ""}) {
    EXPECT_EQ(ops::find_coef_kind(miss), nullptr) << miss;
  }
}

TEST(WireFormat, CoefficientSelect) {
  uint8_t payload[ops::COEF_SELECT_SIZE];
  // 1536 is 0x0600, so the second word holds 00 06 00 00; the third word carries the 3.
  ops::encode_coef_select(1536, 3, payload);
  const uint8_t want[12] = {0, 0, 0, 0, 0x00, 0x06, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(payload, want, 12));
}
