/* What the library's C tests share: checks that report and count failures,
 * and the proof that the library itself writes nothing. From the start of a
 * test its standard output and error go to a file of their own, the reports
 * to the original standard error; at the end that file must be empty. */
#ifndef AFETUNE_LIB_CHECK_H
#define AFETUNE_LIB_CHECK_H

#include <afetune.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int check_failures;
static FILE *check_report;
static FILE *check_captured;

#define CHECK(cond)                                                                  \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      fprintf(check_report, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #cond); \
      ++check_failures;                                                              \
    }                                                                                \
  } while (0)

/* A call's result against the code expected, with the device's message. */
#define CHECK_CODE(dev, call, want)                                                               \
  do {                                                                                            \
    const int got_ = (call);                                                                      \
    if (got_ != (want)) {                                                                         \
      fprintf(check_report, "%s:%d: %s gave %d (%s), want %d (%s); message '%s'\n", __FILE__,     \
              __LINE__, #call, got_, afetune_strerror(got_), (int)(want), afetune_strerror(want), \
              afetune_last_error(dev));                                                           \
      ++check_failures;                                                                           \
    }                                                                                             \
  } while (0)

#define CHECK_STR(got, want)                                                            \
  do {                                                                                  \
    const char *g_ = (got), *w_ = (want);                                               \
    if (g_ == NULL || strcmp(g_, w_) != 0) {                                            \
      fprintf(check_report, "%s:%d: %s is '%s', want '%s'\n", __FILE__, __LINE__, #got, \
              g_ ? g_ : "(null)", w_);                                                  \
      ++check_failures;                                                                 \
    }                                                                                   \
  } while (0)

/* In the sanitized build the sanitizer's reports go where the checks'
 * reports go, not into the captured output. */
extern void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

static inline void check_start(void) {
  const int report_fd = dup(2);
  if (__sanitizer_set_report_fd != NULL) __sanitizer_set_report_fd((void *)(intptr_t)report_fd);
  check_report = fdopen(report_fd, "w");
  setvbuf(check_report, NULL, _IONBF, 0);
  check_captured = tmpfile();
  if (check_report == NULL || check_captured == NULL) exit(99);
  fflush(NULL);
  dup2(fileno(check_captured), 1);
  dup2(fileno(check_captured), 2);
}

/* Ends a test: fails it when anything reached standard output or error. */
static inline int check_finish(void) {
  fflush(NULL);
  const long written = lseek(fileno(check_captured), 0, SEEK_END);
  if (written != 0) {
    char text[512] = {0};
    if (pread(fileno(check_captured), text, sizeof text - 1, 0) < 0) text[0] = '\0';
    fprintf(check_report, "the library wrote %ld bytes to stdout/stderr: %s\n", written, text);
    ++check_failures;
  }
  if (check_failures != 0) fprintf(check_report, "%d check(s) failed\n", check_failures);
  return check_failures == 0 ? 0 : 1;
}

/* Opens the device at `selector`, failing the test when it cannot. */
static inline afetune_device *open_or_die(const char *selector) {
  afetune_device *dev = NULL;
  const int r = afetune_open(selector, &dev);
  if (r != AFETUNE_OK) {
    fprintf(check_report, "cannot open %s: %s\n", selector ? selector : "(any)",
            afetune_strerror(r));
    exit(1);
  }
  return dev;
}

static inline afetune_value int_of(int32_t i) {
  afetune_value v;
  v.type = AFETUNE_TYPE_INT;
  v.v.i = i;
  return v;
}

static inline afetune_value float_of(float f) {
  afetune_value v;
  v.type = AFETUNE_TYPE_FLOAT;
  v.v.f = f;
  return v;
}

#endif
