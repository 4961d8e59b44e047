#include "device_model.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vdev {

using params::param_entry;
using params::param_value;

namespace {

constexpr uint8_t TYPE_MASK = 0x60;
constexpr uint8_t TYPE_STANDARD = 0x00;
constexpr uint8_t TYPE_VENDOR = 0x40;
constexpr uint8_t DIR_IN = 0x80;

constexpr uint8_t RES_CONTROL = 0;
constexpr uint8_t RES_DEVICE_INFO = 18;
constexpr uint8_t CMD_DEVICE_INFO = 0xBE;
constexpr uint8_t RES_NLMODEL = 22;
constexpr uint8_t RES_AECFILTER = 23;
constexpr uint32_t NLMODEL_COEFS = 256;
constexpr uint32_t AECFILTER_COEFS = 2049;
constexpr uint8_t READ_BIT = 0x80;
constexpr uint8_t INT_BIT = 0x40;

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int find_slot(const device_model& dev, uint8_t resource, int32_t command) {
  for (int i = 0; i < dev.num_params; ++i) {
    if (dev.catalogue[i].resource_id == resource && dev.catalogue[i].command_id == command) {
      return i;
    }
  }
  return -1;
}

param_value midpoint(const param_entry& e) {
  if (e.type == params::PARAM_INT) {
    const int64_t sum = static_cast<int64_t>(params::as_int(e.min)) + params::as_int(e.max);
    return params::int_value(static_cast<int32_t>(sum / 2));
  }
  return params::float_value((params::as_float(e.min) + params::as_float(e.max)) / 2.0f);
}

param_value clamped(const param_entry& e, param_value v) {
  if (e.type == params::PARAM_INT) {
    const int32_t x = params::as_int(v);
    if (x > params::as_int(e.max)) return e.max;
    if (x < params::as_int(e.min)) return e.min;
    return v;
  }
  const float x = params::as_float(v);
  if (std::isnan(x)) return e.min;
  if (x > params::as_float(e.max)) return e.max;
  if (x < params::as_float(e.min)) return e.min;
  return v;
}

// The fault that applies to the vendor transfer numbered `index`.
fault_kind fault_for(const model_config& c, uint32_t index, bool in) {
  for (int i = 0; i < c.num_faults; ++i) {
    if (c.faults[i].index == index) return c.faults[i].kind;
  }
  return in ? c.fail_reads : c.fail_writes;
}

int coef_slot(uint8_t resource) { return resource == RES_NLMODEL ? 0 : 1; }

int vendor_in(device_model& dev, const setup_packet& s, uint8_t* data) {
  const uint8_t res = static_cast<uint8_t>(s.wIndex);
  if (s.wValue == READ_BIT && res == RES_CONTROL && s.wLength == 1) {
    data[0] = dev.config.control_version;
    return 1;
  }
  if (s.wValue == CMD_DEVICE_INFO && res == RES_DEVICE_INFO && s.wLength == 4) {
    put32(data, dev.config.info_word);
    return 4;
  }
  if ((res == RES_NLMODEL && s.wValue == 0x81) || (res == RES_AECFILTER && s.wValue == 0x82)) {
    const int k = coef_slot(res);
    std::memset(data, 0, s.wLength);
    for (uint32_t i = 0; i < s.wLength / 4u; ++i) {
      put32(data + 4 * i,
            static_cast<uint32_t>(coefficient(dev.config.coefficients, res, dev.select_mic[k],
                                              dev.select_start[k] + i)));
    }
    return s.wLength;
  }
  if ((s.wValue & READ_BIT) == 0 || s.wValue > 0xFF || s.wLength != 8) return -EPIPE;
  const int slot = find_slot(dev, res, s.wValue & 0x3F);
  if (slot < 0) return -EPIPE;
  const param_value v = dev.values[slot];
  // The integer bit asks for the plain value; otherwise the value goes out as
  // a mantissa and a power-of-two exponent.
  if (s.wValue & INT_BIT) {
    put32(data, v.bits);
    put32(data + 4, 0);
  } else {
    int32_t mantissa = 0;
    int32_t exponent = 0;
    encode_float(params::as_float(v), mantissa, exponent);
    put32(data, static_cast<uint32_t>(mantissa));
    put32(data + 4, static_cast<uint32_t>(exponent));
  }
  return 8;
}

int vendor_out(device_model& dev, const setup_packet& s, const uint8_t* data) {
  const uint8_t res = static_cast<uint8_t>(s.wIndex);
  if (s.wValue != 0 || s.wLength != 12) return -EPIPE;
  if (res == RES_NLMODEL || res == RES_AECFILTER) {
    const int k = coef_slot(res);
    dev.select_start[k] = get32(data + 4);
    dev.select_mic[k] = static_cast<int32_t>(get32(data + 8));
    return 12;
  }
  const int slot = find_slot(dev, res, static_cast<int32_t>(get32(data)));
  if (slot < 0) return -EPIPE;
  const param_value v{get32(data + 4)};
  switch (dev.config.writes) {
    case WRITES_STORE: dev.values[slot] = v; break;
    case WRITES_CLAMP: dev.values[slot] = clamped(dev.catalogue[slot], v); break;
    case WRITES_IGNORE: break;
  }
  return 12;
}

constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t GET_CONFIGURATION = 8;

bool is_get_configuration(const setup_packet& s) {
  return s.bmRequestType == DIR_IN && s.bRequest == GET_CONFIGURATION;
}

int standard_request(const device_model& dev, const setup_packet& s, uint8_t* data) {
  if (is_get_configuration(s)) {
    if (s.wValue != 0 || s.wIndex != 0 || s.wLength != 1) return -EPIPE;
    data[0] = static_cast<uint8_t>(dev.configuration);
    return 1;
  }
  if (s.bmRequestType != DIR_IN || s.bRequest != GET_DESCRIPTOR) return -EPIPE;
  uint8_t all[64];
  const size_t n = model_descriptors(dev, all, sizeof all);
  const uint8_t kind = static_cast<uint8_t>(s.wValue >> 8);
  const uint8_t* desc = nullptr;
  size_t len = 0;
  if (kind == 1) {
    desc = all;
    len = all[0];
  } else if (kind == 2 && (s.wValue & 0xFF) == 0) {
    desc = all + all[0];
    len = n - all[0];
  } else {
    return -EPIPE;
  }
  if (len > s.wLength) len = s.wLength;
  std::memcpy(data, desc, len);
  return static_cast<int>(len);
}

}  // namespace

