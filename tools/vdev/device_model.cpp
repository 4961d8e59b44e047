#include "device_model.h"

#include <algorithm>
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
constexpr uint8_t COMMAND_MASK = 0x3F;    ///< wValue of a read: the command id below the bits
constexpr uint8_t RECIPIENT_MASK = 0x1F;  ///< bmRequestType: device, interface, ...
constexpr uint8_t RECIPIENT_DEVICE = 0;
constexpr uint8_t VENDOR_REQUEST = 0;  ///< bRequest of every vendor transfer
/// wValue of the coefficient reads, the read bit with the resource's own code.
constexpr uint16_t READ_NLMODEL = READ_BIT | 0x01;
constexpr uint16_t READ_AECFILTER = READ_BIT | 0x02;
/// Payloads: a write carries command, value and a spare word; a read
/// returns a value and its exponent.
constexpr uint16_t WRITE_PAYLOAD = 12;
constexpr uint16_t READ_PAYLOAD = 8;
/// usbfs keeps a claim bit per interface number in an unsigned long.
constexpr int USBFS_INTERFACE_BITS = 64;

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
  if ((res == RES_NLMODEL && s.wValue == READ_NLMODEL) ||
      (res == RES_AECFILTER && s.wValue == READ_AECFILTER)) {
    const int k = coef_slot(res);
    std::memset(data, 0, s.wLength);
    for (uint32_t i = 0; i < s.wLength / 4u; ++i) {
      put32(data + 4 * i,
            static_cast<uint32_t>(coefficient(dev.config.coefficients, res, dev.select_mic[k],
                                              dev.select_start[k] + i)));
    }
    return s.wLength;
  }
  if ((s.wValue & READ_BIT) == 0 || s.wValue > 0xFF || s.wLength != READ_PAYLOAD) return -EPIPE;
  const int slot = find_slot(dev, res, s.wValue & COMMAND_MASK);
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
  return READ_PAYLOAD;
}

