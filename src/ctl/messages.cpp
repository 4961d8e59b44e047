#include "ctl/messages.h"

#include "ctl/exit_codes.h"
#include "transport/report.h"

#include <cstdarg>
#include <cstdio>

namespace ctl {

namespace {

void vmessage(const char* format, va_list args) {
  transport::report_error("afetunectl: ");
  transport::vreport_error(format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vmessage(format, args);
  va_end(args);
}

int usage_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vmessage(format, args);
  va_end(args);
  std::fputs("Try 'afetunectl --help'.\n", stderr);
  return EXIT_USAGE;
}

location_text text_of(transport::device_location where) {
  location_text t{};
  std::snprintf(t.text, sizeof t.text, "%03d:%03d", where.bus, where.devnum);
  return t;
}

}  // namespace ctl