void encode_float(float v, int32_t& mantissa, int32_t& exponent) {
  if (std::isnan(v)) {
    mantissa = 0;
    exponent = 128;
    return;
  }
  if (std::isinf(v)) {
    mantissa = v > 0 ? 1 : -1;
    exponent = 128;
    return;
  }
  if (v == 0.0f) {
    mantissa = 0;
    exponent = 0;
    return;
  }
  int e = 0;
  const float frac = std::frexp(v, &e);  // v = frac * 2^e, 0.5 <= |frac| < 1
  auto m = static_cast<int32_t>(std::ldexp(frac, 24));
  e -= 24;
  while ((m & 1) == 0) {
    m /= 2;
    ++e;
  }
  mantissa = m;
  exponent = e;
}

namespace {

int32_t ramp_coefficient(uint8_t resource, int32_t mic, uint32_t index) {
  if (resource == RES_NLMODEL) {
    return index < NLMODEL_COEFS ? -static_cast<int32_t>(index) - 1 : 0;
  }
  return index < AECFILTER_COEFS ? (mic + 1) * 10000 + static_cast<int32_t>(index) : 0;
}

constexpr int32_t ECHO_MICS = 4;
constexpr int32_t NOISE_FLOOR = 100;
constexpr int64_t DIRECT_LEVEL = 1000000;
constexpr int64_t DIRECT_STEP = 30000;  ///< the farther the microphone, the fainter
constexpr int64_t TAIL_PERMILLE = 300;  ///< tail envelope just after the direct sound
constexpr uint32_t TAIL_HALF_LIFE = 128;
constexpr uint32_t TAIL_PERIOD = 20;  ///< taps of one oscillation of the tail

/// A reflection off a wall: its delay after the direct sound (growing with
/// the microphone's number) and its level in thousandths of the direct sound.
struct reflection {
  uint32_t delay;
  uint32_t delay_per_mic;
  int64_t permille;
};

constexpr reflection REFLECTIONS[] = {
    {29, 6, -450},
    {71, 4, 310},
    {138, 9, -190},
    {251, 2, 120},
};

// Noise in [-NOISE_FLOOR, NOISE_FLOOR]: a hash of the tap, the same every run.
int32_t noise(int32_t mic, uint32_t index) {
  uint32_t h = (index + 1) * 0x9E3779B1u ^ static_cast<uint32_t>(mic) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<int32_t>(h % (2 * NOISE_FLOOR + 1)) - NOISE_FLOOR;
}

// `start` halved every TAIL_HALF_LIFE taps, straight between the halvings.
int64_t envelope(int64_t start, uint32_t k) {
  const uint32_t halvings = k / TAIL_HALF_LIFE;
  if (halvings >= 40) return 0;
  const int64_t high = start >> halvings;
  const int64_t low = start >> (halvings + 1);
  return high - (high - low) * (k % TAIL_HALF_LIFE) / TAIL_HALF_LIFE;
}

constexpr int64_t TAIL_QUARTER = TAIL_PERIOD / 4;

// A triangle wave of period TAIL_PERIOD from TAIL_QUARTER down to
// -TAIL_QUARTER and back.
int64_t triangle(uint32_t k) {
  const int64_t p = k % TAIL_PERIOD;
  return p < 2 * TAIL_QUARTER ? TAIL_QUARTER - p : p - 3 * TAIL_QUARTER;
}

int32_t echo_filter(int32_t mic, uint32_t index) {
  if (index >= AECFILTER_COEFS) return 0;
  const int32_t floor = noise(mic, index);
  if (mic < 0 || mic >= ECHO_MICS || index < echo_peak_tap(mic)) return floor;
  const int64_t direct = DIRECT_LEVEL - DIRECT_STEP * mic;
  const uint32_t k = index - echo_peak_tap(mic);
  if (k == 0) return static_cast<int32_t>(direct);
  int64_t v = floor + envelope(direct * TAIL_PERMILLE / 1000, k) * triangle(k) / TAIL_QUARTER;
  for (const reflection& r : REFLECTIONS) {
    if (k == r.delay + r.delay_per_mic * static_cast<uint32_t>(mic)) {
      v += direct * r.permille / 1000;
    }
  }
  return static_cast<int32_t>(v);
}

constexpr int64_t SOFT_CLIP_TOP = 1000000;

// y = x (3 - x^2) / 2 for x from 1/256 to 1: linear at first, flat at the top.
int32_t soft_clip(uint32_t index) {
  if (index >= NLMODEL_COEFS) return 0;
  const int64_t x = index + 1;
  const int64_t n = NLMODEL_COEFS;
  return static_cast<int32_t>(SOFT_CLIP_TOP * x * (3 * n * n - x * x) / (2 * n * n * n));
}

}  // namespace

