/*
 * Predicts the output, exit code and transfer count of an afetune run by playing the command
 * against simulated parameter values and a plan of faults. expect_run fills a sim with initial
 * values, makes the two connection transfers, and hands the arguments to the function for that
 * command. Those functions do all their transfers through sim::transfer, which numbers them,
 * applies the faults and prints the transport's line. Fault plans name transfers by number, so the
 * order of transfers and of appended output must stay exactly that of the program.
 */
#include "oracle.h"

#include <algorithm>

#include "e2e.h"
#include "expect.h"
#include "params/catalogue.h"

namespace oracle {

using params::param_entry;
using params::param_value;

namespace {

// libusb-0.1 keeps the text of its last error for usb_strerror, and a short
// transfer is no error of its own, so its line repeats that text. The first
// error of every run is the kernel refusing SET_CONFIGURATION while the sound
// driver holds its interfaces.
constexpr const char* SET_CONFIG_REFUSED = "could not set config 1: Device or resource busy";

// table, count and values must be filled in, with one value per row, before a transfer names a
// slot.
struct sim {
  const param_entry* table;
  int count;
  fault_plan plan;
  uint32_t next = 1;
  std::vector<param_value> values;
  std::string last_error = SET_CONFIG_REFUSED;
  outcome o;

  // Makes the next transfer; true when it succeeds. On failure the
  // transport's line is printed, as the transport does.
  bool transfer(bool is_write, int slot, param_value written = {0}) {
    // Numbers start at 1, so o.transfers is also the count of transfers made so far, failed ones
    // included.
    const uint32_t k = next++;
    o.transfers = k;
    // A lost device stays lost: with gone_from 4, transfers 4, 5 and all later ones fail, while
    // the numbers in plan.at fail singly. A gone_from of 0 means the device is never lost.
    const bool gone = plan.kind == GONE && plan.gone_from != 0 && k >= plan.gone_from;
    const bool failed = gone || plan.at.count(k) != 0;
    // A short write still reaches the device.
    if (is_write && slot >= 0 && (!failed || (plan.kind == SHORT && !gone))) {
      // A slot of -1 marks a transfer that touches no parameter. After a stall or timeout the old
      // value stays, so a later read shows it.
      values[static_cast<size_t>(slot)] = written;
    }
    if (!failed) return true;
    // SHORT matches no branch and leaves last_error alone, so a short transfer with no other fault
    // before it prints the refused configuration text.
    if (gone) {
      last_error = "error sending control message: No such device";
    } else if (plan.kind == STALL) {
      last_error = "error sending control message: Broken pipe";
    } else if (plan.kind == TIMEOUT) {
      last_error = "error sending control message: Connection timed out";
    }
    o.out += "libusb_control_transfer returned " + last_error + "\n";
    return false;
  }

