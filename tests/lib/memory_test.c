/* Memory running out inside the library: the call returns
 * AFETUNE_ERR_NO_MEMORY, nothing crashes or ends the process, and the device
 * works again once memory is back. The program's own malloc family stands in
 * for the C library's (so not in the sanitized build, whose runtime owns
 * them) and fails while `starved` is set.
 *   memory_test   (under afetune-vdev) */
#include "check.h"

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void __libc_free(void *p);

static int starved;

void *malloc(size_t size) { return starved ? NULL : __libc_malloc(size); }
void *calloc(size_t n, size_t size) { return starved ? NULL : __libc_calloc(n, size); }
void *realloc(void *p, size_t size) { return starved ? NULL : __libc_realloc(p, size); }
void free(void *p) { __libc_free(p); }

int main(void) {
  check_start();
  afetune_device *dev = open_or_die(NULL);
  afetune_value v;
  const char *text = "[smarthome]\nSPKVOL = 10\n";
  afetune_profile *p = NULL;
  afetune_device *other = NULL;

  starved = 1;
  /* Each of these must allocate: the message of a fault, a profile, a handle. */
  const int unknown = afetune_get(dev, "NO_SUCH_PARAMETER_AT_ALL", &v);
  const int loaded = afetune_profile_load(text, strlen(text), &p, NULL, 0);
  const int opened = afetune_open(NULL, &other);
  starved = 0;

  CHECK_CODE(dev, unknown, AFETUNE_ERR_NO_MEMORY);
  CHECK_CODE(NULL, loaded, AFETUNE_ERR_NO_MEMORY);
  CHECK(p == NULL);
  CHECK_CODE(NULL, opened, AFETUNE_ERR_NO_MEMORY);
  CHECK(other == NULL);
  CHECK_CODE(dev, afetune_get(dev, "SPKVOL", &v), AFETUNE_OK);
  CHECK(v.v.i == 75);
  CHECK_CODE(dev, afetune_get(dev, "NO_SUCH_PARAMETER_AT_ALL", &v), AFETUNE_ERR_NO_PARAM);
  afetune_close(dev);
  return check_finish();
}