int vendor_out(device_model& dev, const setup_packet& s, const uint8_t* data) {
  const uint8_t res = static_cast<uint8_t>(s.wIndex);
  if (s.wValue != 0 || s.wLength != WRITE_PAYLOAD) return -EPIPE;
  if (res == RES_NLMODEL || res == RES_AECFILTER) {
    const int k = coef_slot(res);
    dev.select_start[k] = get32(data + 4);
    dev.select_mic[k] = static_cast<int32_t>(get32(data + 8));
    return WRITE_PAYLOAD;
  }
  const int slot = find_slot(dev, res, static_cast<int32_t>(get32(data)));
  if (slot < 0) return -EPIPE;
  const param_value v{get32(data + 4)};
  switch (dev.config.writes) {
    case WRITES_STORE: dev.values[slot] = v; break;
    case WRITES_CLAMP: dev.values[slot] = clamped(dev.catalogue[slot], v); break;
    case WRITES_IGNORE: break;
  }
  return WRITE_PAYLOAD;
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
  uint8_t all[DESCRIPTORS_SIZE];
  const size_t n = model_descriptors(dev, all, sizeof all);
  const uint8_t kind = static_cast<uint8_t>(s.wValue >> 8);
  const uint8_t* desc = nullptr;
  size_t len = 0;
  if (kind == DESC_DEVICE) {
    desc = all;
    len = all[0];
  } else if (kind == DESC_CONFIGURATION && (s.wValue & 0xFF) == 0) {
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

namespace {

// The scene's draws: a hash of the seed, what is drawn (`salt`) and the
// utterance, uniform enough for the ranges below.
uint32_t draw(uint32_t seed, uint32_t salt, uint64_t k) {
  uint64_t x = (static_cast<uint64_t>(seed) << 32 | salt) ^ (k * 0x9E3779B97F4A7C15ull);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<uint32_t>(x);
}

enum : uint32_t { DRAW_ONSET, DRAW_LENGTH, DRAW_LEVEL, DRAW_BEARING, DRAW_PACE, DRAW_WAY };

constexpr float RISE_MS = 400.0f;  ///< time constant of the gain's rise while speaking
constexpr uint64_t FALL_MS = 300;  ///< the gain is back at rest this long after speech

struct utterance {
  uint64_t start;  ///< ms at which the talker starts speaking
  uint64_t end;    ///< and stops
  float level;     ///< the gain the control heads for meanwhile
};

// Utterance `k` starts 300 to 999 ms into its cycle and lasts 1,500 to
// 2,999 ms, so the pause before the next is at least FALL_MS: every
// utterance begins with the gain at rest, whatever came before.
utterance utterance_of(uint32_t seed, uint64_t k) {
  const uint64_t start = k * TALKER_CYCLE_MS + 300 + draw(seed, DRAW_ONSET, k) % 700;
  return {start, start + 1500 + draw(seed, DRAW_LENGTH, k) % 1500,
          8.0f + static_cast<float>(draw(seed, DRAW_LEVEL, k) % 24)};
}
static_assert(300 + 699 + 1500 + 1499 + FALL_MS <= TALKER_CYCLE_MS + 300);

// The talker's bearing at `ms`, walking at a steady pace.
int32_t bearing(uint32_t seed, uint64_t ms) {
  const uint64_t start = draw(seed, DRAW_BEARING, 0) % 360;
  const uint64_t pace = 20 + draw(seed, DRAW_PACE, 0) % 21;  // degrees a second
  const uint64_t walked = ms * pace / 1000 % 360;
  const bool clockwise = draw(seed, DRAW_WAY, 0) % 2 == 0;
  return static_cast<int32_t>(clockwise ? (start + walked) % 360 : (start + 360 - walked) % 360);
}

// The gain `ms` into utterance `u`, rising from rest towards its level.
float risen(const utterance& u, uint64_t ms) {
  const float rest = TALKER_REST_GAIN;
  return u.level + (rest - u.level) * std::exp(-static_cast<float>(ms - u.start) / RISE_MS);
}

// The gain `since_ms` after speech that left it at `from`: back at rest
// after FALL_MS, slowing down as it gets there.
float fallen(float from, uint64_t since_ms) {
  if (since_ms >= FALL_MS) return TALKER_REST_GAIN;
  const float left = 1.0f - static_cast<float>(since_ms) / static_cast<float>(FALL_MS);
  return TALKER_REST_GAIN + (from - TALKER_REST_GAIN) * left * left;
}

}  // namespace

talker_sample talker_at(uint32_t seed, uint64_t ms) {
  const uint64_t k = ms / TALKER_CYCLE_MS;
  const utterance now = utterance_of(seed, k);
  talker_sample out{};
  if (ms >= now.start && ms < now.end) {
    out = {bearing(seed, ms), true, risen(now, ms)};
  } else if (ms >= now.end) {
    out = {bearing(seed, now.end), false, fallen(risen(now, now.end), ms - now.end)};
  } else if (k > 0) {
    // Before this cycle's utterance: the pause after the last one.
    const utterance last = utterance_of(seed, k - 1);
    out = {bearing(seed, last.end), false, fallen(risen(last, last.end), ms - last.end)};
  } else {
    out = {bearing(seed, 0), false, TALKER_REST_GAIN};
  }
  out.agc_gain = std::round(out.agc_gain * 100.0f) / 100.0f;
  return out;
}

void model_set_time(device_model& dev, uint64_t ms) {
  if (dev.config.scene != SCENE_TALKER) return;
  const talker_sample t = talker_at(dev.config.seed, ms);
  const param_value driven[3] = {params::int_value(t.doa_degrees),
                                 params::int_value(t.speaking ? 1 : 0),
                                 params::float_value(t.agc_gain)};
  for (int i = 0; i < 3; ++i) {
    if (dev.scene_slot[i] >= 0) dev.values[dev.scene_slot[i]] = driven[i];
  }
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
  constexpr const char* SCENE_NAMES[] = {"DOAANGLE", "VOICEACTIVITY", "AGCGAIN"};
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < dev.num_params; ++i) {
      if (std::strcmp(dev.catalogue[i].name, SCENE_NAMES[s]) == 0) dev.scene_slot[s] = i;
    }
  }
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
  } else if ((s.bmRequestType & TYPE_MASK) != TYPE_VENDOR ||
             (s.bmRequestType & RECIPIENT_MASK) != RECIPIENT_DEVICE ||
             s.bRequest != VENDOR_REQUEST) {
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
  if (interface < 0 || interface >= USBFS_INTERFACE_BITS) return {-EINVAL};
  if (interface < NUM_INTERFACES && dev.holder[interface] == client) return {0};
  if (dev.configuration != 1 || interface >= NUM_INTERFACES) return {-ENOENT};
  if (dev.holder[interface] != HOLDER_NONE) return {-EBUSY, interface, dev.holder[interface]};
  dev.holder[interface] = client;
  return {0};
}

