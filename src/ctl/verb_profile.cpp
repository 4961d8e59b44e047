// store, restore and diff: a device's tuning to a profile, a profile to one
// or every device, and the difference between the two.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/fanout.h"
#include "ctl/json_out.h"
#include "ctl/messages.h"
#include "ctl/profile_file.h"
#include "ctl/select.h"
#include "ctl/stored_profile.h"
#include "ctl/verbs.h"
#include "ctl/write_values.h"
#include "ops/profile.h"
#include "ops/profile_ops.h"
#include "params/value_text.h"
#include "transport/report.h"

namespace ctl {

namespace {

// "FILE:LINE: what is wrong", or "FILE: what is wrong" for the whole file.
void print_profile_error(const char* name, int line, const char* what) {
  if (line > 0) {
    transport::report_error("%s:%d: %s\n", name, line, what);
  } else {
    transport::report_error("%s: %s\n", name, what);
  }
}

}  // namespace

// Read and checked whole before any device is touched: a bad profile is
// never applied in part.
int load_profile(const char* path, ops::profile& profile, const char*& name) {
  // Read whole; it may be a megabyte. The buffer is not cleared first: only
  // the bytes read are looked at, and clearing a megabyte would cost a restore
  // ten times its transfers' instructions.
  constexpr size_t cap = ops::PROFILE_MAX_BYTES + 1;
  const auto text = std::make_unique_for_overwrite<char[]>(cap);
  size_t size = 0;
  const int r = read_profile_file(path, text.get(), cap, size, name);
  if (r != EXIT_OK) return r;
  const int count = ops::parse_profile(
      std::string_view(text.get(), size), profile,
      [name](int line, const char* what) { print_profile_error(name, line, what); });
  if (count == 0) return EXIT_OK;
  message("%s: %d error%s; nothing was written", name, count, count == 1 ? "" : "s");
  return EXIT_INVALID_PROFILE;
}

namespace {

using params::param_entry;

// Connects to the device at `where` and finds the profile's section of its
// type. Returns EXIT_OK with the device open and `s` set; otherwise the exit
// code, after a message that ends in `nothing_done`, with the device closed.
int connect_to_section(transport::device_location where, const ops::profile& profile,
                       const char* name, const char* nothing_done, connected_device& d,
                       const ops::profile_section*& s) {
  const int c = ctl_connect(where, true, d);
  if (c != EXIT_OK) return c;
  const ops::profile_section& section = ops::section_of(profile, *d.type);
  if (section.present) {
    s = &section;
    return EXIT_OK;
  }
  message("%s: %s has no [%s] section for this %s device; %s", text_of(d.where).text, name,
          d.type->section, d.type->name, nothing_done);
  ctl_disconnect(d);
  return EXIT_INVALID_PROFILE;
}

// What restore and diff do on each device: the checked profile and how to
// report.
struct profile_job {
  const ops::profile* profile;
  const char* name;  ///< the profile as messages call it
  bool tagged;       ///< -a: diff's lines name their device
  bool json;
};

int restore_one(transport::device_location where, void* context) {
  const profile_job& job = *static_cast<const profile_job*>(context);
  connected_device d{};
  const ops::profile_section* s = nullptr;
  const int c = connect_to_section(where, *job.profile, job.name, "nothing was written", d, s);
  if (c != EXIT_OK) return c;
  return write_and_report(d, *s, job.name, job.json);
}

int diff_one(transport::device_location where, void* context) {
  const profile_job& job = *static_cast<const profile_job*>(context);
  connected_device d{};
  const ops::profile_section* s = nullptr;
  const int c = connect_to_section(where, *job.profile, job.name, "nothing was compared", d, s);
  if (c != EXIT_OK) return c;
  ops::value_difference differences[ops::PROFILE_MAX_VALUES];
  int count = 0;
  int failed = 0;
  const uint8_t r = ops::diff_section(d.conn, *d.type, *s, differences, count, failed);
  ctl_disconnect(d);
  const location_text loc = text_of(where);
  const char* at = loc.text;
  if (r != transport::XFER_OK) {
    message("%s: reading %s failed; the comparison is incomplete", at,
            d.type->catalogue[s->values[failed].slot].name);
    return EXIT_TRANSFER;
  }
  for (int i = 0; i < s->count; ++i) {
    const param_entry& e = d.type->catalogue[s->values[i].slot];
    if (!params::readable(e)) {
      message("%s: %s is write-only; not compared", at, e.name);
    }
  }
  json out;
  if (job.json) {
    out["device"] = json_device(where);
    out["same"] = count == 0;
    out["differences"] = json::array();
  }
  for (int i = 0; i < count; ++i) {
    const ops::profile_value& v = s->values[differences[i].index];
    const param_entry& e = d.type->catalogue[v.slot];
    if (job.json) {
      out["differences"].push_back({{"name", e.name},
                                    {"device", json_value(e, differences[i].device)},
                                    {"profile", json_value(e, v.value)}});
      continue;
    }
    std::printf("%s%s%s: device %s, profile %s\n", job.tagged ? at : "", job.tagged ? ": " : "",
                e.name, params::format_value(e, differences[i].device, params::VALUE_EXACT).text,
                params::format_value(e, v.value, params::VALUE_EXACT).text);
  }
  if (job.json) {
    print_json_line(out);
  } else if (job.tagged) {
    message("%s: %d difference%s", at, count, count == 1 ? "" : "s");
  }
  return count == 0 ? EXIT_OK : EXIT_DIFFERENT;
}

// restore and diff: the profile is checked once, then each chosen device
// gets its turn (with -a all at once); the result is the worst of them.
int run_on_devices(const ctl_options& options, int argc, char** argv, device_job each) {
  const char* path = nullptr;
  bool json_output = false;
  if (const go_on end = parse_file_args(argc, argv, path, &json_output)) return *end;
  ops::profile profile;
  const char* name = nullptr;
  const int loaded = load_profile(path, profile, name);
  if (loaded != EXIT_OK) return loaded;
  profile_job job{&profile, name, options.all, json_output};
  return run_on_chosen(options, options.all, each, &job, json_output);
}

// A device can hold a value its own range refuses; store keeps it as it is,
// and says that restore will refuse that line until it is mended.
void warn_unrestorable(const connected_device& d, const params::param_value* values) {
  for (int i = 0; i < d.type->num_params; ++i) {
    const param_entry& e = d.type->catalogue[i];
    if (e.rw != params::RW_READ_WRITE) continue;
    const params::value_text text = params::format_value(e, values[i], params::VALUE_EXACT);
    params::param_value back{};
    const ops::value_check check = ops::parse_profile_value(e, text.text, back);
    if (check == ops::VALUE_OK) continue;
    if (check == ops::VALUE_TINY) {
      message(
          "%s: %s holds %s, too close to zero for single precision; restore refuses that line "
          "until it is changed",
          text_of(d.where).text, e.name, text.text);
      continue;
    }
    message(
        "%s: %s holds %s, outside its range %s to %s; restore refuses that line until it "
        "is changed",
        text_of(d.where).text, e.name, text.text,
        params::format_value(e, e.min, params::VALUE_EXACT).text,
        params::format_value(e, e.max, params::VALUE_EXACT).text);
  }
}

}  // namespace

uint8_t read_stored_profile(connected_device& d, params::param_value* values, char* text,
                            size_t& size, int& failed_slot) {
  const uint8_t r = ops::read_stored_values(d.conn, *d.type, values, failed_slot);
  if (r != transport::XFER_OK) return r;
  char time_text[40];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(time_text, sizeof time_text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  const ops::profile_origin origin{d.type,
                                   ops::version_major_of(d.info),
                                   ops::version_minor_of(d.info),
                                   ops::version_patch_of(d.info),
                                   d.where.bus,
                                   d.where.devnum,
                                   time_text};
  size = ops::format_profile(origin, values, text, ops::PROFILE_TEXT_MAX);
  return transport::XFER_OK;
}

int run_store(const ctl_options& options, int argc, char** argv) {
  const char* path = nullptr;
  if (const go_on end = parse_file_args(argc, argv, path)) return *end;
  connected_device d{};
  const int c = connect_one(options, true, d);
  if (c != EXIT_OK) return c;
  const transport::device_location where = d.where;
  params::param_value values[ops::PROFILE_MAX_VALUES] = {};
  std::vector<char> text(ops::PROFILE_TEXT_MAX);
  size_t size = 0;
  int failed = 0;
  const uint8_t r = read_stored_profile(d, values, text.data(), size, failed);
  ctl_disconnect(d);
  const location_text loc = text_of(where);
  const char* at = loc.text;
  if (r != transport::XFER_OK) {
    message("%s: reading %s failed; no profile was written", at, d.type->catalogue[failed].name);
    return EXIT_TRANSFER;
  }
  warn_unrestorable(d, values);
  if (std::strcmp(path, "-") == 0) {
    std::fwrite(text.data(), 1, size, stdout);
    return finish_standard_output();
  }
  const int w = write_profile_file(path, text.data(), size);
  if (w == EXIT_OK) message("%s: stored the %s tuning in %s", at, d.type->name, path);
  return w;
}

int run_restore(const ctl_options& options, int argc, char** argv) {
  return run_on_devices(options, argc, argv, restore_one);
}

int run_diff(const ctl_options& options, int argc, char** argv) {
  return run_on_devices(options, argc, argv, diff_one);
}

}  // namespace ctl
