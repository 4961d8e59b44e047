/*
 * Runs one command on a parameter: upper-cases the name, hands coefficient dumps to
 * dump_coefficients, and otherwise finds the catalogue entry, parses the value, checks access and
 * range, and does the transfer. Every refusal returns before anything is sent. Once a transfer has
 * been tried, the outcome is printed as one "NAME:" line and also returned as a result.
 */
#include "ops/param_cmd.h"

#include <cstdio>
#include <cstring>

#include "ops/param_io.h"
#include "ops/value_parse.h"
#include "params/value_text.h"
#include "transport/control_host_support.h"
#include "transport/report.h"

namespace ops {

using params::param_entry;
using params::param_value;

namespace {

// Callers pass the name as typed, so the message shows the user's own spelling.
command_result not_found(const char* name) {
  transport::report_error("Error: parameter %s not found\n", name);
  return RESULT_NOT_FOUND;
}

// Range check of a value to be written; prints the refusal and returns its
// result, or RESULT_OK when the value lies within the inclusive bounds.
command_result check_range(const param_entry& entry, param_value value) {
  // The bound that was crossed picks both the wording and the result: with a maximum of 10, the
  // integer 12 prints "12 > 10" and gives RESULT_ABOVE_MAX.
  const range_position where = range_of(entry, value);
  if (where == IN_RANGE) return RESULT_OK;
  const bool above = where == ABOVE_MAX;
  const param_value bound = above ? entry.max : entry.min;
  const char* side = above ? "greater than the max" : "less than the min";
  const char* relation = above ? ">" : "<";
  if (entry.type == params::PARAM_INT) {
    std::printf("Value given is %s specified: %d %s %d.\n", side, params::as_int(value), relation,
                params::as_int(bound));
  } else {
    std::printf("Value given is %s specified: %f %s %f.\n", side,
                static_cast<double>(params::as_float(value)), relation,
                static_cast<double>(params::as_float(bound)));
  }
  return above ? RESULT_ABOVE_MAX : RESULT_BELOW_MIN;
}

}  // namespace

command_result run_param_command(transport::connection& conn, const params::device_type& type,
                                 const char* name, int mode, const char* value_text) {
  if (name[0] == '\0') return RESULT_OK;

  // No catalogue or tuning command name is longer than the copy can hold, so a
  // longer name can only be unknown.
  char upper[NAME_BUF_SIZE];
  if (!params::upper_case_name(name, upper, sizeof upper)) return not_found(name);

  // Dumps are looked up before the catalogue, because they need several transfers and treat the
  // value as a microphone index.
  if (const coef_kind* kind = find_coef_kind(upper)) {
    return dump_coefficients(conn, *kind, mode, value_text);
  }

  const int slot = params::find_param(type, upper);
  if (slot == -1) return not_found(name);
  const param_entry& entry = type.catalogue[slot];

  // The entry's type picks the parser, and this happens before the mode is examined, so value_text
  // goes through the parser for reads too.
  param_value cell{0};
  if (entry.type == params::PARAM_INT) {
    cell = params::int_value(parse_int_value(value_text));
  } else {
    cell = params::float_value(parse_float_value(value_text));
  }

  uint8_t r;
  // Any mode other than MODE_SET is handled as a read.
  if (mode == MODE_SET) {
    if (entry.rw == params::RW_READ_ONLY) {
      std::printf("Cannot write to read-only parameter\n");
      return RESULT_ACCESS_REFUSED;
    }
    const command_result refused = check_range(entry, cell);
    if (refused != RESULT_OK) return refused;
    r = write_param(conn, entry, cell);
  } else {
    if (!params::readable(entry)) {
      std::printf("Cannot read from write-only parameter\n");
      return RESULT_ACCESS_REFUSED;
    }
    r = read_param(conn, entry, cell);
  }

  // The name is printed only after the transfer, in its upper-case form; a failed transfer shows
  // NA in place of a value.
  std::printf("%s:", upper);
  if (r != transport::XFER_OK) {
    std::printf("NA\n");
  } else {
    params::print_value(entry, cell, params::VALUE_LINE);
  }
  return result_of_transfer(r);
}

}  // namespace ops
