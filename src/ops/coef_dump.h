#pragma once
// Coefficient dumps: the non-linear echo model (NLMODEL) and one microphone's
// echo canceller filter (AECFILTER). Both are fetched the same way, in chunks
// of at most 2048 bytes, each chunk chosen by a select write before its read;
// they differ only in the data of their row in COEF_KINDS.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "ops/results.h"
#include "params/catalogue.h"
#include "transport/control_host_support.h"

namespace ops {

inline constexpr int MODE_GET = 1;  ///< no value given
inline constexpr int MODE_SET = 2;  ///< value given

/// One row per coefficient dump.
struct coef_kind {
  const char* name;      ///< as typed (after upper-casing) and as PRINTALL prints it
  uint8_t resource_id;   ///< resource of the select writes and the chunk reads
  uint8_t read_command;  ///< command byte of the chunk reads, read bit included
  uint32_t count;        ///< coefficients in the whole dump
  bool takes_mic;        ///< a microphone index 0..MIC_INDEX_MAX is given as the value
};

inline constexpr coef_kind COEF_KINDS[] = {
    {"NLMODEL", 22, 0x81, 256, false},
    {"AECFILTER", 23, 0x82, 2049, true},
};

inline constexpr int MIC_INDEX_MAX = 3;
/// Coefficients of one chunk: 2048 bytes, the largest payload of one transfer.
inline constexpr uint32_t COEFS_PER_CHUNK = 512;
inline constexpr int COEF_SELECT_SIZE = 12;

/// The dump called `upper_name` ("NLMODEL" or "AECFILTER", compared exactly);
/// nullptr if none.
constexpr const coef_kind* find_coef_kind(const char* upper_name) {
  for (const coef_kind& kind : COEF_KINDS) {
    // At run time the C library's strcmp, which afetune imports anyway.
    const bool same = std::is_constant_evaluated() ? std::string_view(kind.name) == upper_name
                                                   : std::strcmp(kind.name, upper_name) == 0;
    if (same) return &kind;
  }
  return nullptr;
}

/// The row called `name`, for tables built at compile time: a name that is not
/// in COEF_KINDS fails the build (a null row cannot be followed there).
consteval const coef_kind& coef_kind_named(const char* name) { return *find_coef_kind(name); }

/// Each dump is also a tuning command: its row of params::tuning_cmd_table
/// carries the same name and resource.
constexpr bool dumps_match_tuning_commands() {
  for (const coef_kind& kind : COEF_KINDS) {
    bool found = false;
    for (const params::param_entry& command : params::tuning_cmd_table) {
      found = found || (kind.name == std::string_view(command.name) &&
                        kind.resource_id == command.resource_id);
    }
    if (!found) return false;
  }
  return true;
}
static_assert(dumps_match_tuning_commands(), "COEF_KINDS and tuning_cmd_table disagree");

/// Fills the 12-byte chunk select {0, start_index, mic_index}.
void encode_coef_select(uint32_t start_index, int32_t mic_index, uint8_t* payload);

/// The two transfers of one chunk, to tell which of them failed.
enum coef_transfer : uint8_t {
  COEF_SELECT,  ///< the select write
  COEF_READ,    ///< the chunk read
};

/// Selects and reads one chunk (at most COEFS_PER_CHUNK coefficients starting at `start`) into
/// `out`. Returns the transport's result; prints nothing itself beyond what the transport prints.
/// On a failure `*failed` (when given) says which transfer failed; after a failed select nothing is
/// read. `out` is only meaningful on XFER_OK.
uint8_t read_coef_chunk(transport::connection& conn, const coef_kind& kind, int32_t mic,
                        uint32_t start, int32_t* out, uint32_t count,
                        coef_transfer* failed = nullptr);

/// Reads all `kind.count` coefficients of `mic` into `out` (chunk after chunk). Returns XFER_OK or
/// the first failed transfer's result, with `*failed` (when given) as read_coef_chunk sets it; the
/// chunks before the failing one are in `out`.
uint8_t read_coefficients(transport::connection& conn, const coef_kind& kind, int32_t mic,
                          int32_t* out, coef_transfer* failed = nullptr);

/// Runs a dump from the command line: checks the argument count (a value in
/// MODE_SET exactly when the kind takes a microphone) and the microphone index,
/// then reads chunk after chunk, printing each coefficient as "%d " as it
/// arrives. Returns RESULT_OK, RESULT_ARG_COUNT, RESULT_ABOVE_MAX or
/// RESULT_BELOW_MIN (index range), or RESULT_TRANSFER_FAILED.
command_result dump_coefficients(transport::connection& conn, const coef_kind& kind, int mode,
                                 const char* value_text);

}  // namespace ops
