#include "cli/listings.h"

#include <cstdio>
#include <cstring>

#include "cli/usage.h"

namespace cli {

using params::param_entry;

namespace {

// Prints the non-empty lines of a help text: the first with " %s\n", each
// later one with `later_format` ("%<N>c%.*s\n"), which indents it. Lines are
// the pieces between newlines, printed in place from the entry; an empty piece
// (a leading, trailing or doubled newline) prints nothing of its own.
void print_help_lines(const char* info, const char* later_format) {
  bool first = true;
  for (const char* line = info; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) end = line + std::strlen(line);
    const int length = static_cast<int>(end - line);
    if (length > 0) {
      if (first) {
        std::printf(" %.*s\n", length, line);
      } else {
        std::printf(later_format, ' ', length, line);
      }
      first = false;
    }
    line = *end == '\n' ? end + 1 : end;
  }
  // A text without any line still ends its row.
  if (first) std::printf(" \n");
}

const char* access_word(int rw) {
  if (rw == params::RW_READ_ONLY) return "read-only";
  if (rw == params::RW_WRITE_ONLY) return "write-only";
  return "read-write";
}

}  // namespace

void print_param_header() {
  const char* fmt = "%-22s %-7s %-12s %-12s %-12s %-40s\n";
  std::printf(fmt, "paramater", "type", "max", "min", "r/w", "info");
  std::printf(fmt, "---------", "----", "---", "---", "---", "----");
}

void print_param_info(const param_entry& entry) {
  std::printf("%-22s ", entry.name);
  // The bounds are the table's VALUE_COLUMN texts, written with the row in one
  // printf: a call per value would cost -p a twentieth of its instructions.
  if (entry.type == params::PARAM_INT) {
    std::printf("%-7s %-12d %-12d", "int", params::as_int(entry.max), params::as_int(entry.min));
  } else {
    std::printf("%-7s %-12g %-12g", "float", static_cast<double>(params::as_float(entry.max)),
                static_cast<double>(params::as_float(entry.min)));
  }
  std::printf(" %-12s", access_word(entry.rw));
  print_help_lines(entry.info, "%70c%.*s\n");
}

void list_params(const params::device_type& type) {
  print_param_header();
  const params::param_entry* const rows = type.catalogue;
  const int count = type.num_params;
  for (int slot = 0; slot < count; ++slot) print_param_info(rows[slot]);
  std::fputs("\n", stdout);
}

void list_tuning_cmds(const param_entry* table) {
  for (int slot = 0; slot < params::TUNING_CMD_COUNT; ++slot) {
    const param_entry& entry = table[slot];
    std::printf("%-18s:", entry.name);
    print_help_lines(entry.info, "%20c%.*s\n");
  }
  std::fputs("\n", stdout);
}

void print_param_help(const params::device_type& type, const char* name) {
  const int slot = params::find_param(type, name);
  if (slot == -1) {
    print_usage();
    return;
  }
  print_param_header();
  print_param_info(type.catalogue[slot]);
}

}  // namespace cli
