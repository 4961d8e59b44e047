// The fields of the device information word: type and firmware version.

#include <gtest/gtest.h>

#include <cstdint>

#include "ops/device_ident.h"

TEST(DeviceInfo, Fields) {
  struct row {
    uint32_t word;
    int type, major, minor, patch;
  };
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
