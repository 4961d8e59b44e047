#include "ctl/write_values.h"

#include <cstdio>
#include <string>

#include "ctl/exit_codes.h"
#include "ctl/json_out.h"
#include "ctl/messages.h"
#include "ops/profile_ops.h"

namespace ctl {

namespace {

const char* name_at(const connected_device& d, const ops::profile_section& s, int i) {
  return d.type->catalogue[s.values[i].slot].name;
}

// "NAME NAME ..." of values[from, to), or "(none)".
std::string names_of(const connected_device& d, const ops::profile_section& s, int from, int to) {
  std::string list;
  for (int i = from; i < to; ++i) {
    if (!list.empty()) list += ' ';
    list += name_at(d, s, i);
  }
  return list.empty() ? "(none)" : list;
}

json names_json(const connected_device& d, const ops::profile_section& s, int from, int to) {
  json list = json::array();
  for (int i = from; i < to; ++i) list.push_back(name_at(d, s, i));
  return list;
}

}  // namespace

int write_and_report(connected_device& d, const ops::profile_section& s, const char* file,
                     bool json_output) {
  int written = 0;
  const uint8_t r = ops::write_section(d.conn, *d.type, s, written);
  ctl_disconnect(d);
  const bool failed = r != transport::XFER_OK;
  // The write that failed may have reached the device before the transfer
  // broke off; those after it were never sent.
  const int sent = failed ? written + 1 : written;
  if (json_output) {
    json out;
    out["device"] = json_device(d.where);
    out["written"] = names_json(d, s, 0, written);
    out["not_written"] = names_json(d, s, sent, s.count);
    out["may_have_been_written"] = names_json(d, s, written, sent);
    print_json_line(out);
  }
  const location_text loc = text_of(d.where);
  const char* at = loc.text;
  if (!failed) {
    if (!json_output) {
      if (file != nullptr) {
        message("%s: restored %d value%s from %s", at, s.count, s.count == 1 ? "" : "s", file);
      } else {
        message("%s: set %d value%s", at, s.count, s.count == 1 ? "" : "s");
      }
    }
    return EXIT_OK;
  }
  // Enough to finish the job by hand, or by running the same command again.
  const std::string where_from =
      file != nullptr ? std::string(file) + " line " + std::to_string(s.values[written].line)
                      : "argument " + std::to_string(s.values[written].line);
  message("%s: writing %s (%s) failed; %d of %d values were written", at, name_at(d, s, written),
          where_from.c_str(), written, s.count);
  message("%s: written: %s", at, names_of(d, s, 0, written).c_str());
  message("%s: may have been written: %s", at, name_at(d, s, written));
  message("%s: not written: %s", at, names_of(d, s, sent, s.count).c_str());
  return EXIT_TRANSFER;
}

}  // namespace ctl
