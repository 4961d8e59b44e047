// store, restore and diff: a device's tuning to a profile, a profile to one
// or every device, and the difference between the two.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/messages.h"
#include "ctl/profile_file.h"
#include "ctl/select.h"
#include "ctl/verbs.h"
#include "ops/profile.h"
#include "ops/profile_ops.h"

namespace ctl {

namespace {

using params::param_entry;

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return buf;
}

// Reads and checks the whole profile before any device is touched: every bad
// line is reported, and a bad profile is never applied in part.
int load_profile(const char* path, ops::profile& profile, std::string& name) {
  std::string text;
  const int r = read_profile_file(path, text, name);
  if (r != EXIT_OK) return r;
  std::string errors;
  const int count = ops::parse_profile(text, name.c_str(), profile, errors);
  if (count == 0) return EXIT_OK;
  std::fflush(stdout);
  std::fputs(errors.c_str(), stderr);
  message("%s: %d error%s; nothing was written", name.c_str(), count, count == 1 ? "" : "s");
  return EXIT_INVALID_PROFILE;
}

// The section of the connected device's type, or nullptr after a message.
const ops::profile_section* section_for(const connected_device& d, const ops::profile& profile,
                                        const std::string& name) {
  const ops::profile_section& s = ops::section_of(profile, *d.profile_type);
  if (s.present) return &s;
  message("%s: %s has no [%s] section for this %s device; nothing was written",
          text_of(d.where).text, name.c_str(), d.profile_type->section, d.profile_type->display);
  return nullptr;
}

// "NAME NAME ..." of values[from, to) of a section.
std::string names_of(const connected_device& d, const ops::profile_section& s, int from, int to) {
  std::string names;
  for (int i = from; i < to; ++i) {
    if (!names.empty()) names += ' ';
    names += d.catalogue[s.values[i].slot].name;
  }
  return names.empty() ? "(none)" : names;
}

int restore_one(transport::device_location where, const ops::profile& profile,
                const std::string& name) {
  connected_device d{};
  const int c = ctl_connect(where, true, d);
  if (c != EXIT_OK) return c;
  const ops::profile_section* s = section_for(d, profile, name);
  if (s == nullptr) {
    ctl_disconnect();
    return EXIT_INVALID_PROFILE;
  }
  int written = 0;
  const uint8_t r = ops::write_section(*d.profile_type, *s, written);
  ctl_disconnect();
  const location_text loc = text_of(where);
  const char* at = loc.text;
  if (r != transport::XFER_OK) {
    // Enough to finish the job by hand, or by running restore again.
    const ops::profile_value& failed = s->values[written];
    message("%s: writing %s (%s line %d) failed; %d of %d values were written", at,
            d.catalogue[failed.slot].name, name.c_str(), failed.line, written, s->count);
    message("%s: written: %s", at, names_of(d, *s, 0, written).c_str());
    message("%s: not written: %s", at, names_of(d, *s, written, s->count).c_str());
    return EXIT_TRANSFER;
  }
  message("%s: restored %d value%s from %s", at, s->count, s->count == 1 ? "" : "s",
          name.c_str());
  return EXIT_OK;
}

int diff_one(transport::device_location where, const ops::profile& profile,
             const std::string& name, bool tagged) {
  connected_device d{};
  const int c = ctl_connect(where, true, d);
  if (c != EXIT_OK) return c;
  const ops::profile_section* s = section_for(d, profile, name);
  if (s == nullptr) {
    ctl_disconnect();
    return EXIT_INVALID_PROFILE;
  }
  ops::value_difference differences[ops::PROFILE_MAX_VALUES];
  int count = 0;
  int failed = 0;
  const uint8_t r = ops::diff_section(*d.profile_type, *s, differences, count, failed);
  ctl_disconnect();
  const location_text loc = text_of(where);
  const char* at = loc.text;
  if (r != transport::XFER_OK) {
    message("%s: reading %s failed; the comparison is incomplete", at,
            d.catalogue[s->values[failed].slot].name);
    return EXIT_TRANSFER;
  }
  for (int i = 0; i < s->count; ++i) {
    const param_entry& e = d.catalogue[s->values[i].slot];
    if (e.rw == params::RW_WRITE_ONLY) {
      message("%s: %s is write-only; not compared", at, e.name);
    }
  }
  for (int i = 0; i < count; ++i) {
    const ops::profile_value& v = s->values[differences[i].index];
    const param_entry& e = d.catalogue[v.slot];
    char device[32], wanted[32];
    ops::format_value(e, differences[i].device, device, sizeof device);
    ops::format_value(e, v.value, wanted, sizeof wanted);
    std::printf("%s%s%s: device %s, profile %s\n", tagged ? at : "", tagged ? ": " : "", e.name,
                device, wanted);
  }
  if (tagged) {
    message("%s: %d difference%s", at, count, count == 1 ? "" : "s");
  }
  return count == 0 ? EXIT_OK : EXIT_DIFFERENT;
}

using device_verb = int (*)(transport::device_location, const ops::profile&,
                            const std::string&, bool tagged);

int restore_tagged(transport::device_location where, const ops::profile& profile,
                   const std::string& name, bool) {
  return restore_one(where, profile, name);
}

// restore and diff: the profile is checked once, then each chosen device
// gets its turn; the result is the worst of them.
int run_on_devices(const ctl_options& options, int argc, char** argv, device_verb each) {
  const char* path = nullptr;
  const int a = parse_file_args(argc, argv, path);
  if (a >= 0) return a;
  static ops::profile profile;
  std::string name;
  const int loaded = load_profile(path, profile, name);
  if (loaded != EXIT_OK) return loaded;
  transport::device_location devices[MAX_DEVICES];
  int count = 0;
  const int chosen = choose_devices(options, options.all, devices, count);
  if (chosen != EXIT_OK) return chosen;
  int result = EXIT_OK;
  for (int i = 0; i < count; ++i) {
    result = worst(result, each(devices[i], profile, name, options.all));
  }
  std::fflush(stdout);
  return result;
}

}  // namespace

