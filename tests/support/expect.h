#pragma once
// Expected outputs, built independently of afetune: values printed with "%g"
// or as decimal integers, table rows padded to their column widths with help
// lines indented to column 70, and the virtual device's documented initial
// values and coefficients.

#include <cstdint>
#include <string>

#include "params/catalogue.h"

namespace expect {

/// The two device types with the afetune-vdev option that selects each.
struct device_type {
  const char* option;               ///< afetune-vdev option
  const params::device_type* type;  ///< connected-line name, catalogue and count
};
inline constexpr device_type device_types[] = {
    {"--type=smarthome", params::find_device_type(params::DEVICE_TYPE_SMARTHOME)},
    {"--type=smarttv", params::find_device_type(params::DEVICE_TYPE_SMARTTV)},
};

/// The default device type of afetune-vdev: SmartHome.
inline constexpr const params::device_type& default_type = *device_types[0].type;

/// How many entries of the type's catalogue have the access `rw`
/// (params::RW_READ_ONLY, RW_WRITE_ONLY or RW_READ_WRITE).
int count_with_access(const params::device_type& t, int32_t rw);

/// "%g" of the float or "%i" of the integer, by the entry's type.
std::string value_text(const params::param_entry& e, params::param_value v);

/// The virtual device's initial value of an entry: the midpoint of its range.
params::param_value initial_value(const params::param_entry& e);

/// One row of the parameter table, with its continuation lines.
std::string table_row(const params::param_entry& e);

/// The two header lines of the parameter table.
std::string table_header();

/// Coefficients as printed by a dump: each followed by one blank.
std::string nlmodel_dump();
std::string aecfilter_dump(int mic, int count = 2049);

/// AECFILTER of microphone `mic` (0 to 3) on afetune-vdev --coefficients=echo:
/// the noise floor, the direct sound at tap 200 + 12 * mic, the decaying tail
/// and its four reflections, from the rules in the virtual device's manual.
int32_t echo_filter_tap(int mic, int tap);
std::string echo_aecfilter_dump(int mic);

/// The transport's line for a failed transfer of the given errno name.
std::string transport_line(const char* error_text);

}  // namespace expect
