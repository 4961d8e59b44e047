#pragma once
// Tuning profiles: the text format a person edits and afetunectl stores,
// restores and compares. Pure: text in, checked values out, and back.
//
// A profile is INI-like. "[smarthome]" and "[smarttv]" open the section of a
// device type; inside, "NAME = VALUE" lines hold one parameter each (names in
// any case). "#" starts a comment anywhere on a line; blanks around names,
// values and whole lines, blank lines and CRLF line ends are ignored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "params/catalogue.h"

namespace ops {

/// Largest profile accepted, in bytes. A full profile of both types is a few
/// kilobytes; anything near this is not a profile.
inline constexpr size_t PROFILE_MAX_BYTES = 1 << 20;
/// Longest line accepted, in bytes, without its line end.
inline constexpr size_t PROFILE_MAX_LINE = 1024;
/// Room for every parameter of the larger catalogue.
inline constexpr int PROFILE_MAX_VALUES = 64;
static_assert(
    [] {
      for (const params::device_type& t : params::DEVICE_TYPES) {
        if (t.num_params > PROFILE_MAX_VALUES) return false;
      }
      return true;
    }(),
    "a catalogue has more entries than a profile section holds");
/// Room for the text store writes of either type.
inline constexpr size_t PROFILE_TEXT_MAX = 16384;

/// Slot of the entry of `table` (first `count` slots) whose name equals
/// `name` in any letter case; -1 when there is none.
int find_name_any_case(const params::param_entry* table, int count, std::string_view name);

/// Outcome of checking one value text against its entry.
enum value_check : int {
  VALUE_OK = 0,
  VALUE_EMPTY,     ///< nothing after the '='
  VALUE_INVALID,   ///< not a number of the entry's type
  VALUE_TRAILING,  ///< a number followed by something else
  VALUE_NAN,       ///< a float that is not a number
  VALUE_TINY,      ///< a float that is not zero, held only as zero or a denormal
  VALUE_ABOVE,     ///< above the entry's maximum
  VALUE_BELOW,     ///< below the entry's minimum
};

/// Parses a whole value text as afetune reads a value ("%d" decimal integers;
/// floats in any strtof notation) and checks it against the entry's inclusive
/// range. Unlike afetune's prefix parse, the text must be the number alone;
/// -0 reads as 0 (the device has no signed zero), and a float too close to
/// zero for single precision's normal range is refused.
/// `out` is written only on VALUE_OK.
value_check parse_profile_value(const params::param_entry& entry, std::string_view text,
                                params::param_value& out);

/// One parameter of a section, in file order.
struct profile_value {
  int slot;  ///< in the section's catalogue
  params::param_value value;
  int line;
};

struct profile_section {
  bool present;  ///< the file has a header for this type
  int count;
  profile_value values[PROFILE_MAX_VALUES];
};

/// A checked profile: one section per entry of params::DEVICE_TYPES.
struct profile {
  profile_section sections[params::DEVICE_TYPE_COUNT];
};

/// Receives each problem of a profile: the line it is on (0 when it concerns
/// the whole file) and what is wrong, as one line of text without a newline.
using profile_error_sink = std::function<void(int line, const char* what)>;

/// Parses and checks a whole profile: every section against its own
/// catalogue, every bad line reported to `sink`. Returns the number of
/// errors; `out` is usable only when it is 0.
int parse_profile(std::string_view text, profile& out, const profile_error_sink& sink);

/// Checks NAME=VALUE texts (command-line arguments, a form's fields) against
/// the catalogue of `type` with the rules of a profile line: blanks around
/// the name and the value are ignored, the name is known in any letter case,
/// writable and given once, and the whole value text is a number of its type
/// within range. Fills `out` with the values in the order given, each with
/// its position (from 1) as its line, and sets `out.present`. Every fault
/// goes to `sink` with the position of its text, as "AGCGAIN: 'x' is not a
/// number". Returns the number of faults; `out` is usable only when it is 0.
int check_assignments(const params::device_type& type, const std::string_view* texts, int count,
                      profile_section& out, const profile_error_sink& sink);

/// The section of `type` in a parsed profile.
const profile_section& section_of(const profile& p, const params::device_type& type);

/// Where a stored profile came from, for its header comment.
struct profile_origin {
  const params::device_type* type;
  int firmware_major, firmware_minor, firmware_patch;
  int bus, devnum;
  const char* time_text;  ///< e.g. "2026-12-18 17:50:00 UTC"
};

/// Text of a stored profile: a header comment, the type's section and, in
/// catalogue order, "NAME = VALUE" for each read-write entry and
/// "# NAME = VALUE (read-only)" for each read-only one. `values` is indexed
/// by slot; write-only slots are skipped and their cells not looked at.
/// Returns the length written to `out` (at most PROFILE_TEXT_MAX bytes are
/// needed), or 0 when `cap` is too small.
size_t format_profile(const profile_origin& origin, const params::param_value* values, char* out,
                      size_t cap);

}  // namespace ops
