#pragma once
// Writing values to a connected device and telling what happened: restore
// writes a profile's section, set the values of its arguments, and both
// report alike.

#include "ctl/connect.h"
#include "ops/profile.h"

namespace ctl {

/// Writes the section's values in order to the connected device `d`, closes
/// it, and reports: on stderr what was written (after a failure, as
/// report_write_run tells it: which values were written, which one may have
/// been, and which were not), or with
/// `json` one line {"device", "written", "not_written",
/// "may_have_been_written"} on stdout. `file` names the profile the values
/// come from, or is nullptr for NAME=VALUE arguments, whose positions are the
/// values' lines. Returns EXIT_OK or EXIT_TRANSFER.
int write_and_report(connected_device& d, const ops::profile_section& s, const char* file,
                     bool json);

}  // namespace ctl
