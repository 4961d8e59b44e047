// The FunctionFS blobs the gadget writes: the kernel refuses a blob whose
// length field or counts are wrong, and only the vendor function may ask for
// the device's control requests.

#include "ffs_descriptors.h"

#include <gtest/gtest.h>
#include <linux/usb/functionfs.h>

#include <cstdint>
#include <vector>

namespace {

uint32_t word_at(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(FfsDescriptors, HeaderCountsAndInterfaces) {
  struct row {
    const char* what;
    gadget::interface_layout layout;
    bool all_recipients;
  };
  const row rows[] = {
      {"vendor", gadget::VENDOR_INTERFACE, true},
      {"filler", gadget::FILLER_INTERFACE, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<uint8_t> b = gadget::descriptors_blob(r.layout);
    ASSERT_EQ(b.size(), 20u + 2 * 9);
    EXPECT_EQ(word_at(b, 0), static_cast<uint32_t>(FUNCTIONFS_DESCRIPTORS_MAGIC_V2));
    EXPECT_EQ(word_at(b, 4), b.size()) << "length covers the whole blob";
    const uint32_t flags = word_at(b, 8);
    EXPECT_EQ(flags & (FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC),
              static_cast<uint32_t>(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC));
    EXPECT_EQ((flags & FUNCTIONFS_ALL_CTRL_RECIP) != 0, r.all_recipients);
    EXPECT_EQ(flags & ~static_cast<uint32_t>(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC |
                                             FUNCTIONFS_ALL_CTRL_RECIP),
              0u);
    EXPECT_EQ(word_at(b, 12), 1u);  // full speed: one descriptor
    EXPECT_EQ(word_at(b, 16), 1u);  // high speed: one descriptor
    for (size_t at : {size_t{20}, size_t{29}}) {
      EXPECT_EQ(b[at], 9);      // bLength
      EXPECT_EQ(b[at + 1], 4);  // INTERFACE
      EXPECT_EQ(b[at + 4], 0);  // no endpoints
      EXPECT_EQ(b[at + 5], 0xFF);
    }
  }
}

TEST(FfsDescriptors, EmptyStrings) {
  const std::vector<uint8_t> b = gadget::strings_blob();
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(word_at(b, 0), static_cast<uint32_t>(FUNCTIONFS_STRINGS_MAGIC));
  EXPECT_EQ(word_at(b, 4), 16u);
  EXPECT_EQ(word_at(b, 8), 0u);
  EXPECT_EQ(word_at(b, 12), 0u);
}

}  // namespace
