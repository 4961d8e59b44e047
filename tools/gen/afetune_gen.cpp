// Build-time generator of the files that list the catalogue: the manual's
// parameter section, the bash completion's names and the udev rule. Linking
// the catalogue itself keeps them from drifting from the code.
//
//   afetune-gen man TEMPLATE OUT          replaces %%PARAMETERS%%
//   afetune-gen completion TEMPLATE OUT   replaces %%NAMES%%, and
//                                         %%READABLE_NAMES%% (no write-only ones)
//   afetune-gen facts TEMPLATE OUT        replaces %%PARAMETER_FACTS%% (afetunectl's
//                                         manual)
//   afetune-gen udev OUT
//   afetune-gen floor-table OUT           the SmartHome catalogue as a C table,
//                                         for the benchmark's floor program
//   afetune-gen catalogue-rows OUT        every field of every row as text, for
//                                         the golden listing the tests compare

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "params/catalogue.h"
#include "params/facts.h"
#include "params/value_text.h"

namespace {

using params::param_entry;

// Text for a roff body line: backslashes escaped, a leading dot or quote
// neutralised.
std::string roff_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string value_text(const param_entry& e, params::param_value v) {
  return params::format_value(e, v, params::VALUE_SHORT).text;
}

std::string man_section(const params::device_type& type) {
  std::string s = ".SS " + std::string(type.name) + " devices (device type " +
                  std::to_string(type.code) + ", " + std::to_string(type.num_params) +
                  " parameters)\n";
  for (int i = 0; i < type.num_params; ++i) {
    const param_entry& e = type.catalogue[i];
    const char* access = e.rw == params::RW_READ_ONLY    ? "read\\-only"
                         : e.rw == params::RW_WRITE_ONLY ? "write\\-only"
                                                         : "read\\-write";
    s += ".TP\n.B " + roff_text(e.name) + "\n";
    s += std::string(e.type == params::PARAM_INT ? "int" : "float") + ", " +
         roff_text(value_text(e, e.min)) + " to " + roff_text(value_text(e, e.max)) + ", " +
         access + ".\n";
    std::string info = e.info;
    size_t start = 0;
    while (start <= info.size()) {
      size_t end = info.find('\n', start);
      if (end == std::string::npos) end = info.size();
      std::string line = info.substr(start, end - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) s += ".br\n" + roff_text(line) + "\n";
      start = end + 1;
    }
  }
  return s;
}

// The facts of every name, in the order of the facts table: label, unit,
// dB reading, default and choices.
std::string facts_section() {
  std::string s;
  for (int i = 0; i < params::PARAM_FACTS_COUNT; ++i) {
    const params::param_facts& f = params::PARAM_FACTS[i];
    s += ".TP\n.B " + roff_text(f.name) + "\n" + roff_text(f.label);
    if (f.unit[0] != '\0') s += ", in " + roff_text(f.unit);
    if (f.db != params::DB_NONE) {
      s +=
          std::string(", read in ") + f.db_unit +
          (f.db == params::DB_POWER ? " (10\\(mulog10, a power level)" : " (20\\(mulog10, a gain)");
    }
    if (f.has_default) {
      const param_entry e =
          params::make_param(0, f.name, params::PARAM_FLOAT, 0, {}, {}, params::RW_READ_WRITE, "");
      s += ", default " +
           roff_text(params::shortest_text(e, params::float_value(f.default_value)).text);
    }
    s += ".\n";
    for (int c = 0; c < f.choices.count; ++c) {
      s += ".br\n" + std::to_string(f.choices.items[c].value) + ": " +
           roff_text(f.choices.items[c].label) + "\n";
    }
  }
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The names of both device types, sorted, once each; with `readable_only`,
// without the write-only ones, which there is nothing to read of.
std::string all_names(bool readable_only = false) {
  std::set<std::string> names;
  for (const params::device_type& t : params::DEVICE_TYPES) {
    for (int i = 0; i < t.num_params; ++i) {
      const param_entry& e = t.catalogue[i];
      if (!readable_only || e.rw != params::RW_WRITE_ONLY) names.insert(e.name);
    }
  }
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

struct fill {
  const char* marker;
  std::string text;
};

bool fill_template(const char* in_path, const char* out_path, const std::vector<fill>& fills) {
  FILE* in = std::fopen(in_path, "r");
  if (in == nullptr) return false;
  FILE* out = std::fopen(out_path, "w");
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::string l = line;
    for (const fill& f : fills) {
      const size_t at = l.find(f.marker);
      if (at != std::string::npos) l.replace(at, std::strlen(f.marker), f.text);
    }
    std::fputs(l.c_str(), out);
  }
  std::fclose(in);
  return std::fclose(out) == 0;
}

// The first line of a file, without its newline.
bool read_line(const char* path, std::string& out) {
  FILE* in = std::fopen(path, "r");
  if (in == nullptr) return false;
  char line[4096];
  const bool ok = std::fgets(line, sizeof line, in) != nullptr;
  std::fclose(in);
  if (!ok) return false;
  out = line;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return true;
}

std::string c_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else if (*p == '"' || *p == '\\') {
      out += '\\';
      out += *p;
    } else {
      out += *p;
    }
  }
  return out + "\"";
}

