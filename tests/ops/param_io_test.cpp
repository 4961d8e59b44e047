// The float reply decoding (checked bit for bit against the maths library)
// and the wire payloads of a parameter's read and write.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ops/param_io.h"

using namespace ops;

TEST(DecodeFloat, MantissaTimesPowerOfTwo) {
  struct row {
    int32_t mantissa;
    int32_t exponent;
    float value;
  };
  const row rows[] = {
      {3, -2, 0.75f},
      {-5, 0, -5.0f},
      {0, 0, 0.0f},
      {0, 127, 0.0f},
      {0, -149, 0.0f},
      {1001, -1, 500.5f},
      {1, -149, 0x1p-149f},
      {1, 127, 0x1p127f},
      {5, -150, 0.0f},
      {123456, -300, 0.0f},
      {-7, -151, -0.0f},
      // The mantissa is first rounded to 24 significant bits.
      {16777217, 0, 16777216.0f},
  };
  for (const row& r : rows) {
    EXPECT_EQ(decode_float_reply(r.mantissa, r.exponent), r.value)
        << r.mantissa << " * 2^" << r.exponent;
  }
  EXPECT_EQ(decode_float_reply(3, 128), INFINITY);
  EXPECT_EQ(decode_float_reply(-3, 1000), -INFINITY);
  EXPECT_TRUE(std::isnan(decode_float_reply(0, 128)));
  EXPECT_EQ(decode_float_reply(2, 127), INFINITY) << "overflow of the product";
}

namespace {

uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

// The decoding with the maths library, step by step as the device's encoding
// asks: the reference for the decoder, which does without it.
float decode_with_pow(int32_t mantissa, int32_t exponent) {
  const float scale =
      static_cast<float>(std::pow(2.0, static_cast<double>(static_cast<float>(exponent))));
  return static_cast<float>(mantissa) * scale;
}

}  // namespace

TEST(ExactPow2, SameBitsAsPowOverTheWholeExponentRange) {
  // Every whole exponent from well below the smallest subnormal to well above
  // the largest double, then the far ends an exponent word can reach.
  for (int e = -1200; e <= 1200; ++e) {
    ASSERT_EQ(bits_of(exact_pow2(e)), bits_of(std::pow(2.0, e))) << "2^" << e;
  }
  for (double e : {-1075.0, -1074.0, -1023.0, -1022.0, 1023.0, 1024.0, -2147483648.0, 2147483648.0,
                   -16777216.0, 16777216.0, -1e9, 1e9}) {
    EXPECT_EQ(bits_of(exact_pow2(e)), bits_of(std::pow(2.0, e))) << "2^" << e;
  }
}

TEST(DecodeFloat, SameBitsAsTheSequenceWithPow) {
  const int32_t mantissas[] = {0,        1,        -1,        3,        -5,        0x7FFFFF,
                               0xFFFFFF, 16777217, -16777217, 12345678, INT32_MAX, INT32_MIN};
  std::vector<int32_t> exponents;
  for (int e = -300; e <= 300; ++e) exponents.push_back(e);
  for (int32_t e : {INT32_MIN, INT32_MIN + 1, -16777217, -1075, -1074, 1023, 1024, 16777217,
                    INT32_MAX - 1, INT32_MAX}) {
    exponents.push_back(e);
  }
  for (int32_t m : mantissas) {
    for (int32_t e : exponents) {
      const float got = decode_float_reply(m, e);
      const float want = decode_with_pow(m, e);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << m << " * 2^" << e;
      } else {
        ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << m << " * 2^" << e;
      }
    }
  }
}

TEST(WireFormat, ReadCommandByteAndWritePayload) {
  const auto f = params::make_param(18, "F", params::PARAM_FLOAT, 19, params::float_value(1),
                                    params::float_value(0), params::RW_READ_WRITE, "t");
  const auto i = params::make_param(18, "I", params::PARAM_INT, 7, params::int_value(1),
                                    params::int_value(0), params::RW_READ_WRITE, "t");
  EXPECT_EQ(read_command_byte(f), 0x93);
  EXPECT_EQ(read_command_byte(i), 0xC7);

  uint8_t payload[WRITE_PAYLOAD_SIZE];
  encode_write_payload(i, params::int_value(-2), payload);
  const uint8_t want_int[12] = {7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(payload, want_int, 12));
  encode_write_payload(f, params::float_value(0.75f), payload);
  const uint8_t want_float[12] = {19, 0, 0, 0, 0x00, 0x00, 0x40, 0x3F, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(payload, want_float, 12));

  const uint8_t int_reply[8] = {0x2A, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(params::as_int(decode_read_reply(i, int_reply)), 42) << "exponent word ignored";
  const uint8_t float_reply[8] = {3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(params::as_float(decode_read_reply(f, float_reply)), 0.75f);
}
