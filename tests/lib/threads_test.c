/* Two devices of different types, each used by a thread of its own at the
 * same time, each with its own values.
 *   threads_test   (under afetune-vdev --devices=2:smarttv) */
#include <pthread.h>

#include "check.h"

enum { ROUNDS = 200 };

struct worker {
  const char *selector;
  const char *type;
  int32_t base;
  int failures;
};

static void *work(void *arg) {
  struct worker *w = arg;
  afetune_device *dev = NULL;
  if (afetune_open(w->selector, &dev) != AFETUNE_OK) {
    w->failures = ROUNDS;
    return NULL;
  }
  if (strcmp(afetune_device_type(dev), w->type) != 0) ++w->failures;
  for (int i = 0; i < ROUNDS; ++i) {
    const int32_t want = w->base + i % 50;
    afetune_value v;
    if (afetune_set(dev, "SPKVOL", int_of(want)) != AFETUNE_OK) ++w->failures;
    if (afetune_get(dev, "SPKVOL", &v) != AFETUNE_OK || v.v.i != want) ++w->failures;
  }
  afetune_close(dev);
  return NULL;
}

int main(void) {
  check_start();
  struct worker workers[2] = {{"001:002", "SmartTV", 0, 0}, {"001:003", "SmartHome", 100, 0}};
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) CHECK(pthread_create(&threads[i], NULL, work, &workers[i]) == 0);
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  CHECK(workers[0].failures == 0);
  CHECK(workers[1].failures == 0);
  /* Each device kept its own last value. */
  afetune_device *tv = open_or_die("001:002");
  afetune_device *home = open_or_die("001:003");
  afetune_value a, b;
  CHECK_CODE(tv, afetune_get(tv, "SPKVOL", &a), AFETUNE_OK);
  CHECK_CODE(home, afetune_get(home, "SPKVOL", &b), AFETUNE_OK);
  CHECK(a.v.i == 49 && b.v.i == 149);
  afetune_close(tv);
  afetune_close(home);
  return check_finish();
}
