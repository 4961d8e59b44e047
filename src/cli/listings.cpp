#include "cli/listings.h"

#include <cstdio>
#include <cstring>

#include "cli/usage.h"

namespace cli {

using params::param_entry;

namespace {

// Prints the non-empty lines of a help text: the first with " %s\n", each
// later one with `later_format`, which indents it. strtok cuts the caller's
// copy of the text, never the catalogue's.
void print_help_lines(char* info, const char* later_format) {
  const char* line = std::strtok(info, "\n");
  if (line == nullptr) {
    std::printf(" %s\n", "");
    return;
  }
  std::printf(" %s\n", line);
  while ((line = std::strtok(nullptr, "\n")) != nullptr) std::printf(later_format, ' ', line);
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

void print_param_info(param_entry entry) {
  std::printf("%-22s ", entry.name);
  if (entry.type == params::PARAM_INT) {
    std::printf("%-7s %-12d %-12d", "int", params::as_int(entry.max), params::as_int(entry.min));
  } else {
    std::printf("%-7s %-12g %-12g", "float", static_cast<double>(params::as_float(entry.max)),
                static_cast<double>(params::as_float(entry.min)));
  }
  std::printf(" %-12s", access_word(entry.rw));
  print_help_lines(entry.info, "%70c%s\n");
}

void list_params(const param_entry* catalogue) {
  print_param_header();
  for (int slot = 0; slot < params::num_params; ++slot) print_param_info(catalogue[slot]);
  std::fputs("\n", stdout);
}

void list_tuning_cmds(const param_entry* table) {
  for (int slot = 0; slot < params::TUNING_CMD_COUNT; ++slot) {
    param_entry entry = table[slot];
    std::printf("%-18s:", entry.name);
    print_help_lines(entry.info, "%20c%s\n");
  }
  std::fputs("\n", stdout);
}

int print_param_help(const param_entry* catalogue, const char* name) {
  const int slot = params::find_param(catalogue, name);
  if (slot == -1) {
    print_usage();
    return 0;
  }
  print_param_header();
  print_param_info(catalogue[slot]);
  return 0;
}

}  // namespace cli