int32_t coefficient(coefficient_shape shape, uint8_t resource, int32_t mic, uint32_t index) {
  if (shape == COEFFICIENTS_RAMP) return ramp_coefficient(resource, mic, index);
  return resource == RES_NLMODEL ? soft_clip(index) : echo_filter(mic, index);
}

void model_init(device_model& dev, const model_config& config) {
  dev = device_model{};
  dev.config = config;
  if (const params::device_type* type =
          params::find_device_type(static_cast<int>(config.info_word & 0xFF))) {
    dev.catalogue = type->catalogue;
    dev.num_params = type->num_params;
  }
  for (int i = 0; i < dev.num_params; ++i) dev.values[i] = midpoint(dev.catalogue[i]);
  if (config.kernel_driver) {
    dev.configuration = 1;
    for (int i = 0; i < NUM_INTERFACES; ++i) {
      if (KERNEL_DRIVER_INTERFACES & (1u << i)) dev.holder[i] = HOLDER_KERNEL;
    }
  }
}

bool model_set_value(device_model& dev, const char* name, const char* text) {
  for (int i = 0; i < dev.num_params; ++i) {
    if (std::strcmp(dev.catalogue[i].name, name) != 0) continue;
    char* end = nullptr;
    if (dev.catalogue[i].type == params::PARAM_INT) {
      const long v = std::strtol(text, &end, 0);
      if (end == text || *end != '\0') return false;
      dev.values[i] = params::int_value(static_cast<int32_t>(v));
    } else {
      const float v = std::strtof(text, &end);
      if (end == text || *end != '\0') return false;
      dev.values[i] = params::float_value(v);
    }
    return true;
  }
  return false;
}

transfer_outcome model_control(device_model& dev, const setup_packet& s, uint8_t* data) {
  transfer_outcome out{0, 0};
  const bool in = (s.bmRequestType & DIR_IN) != 0;
  if ((s.bmRequestType & TYPE_MASK) == TYPE_VENDOR) out.vendor_index = ++dev.vendor_transfers;
  if (dev.gone) {
    out.result = -ENODEV;
    return out;
  }
  fault_kind fault = FAULT_NONE;
  if (out.vendor_index != 0) {
    fault = fault_for(dev.config, out.vendor_index, in);
  } else if (is_get_configuration(s)) {
    fault = dev.config.fail_get_config;
  }
  switch (fault) {
    case FAULT_STALL: out.result = -EPIPE; return out;
    case FAULT_TIMEOUT: out.result = -ETIMEDOUT; return out;
    case FAULT_GONE:
      dev.gone = true;
      out.result = -ENODEV;
      return out;
    default: break;
  }
  if ((s.bmRequestType & TYPE_MASK) == TYPE_STANDARD) {
    out.result = standard_request(dev, s, data);
  } else if ((s.bmRequestType & TYPE_MASK) != TYPE_VENDOR || (s.bmRequestType & 0x1F) != 0 ||
             s.bRequest != 0) {
    out.result = -EPIPE;
  } else if (dev.configuration != 1) {
    // The firmware answers vendor requests once configured. They go to the
    // device itself, so no interface claim is needed, as usbfs allows.
    out.result = -EPIPE;
  } else {
    out.result = in ? vendor_in(dev, s, data) : vendor_out(dev, s, data);
  }
  if (fault == FAULT_SHORT && out.result > 0) out.result -= 1;
  return out;
}

