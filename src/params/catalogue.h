#pragma once
// The parameter catalogues of both device types and the tuning command table,
// laid down as constant data, and the lookup by name.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace params {

/// One 32-bit cell, read as a signed integer or as an IEEE-754 single-precision
/// float depending on the entry's type. Holds the raw bits so that bounds,
/// values read and values written are carried unchanged.
struct param_value {
  uint32_t bits;
};

constexpr param_value int_value(int32_t v) { return {static_cast<uint32_t>(v)}; }
constexpr param_value float_value(float v) { return {std::bit_cast<uint32_t>(v)}; }
constexpr int32_t as_int(param_value v) { return static_cast<int32_t>(v.bits); }
constexpr float as_float(param_value v) { return std::bit_cast<float>(v.bits); }

/// Value type codes.
inline constexpr int32_t PARAM_FLOAT = 0;
inline constexpr int32_t PARAM_INT = 1;
inline constexpr int32_t PARAM_TUNING_CMD = 2;

/// Access mode codes.
inline constexpr int32_t RW_READ_ONLY = 0;
inline constexpr int32_t RW_WRITE_ONLY = 1;
inline constexpr int32_t RW_READ_WRITE = 2;

inline constexpr int NAME_SIZE = 31;   ///< name field, NUL included
inline constexpr int INFO_SIZE = 200;  ///< help text field, NUL included

/// Descriptor of one parameter: where it lives on the device, its name, type,
/// inclusive range, access mode and help text (lines separated by '\n').
struct param_entry {
  uint8_t resource_id;
  char name[NAME_SIZE];
  int32_t type;
  int32_t command_id;
  param_value max;
  param_value min;
  int32_t rw;
  char info[INFO_SIZE];
};

/// Whether the entry's value can be read from the device: every access mode
/// but write-only.
constexpr bool readable(const param_entry& e) { return e.rw != RW_WRITE_ONLY; }

/// Builds an entry from its fields. The texts are copied whole; a text that
/// does not fit its field fails constant evaluation of the tables.
constexpr param_entry make_param(uint8_t resource_id, const char* name, int32_t type,
                                 int32_t command_id, param_value max, param_value min, int32_t rw,
                                 const char* info) {
  param_entry e{};
  e.resource_id = resource_id;
  int i = 0;
  for (; name[i] != '\0'; ++i) e.name[i] = name[i];
  e.name[i] = '\0';
  e.type = type;
  e.command_id = command_id;
  e.max = max;
  e.min = min;
  e.rw = rw;
  for (i = 0; info[i] != '\0'; ++i) e.info[i] = info[i];
  e.info[i] = '\0';
  return e;
}

inline constexpr int SMARTHOME_NUM_PARAMS = 51;
inline constexpr int SMARTTV_NUM_PARAMS = 57;
inline constexpr int TUNING_CMD_COUNT = 3;

/// PRINTALL, NLMODEL and AECFILTER, for the tuning command listing; the
/// coefficient dumps check their names and resources against it.
// clang-format off
inline constexpr param_entry tuning_cmd_table[TUNING_CMD_COUNT] = {
    /*  0 */ make_param(19, "PRINTALL",  PARAM_TUNING_CMD, -1, int_value(-1), int_value(-1), RW_READ_ONLY, "Print all the parameters and tuning information"),
    /*  1 */ make_param(22, "NLMODEL",   PARAM_TUNING_CMD, -1, int_value(-1), int_value(-1), RW_READ_ONLY, "Coefficients of the Non-Linear Echo Suppression model"),
    /*  2 */ make_param(23, "AECFILTER", PARAM_TUNING_CMD, -1, int_value(-1), int_value(-1), RW_READ_ONLY, "Coefficients of the AEC filter for a specific  mic. \nIt needs one extra input parameter for the mic index, ex: AECFILTER 0"),
};
// clang-format on

/// Catalogue of device type 2.
extern const param_entry params_smarthome[SMARTHOME_NUM_PARAMS];
/// Catalogue of device type 1.
extern const param_entry params_smarttv[SMARTTV_NUM_PARAMS];

/// Device type codes, the low byte of the device information word.
inline constexpr int DEVICE_TYPE_SMARTTV = 1;
inline constexpr int DEVICE_TYPE_SMARTHOME = 2;

/// What a device type selects: the name the connected line prints, the
/// catalogue and its entry count, and the name of its section in a tuning
/// profile.
struct device_type {
  int code;
  const char* name;
  const param_entry* catalogue;
  int num_params;
  const char* section;
};

/// Every device type there is; any other code is invalid.
inline constexpr device_type DEVICE_TYPES[] = {
    {DEVICE_TYPE_SMARTTV, "SmartTV", params_smarttv, SMARTTV_NUM_PARAMS, "smarttv"},
    {DEVICE_TYPE_SMARTHOME, "SmartHome", params_smarthome, SMARTHOME_NUM_PARAMS, "smarthome"},
};
inline constexpr int DEVICE_TYPE_COUNT = sizeof DEVICE_TYPES / sizeof DEVICE_TYPES[0];

/// The row of `code`; nullptr for an invalid type.
constexpr const device_type* find_device_type(int code) {
  for (const device_type& t : DEVICE_TYPES) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

/// A letter upper-cased as names are matched: ASCII only, as toupper does in
/// the C locale.
constexpr char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Copies the NUL-terminated `name` upper-cased into `out`, which holds `size`
/// bytes. Returns false, with `out` unusable, when the name does not fit.
constexpr bool upper_case_name(const char* name, char* out, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    out[i] = upper_ascii(name[i]);
    if (name[i] == '\0') return true;
  }
  return false;
}

/// Slot of the entry of the catalogue of `type` whose name equals `name`
/// exactly; -1 when there is none.
int find_param(const device_type& type, const char* name);

}  // namespace params
