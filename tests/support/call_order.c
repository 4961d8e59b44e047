/* Preloaded into a command under test: appends a line "init PID" when the
 * process starts the USB library (usb_init) and "fork PID" when it forks, to
 * the file named by AFETUNE_CALL_ORDER, so that a test can tell whether any
 * process forked after starting the library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void note(const char *what) {
  const char *path = getenv("AFETUNE_CALL_ORDER");
  if (path == NULL) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[64];
  const int n = snprintf(line, sizeof line, "%s %ld\n", what, (long)getpid());
  if (n > 0) (void)!write(fd, line, (size_t)n);
  close(fd);
}

/* dlsym hands out functions as object pointers; copy the bits across. */
static void *next_symbol(const char *name) { return dlsym(RTLD_NEXT, name); }

void usb_init(void) {
  void (*real)(void);
  void *sym = next_symbol("usb_init");
  memcpy(&real, &sym, sizeof real);
  note("init");
  if (real != NULL) real();
}

pid_t fork(void) {
  pid_t (*real)(void);
  void *sym = next_symbol("fork");
  memcpy(&real, &sym, sizeof real);
  note("fork");
  return real();
}