fault_kind model_next_fault(const device_model& dev, bool in) {
  if (dev.gone) return FAULT_GONE;
  return fault_for(dev.config, dev.vendor_transfers + 1, in);
}

setup_outcome model_set_configuration(device_model& dev, int client, int configuration) {
  (void)client;  // the kernel refuses every caller alike, the holder too
  if (dev.gone) return {-ENODEV};
  ++dev.set_configs;
  // Nothing may be claimed, not even to select the active configuration again.
  for (int i = 0; i < NUM_INTERFACES; ++i) {
    if (dev.holder[i] != HOLDER_NONE) return {-EBUSY, i, dev.holder[i]};
  }
  if (dev.config.fail_config) return {-EBUSY};
  if (configuration != 0 && configuration != 1) return {-EINVAL};
  dev.configuration = configuration;
  return {0};
}

setup_outcome model_claim_interface(device_model& dev, int client, int interface) {
  if (dev.gone) return {-ENODEV};
  ++dev.claims;
  if (dev.config.fail_claim) return {-EBUSY};
  // usbfs keeps a claim bit per interface number in an unsigned long.
  if (interface < 0 || interface >= 64) return {-EINVAL};
  if (interface < NUM_INTERFACES && dev.holder[interface] == client) return {0};
  if (dev.configuration != 1 || interface >= NUM_INTERFACES) return {-ENOENT};
  if (dev.holder[interface] != HOLDER_NONE) return {-EBUSY, interface, dev.holder[interface]};
  dev.holder[interface] = client;
  return {0};
}

int model_release_interface(device_model& dev, int client, int interface) {
  ++dev.releases;
  if (dev.gone) return -ENODEV;
  if (interface < 0 || interface >= 64) return -EINVAL;
  if (dev.configuration != 1 || interface >= NUM_INTERFACES) return -ENOENT;
  if (dev.holder[interface] != client) return -EINVAL;
  dev.holder[interface] = HOLDER_NONE;
  return 0;
}

uint32_t model_client_gone(device_model& dev, int client) {
  uint32_t released = 0;
  for (int i = 0; i < NUM_INTERFACES; ++i) {
    if (client > 0 && dev.holder[i] == client) {
      dev.holder[i] = HOLDER_NONE;
      released |= 1u << i;
    }
  }
  return released;
}

size_t model_descriptors(const device_model& dev, uint8_t* out, size_t cap) {
  const uint8_t device_desc[18] = {
      18,
      1,  // bLength, DEVICE
      0x00,
      0x02,  // bcdUSB 2.00
      0x00,
      0x00,
      0x00,  // class per interface
      64,    // bMaxPacketSize0
      static_cast<uint8_t>(dev.config.vendor_id),
      static_cast<uint8_t>(dev.config.vendor_id >> 8),
      static_cast<uint8_t>(dev.config.product_id),
      static_cast<uint8_t>(dev.config.product_id >> 8),
      static_cast<uint8_t>(dev.config.info_word >> 8),   // bcdDevice: minor.patch
      static_cast<uint8_t>(dev.config.info_word >> 16),  // major
      0,
      0,
      0,  // no strings
      1,  // bNumConfigurations
  };
  // One configuration with four interfaces without endpoints; interface 3 is
  // the vendor-specific control interface.
  constexpr uint8_t config_desc[9 + 4 * 9] = {
      9,    2, 9 + 4 * 9, 0,    4, 1, 0, 0x80, 50,   9,    4, 0,    0,    0, 0x01,
      0x01, 0, 0,         9,    4, 1, 0, 0,    0x01, 0x02, 0, 0,    9,    4, 2,
      0,    0, 0x01,      0x02, 0, 0, 9, 4,    3,    0,    0, 0xFF, 0x00, 0, 0,
  };
  size_t n = 0;
  for (uint8_t b : device_desc) {
    if (n < cap) out[n++] = b;
  }
  for (uint8_t b : config_desc) {
    if (n < cap) out[n++] = b;
  }
  return n;
}

}  // namespace vdev
