/*
 * Cuts the names of a broken-off run into ranges around index `written` and prints one line per
 * range. Each range is joined in a fixed buffer returned by value, which lives until the `message`
 * call using it has ended.
 */
#include "ctl/write_report.h"

#include <cstdio>
#include <cstring>

#include "ctl/messages.h"
#include "ops/profile.h"
#include "params/catalogue.h"

namespace ctl {

namespace {

// "NAME NAME ..." of names[from, to), or "(none)".
struct name_list {
  char text[ops::PROFILE_MAX_VALUES * params::NAME_SIZE];
};

name_list names_of(const write_run& run, int from, int to) {
  name_list list{};
  size_t used = 0;
  // snprintf returns the length it wanted, so `used` can pass the buffer's end; the loop test then
  // stops before the remaining size would wrap around.
  for (int i = from; i < to && used < sizeof list.text; ++i) {
    used += static_cast<size_t>(std::snprintf(list.text + used, sizeof list.text - used, "%s%s",
                                              used == 0 ? "" : " ", run.names[i]));
  }
  if (used == 0) std::strcpy(list.text, "(none)");
  return list;
}

}  // namespace

void report_write_run(const write_run& run) {
  // The second test keeps names[written] inside the array when `written` equals `count`.
  const bool maybe = run.failed_write == ops::WRITE_MAYBE_DONE && run.written < run.count;
  message("%s: %s: %s", run.at, ops::outcome_text(ops::WRITE_DONE),
          names_of(run, 0, run.written).text);
  if (maybe) {
    message("%s: %s: %s", run.at, ops::outcome_text(ops::WRITE_MAYBE_DONE),
            names_of(run, run.written, run.written + 1).text);
  }
  message("%s: %s: %s", run.at, ops::outcome_text(ops::WRITE_NOT_DONE),
          names_of(run, run.written + (maybe ? 1 : 0), run.count).text);
}

}  // namespace ctl