  std::string value(int slot) const {
    return expect::value_text(table[slot], values[static_cast<size_t>(slot)]);
  }
};

// The comparison is exact. get and set convert the name to upper case first, but the help command
// passes it as typed.
int find(const sim& s, const std::string& name) {
  for (int i = 0; i < s.count; ++i) {
    if (name == s.table[i].name) return i;
  }
  return -1;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Each block of up to 512 coefficients costs one write and one read. NLMODEL needs a single block,
// so 2 transfers. AECFILTER's 2049 values need five blocks, so 10 transfers, the last block
// holding one value. A failure ends the dump with 5 and keeps the blocks already printed.
int dump(sim& s, bool nlmodel, int mic) {
  const int total = nlmodel ? 256 : 2049;
  for (int start = 0; start < total; start += 512) {
    if (!s.transfer(true, -1)) {
      s.o.err += "Error: Control write command failed\n";
      return 5;
    }
    if (!s.transfer(false, -1)) {
      s.o.err += "Error: Control read command failed\n";
      return 5;
    }
    const int end = std::min(start + 512, total);
    for (int i = start; i < end; ++i) {
      s.o.out += std::to_string(nlmodel ? -(i + 1) : (mic + 1) * 10000 + i) + " ";
    }
  }
  return 0;
}

// Reads one parameter by name, as a command line or PRINTALL does.
int get(sim& s, const std::string& name) {
  const std::string n = upper(name);
  // The two coefficient names are handled before the table lookup, so they never reach find.
  if (n == "NLMODEL") return dump(s, true, 0);
  if (n == "AECFILTER") {
    s.o.out += "Wrong number of input parameters, expected 1\n";
    return 2;
  }
  const int slot = find(s, n);
  if (slot < 0) {
    // This message repeats the name as typed, while the result line further down prints it in
    // upper case.
    s.o.err += "Error: parameter " + name + " not found\n";
    return -1;
  }
  // Refused without a transfer, so the numbering of later transfers does not move.
  if (s.table[slot].rw == params::RW_WRITE_ONLY) {
    s.o.out += "Cannot read from write-only parameter\n";
    return 3;
  }
  const bool ok = s.transfer(false, slot);
  // A failed read still prints its line, with NA as the value.
  s.o.out += n + ":" + (ok ? s.value(slot) : std::string("NA")) + "\n";
  return ok ? 0 : 5;
}

// Writes one parameter given by name with an in-range value text.
int set(sim& s, const std::string& name, const std::string& text) {
  const std::string n = upper(name);
  if (n == "AECFILTER") return dump(s, false, std::stoi(text));
  if (n == "NLMODEL") {
    s.o.out += "Wrong number of input parameters, expected 0\n";
    return 2;
  }
  // The slot is used unchecked, so the name must be in the table. Access is not looked at here
  // either.
  const int slot = find(s, n);
  const param_entry& e = s.table[slot];
  const param_value v = e.type == params::PARAM_INT ? params::int_value(std::stoi(text))
                                                    : params::float_value(std::stof(text));
  const bool ok = s.transfer(true, slot, v);
  // On success this prints the value that was sent. It is not read back, so a write costs one
  // transfer.
  s.o.out += n + ":" + (ok ? expect::value_text(e, v) : std::string("NA")) + "\n";
  return ok ? 0 : 5;
}

// Results are ignored on purpose of the sequence: a failed parameter or dump does not keep the
// following ones from running.
void print_all(sim& s) {
  for (int i = 0; i < s.count; ++i) get(s, s.table[i].name);
  for (int mic = 0; mic < 4; ++mic) {
    s.o.out += "\nAECFILTER " + std::to_string(mic) + ":\n";
    dump(s, false, mic);
  }
  s.o.out += "\nNLMODEL:\n";
  dump(s, true, 0);
}

// A read-write row takes five transfers when all succeed: a read, then a write and a read for each
// bound, minimum first. An integer with range 0 to 10 gives "READ_WRITE 0:10:5:0:10:", and the
// parameter is left at its maximum.
void self_test(sim& s) {
  s.o.out += "NUMPARAMS " + std::to_string(s.count) + "\n";
  for (int i = 0; i < s.count; ++i) {
    const param_entry& e = s.table[i];
    s.o.out += std::string("RESULT ") + e.name + " ";
    if (e.rw == params::RW_WRITE_ONLY) {
      s.o.out += "WRITE BLANK\n";
      s.transfer(true, i, e.min);
      continue;
    }
    s.o.out += e.rw == params::RW_READ_ONLY ? "READ " : "READ_WRITE ";
    s.o.out += expect::value_text(e, e.min) + ":" + expect::value_text(e, e.max) + ":";
    // After a failed first read the row ends with the transport's line, which brings its own line
    // break.
    if (!s.transfer(false, i)) continue;
    s.o.out += s.value(i);
    if (e.rw == params::RW_READ_WRITE) {
      s.o.out += ":";
      for (const param_value bound : {e.min, e.max}) {
        // Goes on to the next bound, so a failed write also saves the read that would have
        // followed it.
        if (!s.transfer(true, i, bound)) continue;
        if (s.transfer(false, i)) {
          s.o.out += s.value(i) + ":";
        } else {
          s.o.out += "NA:\n";
        }
      }
    }
    s.o.out += "\n";
  }
}

std::string parameter_table(const sim& s) {
  std::string t = expect::table_header();
  for (int i = 0; i < s.count; ++i) t += expect::table_row(s.table[i]);
  return t + "\n";
}

}  // namespace

// The names are the fault words that vdev_options puts into the device's options.
const char* kind_name(fault_kind k) {
  switch (k) {
    case STALL: return "stall";
    case TIMEOUT: return "timeout";
    case GONE: return "gone";
    case SHORT: return "short";
  }
  return "?";
}

// Turns a plan into device options, for example a stall at transfer 3 into "--fail=3:stall". A
// get_config fault replaces all others, just as expect_run returns early for it. A GONE plan with
// gone_from 0 gives no option.
std::vector<std::string> vdev_options(const fault_plan& plan) {
  std::vector<std::string> v;
  if (plan.get_config) return {std::string("--fail-get-config=") + kind_name(plan.kind)};
  if (plan.kind == GONE) {
    if (plan.gone_from != 0) v.push_back("--fail=" + std::to_string(plan.gone_from) + ":gone");
    return v;
  }
  for (uint32_t k : plan.at)
    v.push_back("--fail=" + std::to_string(k) + ":" + kind_name(plan.kind));
  return v;
}

outcome expect_run(bool smarttv, const std::vector<std::string>& args, const fault_plan& plan) {
  sim s;
  const params::device_type& type = *params::find_device_type(
      smarttv ? params::DEVICE_TYPE_SMARTTV : params::DEVICE_TYPE_SMARTHOME);
  s.table = type.catalogue;
  s.count = type.num_params;
  s.plan = plan;
  for (int i = 0; i < s.count; ++i) s.values.push_back(expect::initial_value(s.table[i]));

  // Without an answer of 1 the configuration counts as not set. afetune makes
  // that request itself and prints no transfer line for it.
  if (plan.get_config) {
    s.o.err = "Error setting config 1\nError: Control initialisation over USB failed\n";
    s.o.exit_code = 1;
    return s.o;
  }

  // The connection uses transfers 1 and 2, so the command's own transfers start at 3. A fault in
  // either of the first two ends the run with exit code 1 before the arguments are looked at.
  if (!s.transfer(false, -1)) {
    s.o.err += "Error: Control query version failed\n";
    s.o.exit_code = 1;
    return s.o;
  }
  if (!s.transfer(false, -1)) {
    s.o.err += "Error: Control read command failed\n";
    s.o.exit_code = 1;
    return s.o;
  }
  // Added only for the self test and for help without a parameter; the other commands print no
  // such line.
  const std::string connected = std::string("Connected to a ") +
                                (smarttv ? "SmartTV" : "SmartHome") +
                                " device, BCD version 1.2.3.\n";
  int result = 0;
  if (args.size() == 1) {
    const std::string& a = args[0];
    if (a == "test" || a == "-t") {
      s.o.out += connected;
      self_test(s);
    } else if (a == "--help" || a == "-h") {
      s.o.out += connected + e2e::usage_text();
    } else if (a == "parameters" || a == "-p") {
      s.o.out += parameter_table(s);
    } else if (a == "PRINTALL") {
      print_all(s);
    } else {
      result = get(s, a);
    }
  } else if (args.size() == 2) {
    if (args[0] == "--help" || args[0] == "-h") {
      // The name is not converted to upper case, so one that differs in case from the table gets
      // the usage text.
      const int slot = find(s, args[1]);
      s.o.out +=
          slot < 0 ? e2e::usage_text() : expect::table_header() + expect::table_row(s.table[slot]);
    } else {
      result = set(s, args[0], args[1]);
    }
  } else {
    // Reached with no arguments as well as with three or more.
    s.o.out += "Error: Invalid command\n" + e2e::usage_text();
    result = 2;
  }
  // An exit status keeps only the low 8 bits, so the -1 for an unknown parameter becomes 255.
  s.o.exit_code = result & 0xFF;
  return s.o;
}

}  // namespace oracle
