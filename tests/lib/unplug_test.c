/* A device unplugged under an open handle: every call on it says it has
 * gone, none crashes, and the handle still closes.
 *   unplug_test   (under afetune-vdev, whose SIGUSR1 pulls the cable) */
#include <signal.h>

#include "check.h"

int main(void) {
  check_start();
  afetune_device *dev = open_or_die(NULL);
  afetune_value v;
  /* A read answered proves the emulator is serving, its signals handled. */
  CHECK_CODE(dev, afetune_get(dev, "SPKVOL", &v), AFETUNE_OK);
  kill(getppid(), SIGUSR1);
  /* Each read is a round trip to the emulator; the first after the unplug
   * fails. */
  int r = AFETUNE_OK;
  for (long i = 0; i < 1000000 && r == AFETUNE_OK; ++i) r = afetune_get(dev, "SPKVOL", &v);
  CHECK_CODE(dev, r, AFETUNE_ERR_GONE);
  CHECK_CODE(dev, afetune_set(dev, "SPKVOL", int_of(5)), AFETUNE_ERR_GONE);
  int states[1] = {-1};
  const afetune_assignment one = {"SPKVOL", int_of(5)};
  CHECK_CODE(dev, afetune_set_many(dev, &one, 1, states), AFETUNE_ERR_GONE);
  CHECK(states[0] == AFETUNE_NOT_WRITTEN);
  static int32_t filter[AFETUNE_FILTER_LENGTH];
  CHECK_CODE(dev, afetune_read_filter(dev, 0, filter, AFETUNE_FILTER_LENGTH), AFETUNE_ERR_GONE);
  char text[16384];
  size_t length;
  CHECK_CODE(dev, afetune_profile_store(dev, text, sizeof text, &length), AFETUNE_ERR_GONE);
  /* The bus no longer lists it, and it cannot be opened again. */
  CHECK_CODE(NULL, afetune_list(NULL, 0), 0);
  afetune_device *again = NULL;
  CHECK_CODE(NULL, afetune_open(NULL, &again), AFETUNE_ERR_NOT_FOUND);
  afetune_close(dev);
  return check_finish();
}
