/*
 * Sends messages to stderr and remembers why standard output failed. Each flush keeps the first
 * failure in output_error, and finish_standard_output turns that into the exit code, so it belongs
 * after the last output.
 */
#include "ctl/messages.h"

#include "ctl/exit_codes.h"
#include "ctl/signal_cleanup.h"
#include "transport/report.h"

#include <signal.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ctl {

namespace {

// errno of the first failed write to standard output; 0 while none failed.
int output_error = 0;

void vmessage(const char* format, va_list args) {
  flush_standard_output();
  transport::report_error("%s", MESSAGE_PREFIX);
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

void note_output_error(int err) {
  if (output_error == 0) output_error = err != 0 ? err : EIO;
}

void flush_standard_output() {
  // Cleared first so that a stale errno is not recorded; when only the stream's error flag is set,
  // errno can still be 0, which is kept as EIO.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) note_output_error(errno);
}

int finish_standard_output() {
  flush_standard_output();
  if (output_error == 0) return EXIT_OK;
  const int err = output_error;
  // A closed pipe ends the process here, before any message is printed.
  if (err == EPIPE) end_by(SIGPIPE);
  // Said once: a later check finds the stream clean again.
  output_error = 0;
  std::clearerr(stdout);
  std::fprintf(stderr, "%sstandard output: %s\n", MESSAGE_PREFIX, std::strerror(err));
  return EXIT_USAGE;
}

location_text text_of(transport::device_location where) {
  location_text t{};
  // Bus 1, device 5 gives "001:005"; longer numbers are not cut to three digits.
  std::snprintf(t.text, sizeof t.text, "%03d:%03d", where.bus, where.devnum);
  return t;
}

}  // namespace ctl
