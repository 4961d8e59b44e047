#include "cli/listings.h"

#include <cstdio>

#include "cli/usage.h"

namespace cli {

using params::param_entry;

namespace {

// Prints the non-empty lines of a help text: the first as " %s\n", each later
// one after `indent` blanks. Lines are cut at '\n' without touching the text.
void print_help_lines(const char* info, int indent) {
  bool first = true;
  const char* p = info;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != '\n') ++end;
    if (end != p) {
      const int len = static_cast<int>(end - p);
      if (first) {
        std::printf(" %.*s\n", len, p);
        first = false;
      } else {
        std::printf("%*c%.*s\n", indent, ' ', len, p);
      }
    }
    p = (*end == '\n') ? end + 1 : end;
  }
  // A text without any line still ends its row.
  if (first) std::fputs(" \n", stdout);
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
  if (entry.type == params::PARAM_INT) {
    std::printf("%-7s %-12d %-12d", "int", params::as_int(entry.max), params::as_int(entry.min));
  } else {
    std::printf("%-7s %-12g %-12g", "float", static_cast<double>(params::as_float(entry.max)),
                static_cast<double>(params::as_float(entry.min)));
  }
  std::printf(" %-12s", access_word(entry.rw));
  print_help_lines(entry.info, 70);
}

void list_params(const param_entry* catalogue) {
  print_param_header();
  for (int slot = 0; slot < params::num_params; ++slot) print_param_info(catalogue[slot]);
  std::fputs("\n", stdout);
}

void list_tuning_cmds(const param_entry* table) {
  for (int slot = 0; slot < params::TUNING_CMD_COUNT; ++slot) {
    std::printf("%-18s:", table[slot].name);
    print_help_lines(table[slot].info, 20);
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