int run_store(const ctl_options& options, int argc, char** argv) {
  const char* path = nullptr;
  const int a = parse_file_args(argc, argv, path);
  if (a >= 0) return a;
  transport::device_location where{};
  int count = 0;
  const int chosen = choose_devices(options, false, &where, count);
  if (chosen != EXIT_OK) return chosen;
  connected_device d{};
  const int c = ctl_connect(where, true, d);
  if (c != EXIT_OK) return c;
  params::param_value values[ops::PROFILE_MAX_VALUES] = {};
  int failed = 0;
  const uint8_t r = ops::read_stored_values(*d.profile_type, values, failed);
  ctl_disconnect();
  const location_text loc = text_of(where);
  const char* at = loc.text;
  if (r != transport::XFER_OK) {
    message("%s: reading %s failed; no profile was written", at, d.catalogue[failed].name);
    return EXIT_TRANSFER;
  }
  const std::string time_text = now_text();
  const ops::profile_origin origin{d.profile_type,  d.firmware_major, d.firmware_minor,
                                   d.firmware_patch, where.bus,        where.devnum,
                                   time_text.c_str()};
  const std::string text = ops::format_profile(origin, values);
  if (std::strcmp(path, "-") == 0) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      message("cannot write the profile to standard output: %s", std::strerror(errno));
      return EXIT_USAGE;
    }
    return EXIT_OK;
  }
  const int w = write_profile_file(path, text);
  if (w == EXIT_OK) message("%s: stored the %s tuning in %s", at, d.profile_type->display, path);
  return w;
}

int run_restore(const ctl_options& options, int argc, char** argv) {
  return run_on_devices(options, argc, argv, restore_tagged);
}

int run_diff(const ctl_options& options, int argc, char** argv) {
  return run_on_devices(options, argc, argv, diff_one);
}

}  // namespace ctl
