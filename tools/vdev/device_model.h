#pragma once
// The emulated voice processor: its descriptors and its side of the control
// protocol, as pure logic with no I/O. The umockdev glue feeds it the control
// transfers and interface requests that arrive through usbfs.

#include <cstddef>
#include <cstdint>

#include "params/catalogue.h"

namespace vdev {

enum fault_kind : uint8_t {
  FAULT_NONE,
  FAULT_STALL,    ///< the transfer fails with EPIPE
  FAULT_TIMEOUT,  ///< the transfer fails with ETIMEDOUT
  FAULT_GONE,     ///< this and every later request fails with ENODEV
  FAULT_SHORT,    ///< the transfer moves one byte less than asked
};

enum write_mode : uint8_t {
  WRITES_STORE,   ///< a write is stored and read back as written
  WRITES_CLAMP,   ///< a write is clamped to the parameter's bounds
  WRITES_IGNORE,  ///< a write is acknowledged and dropped
};

/// What the coefficient dumps read.
enum coefficient_shape : uint8_t {
  COEFFICIENTS_RAMP,  ///< easy to recognise: each index reads a value of its own
  COEFFICIENTS_ECHO,  ///< shaped like a real device's: room impulse responses
};

/// What the live values do over time.
enum scene_kind : uint8_t {
  SCENE_NONE,    ///< every value stays as set
  SCENE_TALKER,  ///< a talker walks around the device, speaking now and then
};

/// Fault of the Nth vendor control transfer (counted from 1).
struct fault_rule {
  uint32_t index;
  fault_kind kind;
};

inline constexpr int MAX_FAULT_RULES = 64;

struct model_config {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint32_t info_word = 0x00012302;  ///< SmartHome, firmware 1.2.3
  uint8_t control_version = 0x10;
  write_mode writes = WRITES_STORE;
  coefficient_shape coefficients = COEFFICIENTS_RAMP;
  /// As after enumeration on a Linux host: configuration 1 active and the
  /// audio interfaces bound to the kernel's sound driver. Without it the
  /// device is bare: unconfigured, no interface bound.
  bool kernel_driver = true;
  bool fail_config = false;                 ///< every SET_CONFIGURATION fails with EBUSY
  bool fail_claim = false;                  ///< every interface claim fails with EBUSY
  fault_kind fail_get_config = FAULT_NONE;  ///< applied to every GET_CONFIGURATION
  fault_rule faults[MAX_FAULT_RULES] = {};
  int num_faults = 0;
  fault_kind fail_writes = FAULT_NONE;  ///< applied to every vendor write
  fault_kind fail_reads = FAULT_NONE;   ///< applied to every vendor read
  scene_kind scene = SCENE_NONE;
  uint32_t seed = 1;  ///< of the scene: the same seed, the same talker
};

/// Builds the device information word: type in bits 0-7, patch 8-11,
/// minor 12-15, major 16-23.
constexpr uint32_t make_info_word(int type, int major, int minor, int patch) {
  return static_cast<uint32_t>(type & 0xFF) | static_cast<uint32_t>(patch & 0xF) << 8 |
         static_cast<uint32_t>(minor & 0xF) << 12 | static_cast<uint32_t>(major & 0xFF) << 16;
}

inline constexpr int MAX_PARAMS = 64;
static_assert(params::SMARTHOME_NUM_PARAMS <= MAX_PARAMS &&
                  params::SMARTTV_NUM_PARAMS <= MAX_PARAMS,
              "the model keeps a value for every parameter of either catalogue");
inline constexpr uint8_t CONTROL_INTERFACE = 3;
inline constexpr int NUM_INTERFACES = 4;

/// The kernel driver that binds the audio interfaces (0 to 2) on a real host.
inline constexpr const char* KERNEL_DRIVER_NAME = "snd-usb-audio";
inline constexpr uint32_t KERNEL_DRIVER_INTERFACES = 0x7;

/// Who holds an interface: nobody, the kernel driver, or a usbfs client
/// (an open file of the device node), numbered from 1 by the caller.
inline constexpr int HOLDER_NONE = 0;
inline constexpr int HOLDER_KERNEL = -1;

struct device_model {
  model_config config;
  const params::param_entry* catalogue = nullptr;  ///< none for an unknown type
  int num_params = 0;
  params::param_value values[MAX_PARAMS] = {};
  uint32_t select_start[2] = {};  ///< chunk start of NLMODEL and AECFILTER
  int32_t select_mic[2] = {};
  uint32_t vendor_transfers = 0;  ///< vendor control transfers seen so far
  bool gone = false;
  int configuration = 0;            ///< active configuration, 0 when unconfigured
  int holder[NUM_INTERFACES] = {};  ///< HOLDER_NONE, HOLDER_KERNEL or a client
  int claims = 0;
  int releases = 0;
  int set_configs = 0;
  /// Slots of DOAANGLE, VOICEACTIVITY and AGCGAIN, which a scene drives; -1
  /// where the catalogue has no such parameter.
  int scene_slot[3] = {-1, -1, -1};
};

struct setup_packet {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
};

struct transfer_outcome {
  int result;             ///< bytes moved, or -errno
  uint32_t vendor_index;  ///< 1-based number of a vendor transfer, 0 otherwise
};

/// Resets the model to its initial state: every parameter at the midpoint of
/// its range, coefficient selects at 0.
void model_init(device_model& dev, const model_config& config);

/// Sets a parameter's initial value from text ("%d" or "%f" style, by the
/// parameter's type). Returns false for a name the catalogue does not hold or
/// a text that is not a number.
bool model_set_value(device_model& dev, const char* name, const char* text);

/// The device's clock: `ms` milliseconds since it started. A scene sets the
/// values it drives to what they are at that moment; without one nothing
/// changes. Call it before a transfer, with a clock that never goes back.
void model_set_time(device_model& dev, uint64_t ms);

/// The talker scene at one moment. Time runs in utterances of
/// TALKER_CYCLE_MS: in each, after a pause of 300 to 999 ms, the talker
/// speaks for 1,500 to 2,999 ms, both drawn from the seed and the
/// utterance's number. Meanwhile the talker walks around the device at 20
/// to 40 degrees a second, clockwise or not, from a starting bearing, all
/// drawn from the seed. The direction of arrival follows the talker while
/// it speaks and holds its last bearing in the pauses. The gain control
/// rises from TALKER_REST_GAIN towards a level of 8 to 31 (drawn per
/// utterance) while the talker speaks, and is back at rest 300 ms after;
/// it is given in hundredths.
struct talker_sample {
  int32_t doa_degrees;  ///< 0 to 359
  bool speaking;
  float agc_gain;
};
inline constexpr uint64_t TALKER_CYCLE_MS = 4000;
inline constexpr float TALKER_REST_GAIN = 4.0f;
talker_sample talker_at(uint32_t seed, uint64_t ms);

/// Handles one control transfer. `data` holds wLength bytes: the payload of an
/// OUT transfer, or the buffer an IN transfer fills.
transfer_outcome model_control(device_model& dev, const setup_packet& setup, uint8_t* data);

/// The fault the next vendor transfer meets, in direction IN when `in`:
/// FAULT_GONE once the device is gone. A device on a real bus asks before it
/// takes a write's data, since after the data stage it can no longer stall.
fault_kind model_next_fault(const device_model& dev, bool in);

/// Result of a configuration or interface request. When an interface is in
/// the way (EBUSY), `interface` and `holder` name it and whoever holds it;
/// a refusal forced by the configuration has interface -1.
struct setup_outcome {
  int result;  ///< 0 or -errno
  int interface = -1;
  int holder = HOLDER_NONE;
};

/// SET_CONFIGURATION from usbfs `client`, by the kernel's rules: EBUSY while
/// any interface is bound or claimed by anyone (the caller too), even for the
/// active configuration; EINVAL for a configuration the device lacks; 0
/// unconfigures.
setup_outcome model_set_configuration(device_model& dev, int client, int configuration);

/// Claims `interface` for `client`: EBUSY when the kernel driver or another
/// client holds it, ENOENT when the active configuration has no such
/// interface; a client's repeated claim of its own interface succeeds.
setup_outcome model_claim_interface(device_model& dev, int client, int interface);

/// Releases `client`'s claim: EINVAL when it does not hold `interface`.
int model_release_interface(device_model& dev, int client, int interface);

/// `client` closed the node or went away: every interface it held is free.
/// Returns the released interfaces, a bit each.
uint32_t model_client_gone(device_model& dev, int client);

/// Descriptor types and sizes.
inline constexpr uint8_t DESC_DEVICE = 1;
inline constexpr uint8_t DESC_CONFIGURATION = 2;
inline constexpr uint8_t DESC_INTERFACE = 4;
inline constexpr uint8_t DEVICE_SIZE = 18;
inline constexpr uint8_t CONFIGURATION_SIZE = 9;
inline constexpr uint8_t INTERFACE_SIZE = 9;
/// Largest packet of the default pipe.
inline constexpr uint8_t MAX_PACKET_SIZE = 64;
/// Every descriptor byte the device has.
inline constexpr size_t DESCRIPTORS_SIZE =
    DEVICE_SIZE + CONFIGURATION_SIZE + NUM_INTERFACES * INTERFACE_SIZE;

/// The bytes a read of the device node returns: the device descriptor, then
/// the configuration descriptor with its interfaces. Returns the count
/// written (at most `cap`).
size_t model_descriptors(const device_model& dev, uint8_t* out, size_t cap);

/// Mantissa and power-of-two exponent with mantissa * 2^exponent == v exactly,
/// the mantissa odd (or 0). Infinities travel as exponent 128, NaN as 0 * 2^128.
void encode_float(float v, int32_t& mantissa, int32_t& exponent);

/// The model's coefficients, 0 past the end (256 for NLMODEL, 2049 for
/// AECFILTER).
///
/// Ramp: NLMODEL i is -(i + 1); AECFILTER of microphone m at index i is
/// (m + 1) * 10000 + i.
///
/// Echo: AECFILTER of microphone m (0 to 3) is the impulse response of the
/// path from the loudspeaker to that microphone. A noise floor of at most 100
/// (a hash of m and i) runs through it; the direct sound arrives at tap
/// echo_peak_tap(m) with 1,000,000 - 30,000 * m, the largest magnitude of the
/// filter; after it comes an oscillating tail whose envelope halves every
/// 128 taps, with four sparse reflections. Another microphone number reads the
/// noise floor alone. NLMODEL is a cubic soft-clipping curve rising from 0 to
/// 1,000,000 at its last coefficient.
int32_t coefficient(coefficient_shape shape, uint8_t resource, int32_t mic, uint32_t index);

/// Tap of the direct sound in microphone `mic`'s echo-shaped filter: the
/// microphones sit at different distances from the loudspeaker.
constexpr uint32_t echo_peak_tap(int32_t mic) { return 200 + 12 * static_cast<uint32_t>(mic); }

}  // namespace vdev
