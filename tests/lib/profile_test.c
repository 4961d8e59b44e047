/* Profiles: store, load, diff and restore on a SmartHome device, and their
 * faults.
 *   profile_test CASE
 * main: no faults; stall: every vendor write stalls. */
#include "check.h"

/* Stores the device's tuning as text, changes one value, and checks that diff finds the change and
   restore undoes it; then tries profiles for another device type, profiles with faults, and a
   restore whose writes fail. main opens this one handle for whichever case runs and closes it
   afterwards. The steps of the main case depend on their order, as the text stored first is the
   profile later compared and restored. */
static afetune_device *dev;

static afetune_profile *load(const char *text) {
  afetune_profile *p = NULL;
  char errors[256];
  /* A failed check is only counted, so the caller gets p back either way, and has to free it. */
  CHECK_CODE(NULL, afetune_profile_load(text, strlen(text), &p, errors, sizeof errors), AFETUNE_OK);
  return p;
}

static void main_paths(void) {
  static char text[16384];
  size_t length = 0;
  CHECK_CODE(dev, afetune_profile_store(dev, text, sizeof text, &length), AFETUNE_OK);
  CHECK(length == strlen(text));
  CHECK(strstr(text, "[smarthome]\n") != NULL);
  CHECK(strstr(text, "\nSPKVOL = 75\n") != NULL);
  CHECK(strstr(text, "\n# DOAANGLE = ") != NULL); /* read-only, kept as a comment */
  char small[8];
  size_t needed = 0;
  CHECK_CODE(dev, afetune_profile_store(dev, small, sizeof small, &needed), AFETUNE_ERR_SPACE);
  /* The full length is reported even when the text does not fit, and it does not count the final
     NUL. */
  CHECK(needed == length);

  /* The stored tuning matches the device; after a change it differs in
   * that value, and a restore brings it back. */
  afetune_profile *stored = load(text);
  CHECK(stored != NULL);
  afetune_difference d[64];
  CHECK_CODE(dev, afetune_profile_diff(dev, stored, d, 64), 0);
  CHECK_CODE(dev, afetune_set(dev, "SPKVOL", int_of(10)), AFETUNE_OK);
  CHECK_CODE(dev, afetune_profile_diff(dev, stored, d, 64), 1);
  CHECK_STR(d[0].name, "SPKVOL");
  CHECK(d[0].profile.v.i == 75 && d[0].device.v.i == 10 && d[0].line > 0);
  /* One difference and no room for it is an error, not a count. */
  CHECK_CODE(dev, afetune_profile_diff(dev, stored, d, 0), AFETUNE_ERR_SPACE);
  afetune_write_result r[64];
  const int restored = afetune_profile_restore(dev, stored, r, 64);
  /* Restore writes each value the profile sets, not just the one that differs, so 41 result slots
     are one too few further down. */
  CHECK(restored == 42);
  for (int i = 0; i < restored; ++i) CHECK(r[i].state == AFETUNE_WRITTEN && r[i].name != NULL);
  CHECK_CODE(dev, afetune_profile_diff(dev, stored, d, 64), 0);
  CHECK_CODE(dev, afetune_profile_restore(dev, stored, r, 41), AFETUNE_ERR_SPACE);
  afetune_profile_free(stored);

  /* Loading takes no device, so a profile for another type is accepted here and refused only once
     it is used on this one. */
  afetune_profile *tv = load("[smarttv]\nSPKVOL = 10\n");
  CHECK_CODE(dev, afetune_profile_diff(dev, tv, d, 64), AFETUNE_ERR_NO_SECTION);
  CHECK_STR(afetune_last_error(dev),
            "the profile has no [smarthome] section for this SmartHome device");
  CHECK_CODE(dev, afetune_profile_restore(dev, tv, r, 64), AFETUNE_ERR_NO_SECTION);
  afetune_profile_free(tv);

  /* A bad profile: every fault by line, nothing loaded; a short buffer
   * gets as much as fits. */
  const char *bad = "[smarthome]\nSPKVOL = 500\nNOSUCH = 1\n";
  /* Starts as a pointer that is not NULL, so the check below proves that a failed load resets it. */
  afetune_profile *p = (afetune_profile *)&dev;
  char errors[256];
  CHECK_CODE(NULL, afetune_profile_load(bad, strlen(bad), &p, errors, sizeof errors),
             AFETUNE_ERR_PROFILE);
  CHECK(p == NULL);
  CHECK_STR(errors,
            "2: SPKVOL: 500 is above the maximum 150\n"
            "3: unknown parameter 'NOSUCH' for SmartHome devices\n");
  /* Four bytes hold three characters and the NUL, so the first report is cut after "2: " while the
     code stays the same. */
  CHECK_CODE(NULL, afetune_profile_load(bad, strlen(bad), &p, errors, 4), AFETUNE_ERR_PROFILE);
  CHECK_STR(errors, "2: ");
  CHECK_CODE(NULL, afetune_profile_load(bad, strlen(bad), &p, NULL, 0), AFETUNE_ERR_PROFILE);
  CHECK_CODE(NULL, afetune_profile_load(NULL, 5, &p, NULL, 0), AFETUNE_ERR_INVALID);
  CHECK_CODE(dev, afetune_profile_diff(dev, NULL, d, 64), AFETUNE_ERR_INVALID);
  afetune_profile_free(NULL);
}

static void failed_restore(void) {
  afetune_profile *p = load("[smarthome]\nSPKVOL = 10\nAGCGAIN = 2\n");
  afetune_write_result r[2];
  CHECK_CODE(dev, afetune_profile_restore(dev, p, r, 2), AFETUNE_ERR_TRANSFER);
  /* A stalled write is known not to have happened, so the first value is not
     AFETUNE_MAYBE_WRITTEN, as it would be after a timeout. */
  CHECK(r[0].state == AFETUNE_NOT_WRITTEN && r[1].state == AFETUNE_NOT_WRITTEN);
  CHECK_STR(r[0].name, "SPKVOL");
  /* Lines count from 1 and the section header is the first, so the values are on 2 and 3. */
  CHECK(r[0].line == 2 && r[1].line == 3);
  CHECK_STR(afetune_last_error(dev), "writing SPKVOL failed; 0 of 2 values were written");
  afetune_profile_free(p);
}

int main(int argc, char **argv) {
  check_start();
  const char *c = argc > 1 ? argv[1] : "";
  dev = open_or_die(NULL);
  if (strcmp(c, "main") == 0) {
    main_paths();
  } else if (strcmp(c, "stall") == 0) {
    failed_restore();
  } else {
    fprintf(check_report, "unknown case '%s'\n", c);
    return 2;
  }
  afetune_close(dev);
  return check_finish();
}