// Every field of a row in its order, through `format`: resource (%u), name
// (%s, as a C string), type, command (%d), max, min (their bits, %X), rw (%d)
// and info (%s, as a C string).
void print_fields(FILE* out, const char* format, const param_entry& e) {
  std::fprintf(out, format, e.resource_id, c_string(e.name).c_str(), e.type, e.command_id,
               e.max.bits, e.min.bits, e.rw, c_string(e.info).c_str());
}

bool floor_table(const char* out_path) {
  const params::device_type& home = *params::find_device_type(params::DEVICE_TYPE_SMARTHOME);
  FILE* out = std::fopen(out_path, "w");
  if (out == nullptr) return false;
  std::fprintf(out,
               "/* Generated from the SmartHome catalogue. */\n"
               "struct floor_param {\n  unsigned char resource;\n  const char *name;\n"
               "  int type;\n  int command;\n  unsigned max, min;\n  int rw;\n"
               "  const char *info;\n};\n"
               "#define FLOOR_NUM_PARAMS %d\n"
               "static const struct floor_param floor_params[FLOOR_NUM_PARAMS] = {\n",
               home.num_params);
  for (int i = 0; i < home.num_params; ++i) {
    print_fields(out, "  {%u, %s, %d, %d, 0x%08Xu, 0x%08Xu, %d, %s},\n", home.catalogue[i]);
  }
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0;
}

// One line per device type and per row, every field written out: integers in
// decimal, value bits in hex, texts as C strings.
bool catalogue_rows(const char* out_path) {
  FILE* out = std::fopen(out_path, "w");
  if (out == nullptr) return false;
  std::fprintf(out,
               "# Every field of every row of afetune's catalogues. A golden listing, made\n"
               "# once by `afetune-gen catalogue-rows` and compared with the tables by the\n"
               "# CTest params.catalogue_rows. The rows are what the device understands and\n"
               "# never change: regenerate this file only when a row's bytes are meant to.\n"
               "# type: code name section num_params\n"
               "# SECTION SLOT: resource name type command max min rw info\n");
  const auto rows = [out](const char* table, const param_entry* rows, int count) {
    for (int i = 0; i < count; ++i) {
      std::fprintf(out, "%s %d: ", table, i);
      print_fields(out, "%u %s %d %d 0x%08X 0x%08X %d %s\n", rows[i]);
    }
  };
  for (const params::device_type& t : params::DEVICE_TYPES) {
    std::fprintf(out, "type: %d %s %s %d\n", t.code, c_string(t.name).c_str(), t.section,
                 t.num_params);
  }
  for (const params::device_type& t : params::DEVICE_TYPES)
    rows(t.section, t.catalogue, t.num_params);
  rows("tuning", params::tuning_cmd_table, params::TUNING_CMD_COUNT);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "man") == 0) {
    std::string text;
    for (const params::device_type& t : params::DEVICE_TYPES) text += man_section(t);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return fill_template(argv[2], argv[3], {{"%%PARAMETERS%%", text}}) ? 0 : 1;
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "completion") == 0) {
    std::vector<fill> fills = {{"%%READABLE_NAMES%%", all_names(true)}, {"%%NAMES%%", all_names()}};
    // afetunectl's verbs, one line as afetunectl-gen writes them.
    if (argc == 5) {
      std::string verbs;
      if (!read_line(argv[4], verbs)) return 1;
      fills.push_back({"%%VERBS%%", verbs});
    }
    return fill_template(argv[2], argv[3], fills) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "facts") == 0) {
    return fill_template(argv[2], argv[3], {{"%%PARAMETER_FACTS%%", facts_section()}}) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "udev") == 0) {
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 1;
    std::fprintf(out,
                 "# afetune: lets the user logged in at the seat use the voice processor\n"
                 "# without root.\n"
                 "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                 "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                 static_cast<unsigned>(AFETUNE_VENDOR_ID) & 0xFFFF,
                 static_cast<unsigned>(AFETUNE_PRODUCT_ID) & 0xFFFF);
    return std::fclose(out) == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "floor-table") == 0) return floor_table(argv[2]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "catalogue-rows") == 0) {
    return catalogue_rows(argv[2]) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: afetune-gen man TEMPLATE OUT | facts TEMPLATE OUT |"
               " completion TEMPLATE OUT [VERBS] | udev OUT |"
               " floor-table OUT | catalogue-rows OUT\n");
  return 2;
}
