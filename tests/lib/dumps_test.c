/* The filters and the non-linear model, against what afetune prints for them
 * on the same device.
 *   dumps_test AFETUNE   (under afetune-vdev --coefficients=echo) */
#include "check.h"

/* Reads each microphone's filter and the non-linear model twice, through the library and by
   running the command-line tool, and compares the coefficients byte for byte. main must set this
   path before the first dump, which builds its command from it. */
static const char *afetune_path;

/* The coefficients afetune prints for ARGS, into out; their number. */
static int afetune_dump(const char *args, int32_t *out, int max) {
  char command[4096];
  snprintf(command, sizeof command, "'%s' %s", afetune_path, args);
  /* The tool inherits the standard error that check_start captured, so a message it writes there
     fails check_finish. */
  FILE *p = popen(command, "r");
  if (p == NULL) return -1;
  int n = 0;
  long v;
  while (n < max && fscanf(p, "%ld", &v) == 1) out[n++] = (int32_t)v;
  pclose(p);
  return n;
}

int main(int argc, char **argv) {
  check_start();
  if (argc < 2) return 2;
  afetune_path = argv[1];
  afetune_device *dev = open_or_die(NULL);
  static int32_t got[AFETUNE_FILTER_LENGTH + 1], want[AFETUNE_FILTER_LENGTH + 1];
  for (int mic = 0; mic < AFETUNE_MIC_COUNT; ++mic) {
    /* Cleared so that the last microphone's coefficients cannot pass for this one's. */
    memset(got, 0, sizeof got);
    CHECK_CODE(dev, afetune_read_filter(dev, mic, got, AFETUNE_FILTER_LENGTH),
               AFETUNE_FILTER_LENGTH);
    char args[32];
    snprintf(args, sizeof args, "AECFILTER %d", mic);
    /* Room for one more than a filter holds: a tool that prints too many gives a different count
       instead of being cut off unnoticed. */
    CHECK(afetune_dump(args, want, AFETUNE_FILTER_LENGTH + 1) == AFETUNE_FILTER_LENGTH);
    CHECK(memcmp(got, want, AFETUNE_FILTER_LENGTH * sizeof got[0]) == 0);
  }
  CHECK_CODE(dev, afetune_read_nlmodel(dev, got, AFETUNE_FILTER_LENGTH), AFETUNE_NLMODEL_LENGTH);
  CHECK(afetune_dump("NLMODEL", want, AFETUNE_FILTER_LENGTH) == AFETUNE_NLMODEL_LENGTH);
  CHECK(memcmp(got, want, AFETUNE_NLMODEL_LENGTH * sizeof got[0]) == 0);

  /* Refused before any transfer. */
  CHECK_CODE(dev, afetune_read_filter(dev, 4, got, AFETUNE_FILTER_LENGTH), AFETUNE_ERR_INVALID);
  CHECK_STR(afetune_last_error(dev), "microphone 4 is not one of 0 to 3");
  CHECK_CODE(dev, afetune_read_filter(dev, -1, got, AFETUNE_FILTER_LENGTH), AFETUNE_ERR_INVALID);
  CHECK_CODE(dev, afetune_read_filter(dev, 0, got, AFETUNE_FILTER_LENGTH - 1), AFETUNE_ERR_SPACE);
  CHECK_CODE(dev, afetune_read_nlmodel(dev, got, AFETUNE_NLMODEL_LENGTH - 1), AFETUNE_ERR_SPACE);
  /* No buffer and no room is INVALID, not SPACE. */
  CHECK_CODE(dev, afetune_read_nlmodel(dev, NULL, 0), AFETUNE_ERR_INVALID);
  afetune_close(dev);
  return check_finish();
}