int model_release_interface(device_model& dev, int client, int interface) {
  ++dev.releases;
  if (dev.gone) return -ENODEV;
  if (interface < 0 || interface >= USBFS_INTERFACE_BITS) return -EINVAL;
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

namespace {

// The descriptors as USB 2.0's chapter 9 lays them out, field by field.
struct device_descriptor {
  uint8_t bLength, bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize0;
  uint16_t idVendor, idProduct, bcdDevice;
  uint8_t iManufacturer, iProduct, iSerialNumber, bNumConfigurations;
};

struct configuration_descriptor {
  uint8_t bLength, bDescriptorType;
  uint16_t wTotalLength;
  uint8_t bNumInterfaces, bConfigurationValue, iConfiguration, bmAttributes, bMaxPower;
};

struct interface_descriptor {
  uint8_t bLength, bDescriptorType, bInterfaceNumber, bAlternateSetting, bNumEndpoints;
  uint8_t bInterfaceClass, bInterfaceSubClass, bInterfaceProtocol, iInterface;
};

constexpr uint16_t USB_2_0 = 0x0200;
constexpr uint8_t PER_INTERFACE = 0x00;  ///< class, subclass and protocol: see the interfaces
constexpr uint8_t NO_STRING = 0;
constexpr uint8_t BUS_POWERED = 0x80;    ///< bmAttributes: bit 7 is always set
constexpr uint8_t MAX_POWER_100MA = 50;  ///< bMaxPower counts 2 mA
constexpr uint8_t CLASS_AUDIO = 0x01;
constexpr uint8_t SUBCLASS_AUDIOCONTROL = 0x01;
constexpr uint8_t SUBCLASS_AUDIOSTREAMING = 0x02;
constexpr uint8_t CLASS_VENDOR = 0xFF;
constexpr uint8_t SUBCLASS_NONE = 0x00;
constexpr uint8_t NO_PROTOCOL = 0x00;
constexpr uint8_t CONFIGURATION_VALUE = 1;
constexpr uint8_t NUM_CONFIGURATIONS = 1;

// Three audio interfaces for the sound driver, then the vendor-specific
// control interface; none has endpoints besides the default pipe.
// clang-format off
constexpr interface_descriptor INTERFACES[] = {
//  bLength         bDescriptorType  bInterfaceNumber    bAlternateSetting bNumEndpoints bInterfaceClass bInterfaceSubClass       bInterfaceProtocol iInterface
  { INTERFACE_SIZE, DESC_INTERFACE,  0,                  0,                0,            CLASS_AUDIO,    SUBCLASS_AUDIOCONTROL,   NO_PROTOCOL,       NO_STRING },
  { INTERFACE_SIZE, DESC_INTERFACE,  1,                  0,                0,            CLASS_AUDIO,    SUBCLASS_AUDIOSTREAMING, NO_PROTOCOL,       NO_STRING },
  { INTERFACE_SIZE, DESC_INTERFACE,  2,                  0,                0,            CLASS_AUDIO,    SUBCLASS_AUDIOSTREAMING, NO_PROTOCOL,       NO_STRING },
  { INTERFACE_SIZE, DESC_INTERFACE,  CONTROL_INTERFACE,  0,                0,            CLASS_VENDOR,   SUBCLASS_NONE,           NO_PROTOCOL,       NO_STRING },
};
static_assert(sizeof INTERFACES / sizeof INTERFACES[0] == NUM_INTERFACES);

constexpr uint16_t TOTAL_LENGTH = CONFIGURATION_SIZE + NUM_INTERFACES * INTERFACE_SIZE;

constexpr configuration_descriptor CONFIGURATION =
//  bLength             bDescriptorType     wTotalLength  bNumInterfaces  bConfigurationValue  iConfiguration  bmAttributes  bMaxPower
  { CONFIGURATION_SIZE, DESC_CONFIGURATION, TOTAL_LENGTH, NUM_INTERFACES, CONFIGURATION_VALUE, NO_STRING,      BUS_POWERED,  MAX_POWER_100MA };
// clang-format on

// Little-endian bytes into `out`, as far as `cap` allows.
struct writer {
  uint8_t* out;
  size_t cap;
  size_t n = 0;
  void byte(uint8_t b) {
    if (n < cap) out[n] = b;
    ++n;
  }
  void word(uint16_t w) {
    byte(static_cast<uint8_t>(w));
    byte(static_cast<uint8_t>(w >> 8));
  }
};

}  // namespace

size_t model_descriptors(const device_model& dev, uint8_t* out, size_t cap) {
  // bcdDevice is the firmware: major as the high byte, minor.patch the low.
  const auto firmware = static_cast<uint16_t>(dev.config.info_word >> 8);
  // clang-format off
  const device_descriptor device =
  //  bLength      bDescriptorType bcdUSB   bDeviceClass   bDeviceSubClass bDeviceProtocol bMaxPacketSize0  idVendor              idProduct              bcdDevice iManufacturer iProduct   iSerialNumber bNumConfigurations
    { DEVICE_SIZE, DESC_DEVICE,    USB_2_0, PER_INTERFACE, PER_INTERFACE,  PER_INTERFACE,  MAX_PACKET_SIZE, dev.config.vendor_id, dev.config.product_id, firmware, NO_STRING,    NO_STRING, NO_STRING,    NUM_CONFIGURATIONS };
  // clang-format on
  writer w{out, cap};
  w.byte(device.bLength);
  w.byte(device.bDescriptorType);
  w.word(device.bcdUSB);
  w.byte(device.bDeviceClass);
  w.byte(device.bDeviceSubClass);
  w.byte(device.bDeviceProtocol);
  w.byte(device.bMaxPacketSize0);
  w.word(device.idVendor);
  w.word(device.idProduct);
  w.word(device.bcdDevice);
  w.byte(device.iManufacturer);
  w.byte(device.iProduct);
  w.byte(device.iSerialNumber);
  w.byte(device.bNumConfigurations);

  const configuration_descriptor& c = CONFIGURATION;
  w.byte(c.bLength);
  w.byte(c.bDescriptorType);
  w.word(c.wTotalLength);
  w.byte(c.bNumInterfaces);
  w.byte(c.bConfigurationValue);
  w.byte(c.iConfiguration);
  w.byte(c.bmAttributes);
  w.byte(c.bMaxPower);

  for (const interface_descriptor& i : INTERFACES) {
    for (uint8_t b :
         {i.bLength, i.bDescriptorType, i.bInterfaceNumber, i.bAlternateSetting, i.bNumEndpoints,
          i.bInterfaceClass, i.bInterfaceSubClass, i.bInterfaceProtocol, i.iInterface}) {
      w.byte(b);
    }
  }
  return std::min(w.n, cap);
}

}  // namespace vdev
