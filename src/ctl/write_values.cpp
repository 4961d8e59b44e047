/*
 * Writes a section to the device, closes it, and turns the result code and the number of finished
 * writes into a report. With JSON output the line on stdout comes out after success and failure
 * alike and replaces the success message; a failure is told on stderr in both modes.
 */
#include "ctl/write_values.h"

#include <cstdio>
#include <string>

#include "ctl/exit_codes.h"
#include "ctl/json_out.h"
#include "ctl/messages.h"
#include "ctl/write_report.h"
#include "ops/profile_ops.h"
#include "ops/write_outcome.h"

namespace ctl {

namespace {

json names_json(const char* const* names, int from, int to) {
  json list = json::array();
  for (int i = from; i < to; ++i) list.push_back(names[i]);
  return list;
}

}  // namespace

int write_and_report(connected_device& d, const ops::profile_section& s, const char* file,
                     bool json_output) {
  int written = 0;
  const uint8_t r = ops::write_section(d.conn, *d.type, s, written);
  // Taken before the close, which makes transfers of its own.
  const int rc = d.conn.last_rc;
  ctl_disconnect(d);
  const char* names[ops::PROFILE_MAX_VALUES];
  // The names stand in write order, so an index below `written` is a value the device took in
  // full.
  for (int i = 0; i < s.count; ++i) names[i] = d.type->catalogue[s.values[i].slot].name;
  const bool failed = r != transport::XFER_OK;
  // A write the device refused changed nothing; one that broke off may have
  // reached it.
  const bool maybe = failed && ops::outcome_of_write(r, rc) == ops::WRITE_MAYBE_DONE;
  // End of the doubtful range, which holds one name or none. With 5 values, 2 written and the
  // third in doubt it is 3, giving [0,2) written, [2,3) in doubt and [3,5) not written; without
  // doubt it is 2 and the third joins the unwritten ones.
  const int undecided = maybe ? written + 1 : written;
  if (json_output) {
    json out;
    out["device"] = json_device(d.where);
    out["written"] = names_json(names, 0, written);
    out["not_written"] = names_json(names, undecided, s.count);
    out["may_have_been_written"] = names_json(names, written, undecided);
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
  message("%s: writing %s (%s) failed; %d of %d values were written", at, names[written],
          where_from.c_str(), written, s.count);
  report_write_run({at, names, s.count, written, ops::outcome_of_write(r, rc)});
  return EXIT_TRANSFER;
}

}  // namespace ctl
