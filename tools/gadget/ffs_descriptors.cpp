#include "ffs_descriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

namespace gadget {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_interface(std::vector<uint8_t>& out, const interface_layout& layout) {
  const uint8_t desc[USB_DT_INTERFACE_SIZE] = {
      /* bLength            */ USB_DT_INTERFACE_SIZE,
      /* bDescriptorType    */ USB_DT_INTERFACE,
      /* bInterfaceNumber   */ 0,  // renumbered by the kernel in the gadget's order
      /* bAlternateSetting  */ 0,
      /* bNumEndpoints      */ 0,
      /* bInterfaceClass    */ layout.interface_class,
      /* bInterfaceSubClass */ layout.subclass,
      /* bInterfaceProtocol */ layout.protocol,
      /* iInterface         */ 0,
  };
  out.insert(out.end(), desc, desc + sizeof desc);
}

void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> descriptors_blob(const interface_layout& layout) {
  uint32_t flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC;
  if (layout.all_control_recipients) flags |= FUNCTIONFS_ALL_CTRL_RECIP;
  std::vector<uint8_t> out;
  put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  put32(out, 0);  // length, set below
  put32(out, flags);
  put32(out, 1);  // full-speed descriptors
  put32(out, 1);  // high-speed descriptors
  put_interface(out, layout);
  put_interface(out, layout);
  set32(out, 4, static_cast<uint32_t>(out.size()));
  return out;
}

std::vector<uint8_t> strings_blob() {
  std::vector<uint8_t> out;
  put32(out, FUNCTIONFS_STRINGS_MAGIC);
  put32(out, 16);  // length of the whole blob
  put32(out, 0);   // strings per language
  put32(out, 0);   // languages
  return out;
}

}  // namespace gadget
