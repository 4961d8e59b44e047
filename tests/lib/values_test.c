/* Reading and writing values: one and many, the checks made before anything
 * is written, and what a failed write reports.
 *   values_test CASE
 * main: a SmartTV device without faults; stall, timeout: the same with the
 * fifth vendor transfer (the second write of a set_many of three, after the
 * open's two and a first write) stalled or timed out; reads: the first
 * read after the open stalls, and the third. */
#include <math.h>

#include "check.h"

static afetune_device *dev;

static int32_t get_int(const char *name) {
  afetune_value v;
  v.type = -1;
  CHECK_CODE(dev, afetune_get(dev, name, &v), AFETUNE_OK);
  CHECK(v.type == AFETUNE_TYPE_INT);
  return v.v.i;
}

static float get_float(const char *name) {
  afetune_value v;
  v.type = -1;
  CHECK_CODE(dev, afetune_get(dev, name, &v), AFETUNE_OK);
  CHECK(v.type == AFETUNE_TYPE_FLOAT);
  return v.v.f;
}

static void main_paths(void) {
  CHECK_CODE(dev, afetune_set(dev, "SPKVOL", int_of(60)), AFETUNE_OK);
  CHECK(get_int("SPKVOL") == 60);
  CHECK(get_int("spkvol") == 60); /* names in any case */
  CHECK_CODE(dev, afetune_set(dev, "agcgain", float_of(12.5f)), AFETUNE_OK);
  CHECK(get_float("AGCGAIN") == 12.5f);
  /* An integer for a float parameter, and a whole float for an integer one. */
  CHECK_CODE(dev, afetune_set(dev, "AGCGAIN", int_of(30)), AFETUNE_OK);
  CHECK(get_float("AGCGAIN") == 30.0f);
  CHECK_CODE(dev, afetune_set(dev, "SPKVOL", float_of(70.0f)), AFETUNE_OK);
  CHECK(get_int("SPKVOL") == 70);
  /* The bounds themselves are in range; a float keeps its 32 bits. */
  CHECK_CODE(dev, afetune_set(dev, "SPKVOL", int_of(150)), AFETUNE_OK);
  CHECK_CODE(dev, afetune_set(dev, "AGCGAIN", float_of(1.0f)), AFETUNE_OK);
  CHECK_CODE(dev, afetune_set(dev, "AGCGAIN", float_of(0.1f + 1.0f)), AFETUNE_OK);
  CHECK(get_float("AGCGAIN") == 0.1f + 1.0f);

  const afetune_assignment many[] = {
      {"SPKVOL", int_of(20)}, {"AGCGAIN", float_of(2.5f)}, {"AGCONOFF", int_of(0)}};
  int states[3] = {-1, -1, -1};
  CHECK_CODE(dev, afetune_set_many(dev, many, 3, states), AFETUNE_OK);
  for (int i = 0; i < 3; ++i) CHECK(states[i] == AFETUNE_WRITTEN);
  const char *const names[] = {"AGCONOFF", "SPKVOL", "AGCGAIN", "DOAANGLE"};
  afetune_value values[4];
  CHECK_CODE(dev, afetune_get_many(dev, names, 4, values), AFETUNE_OK);
  CHECK(values[0].v.i == 0 && values[1].v.i == 20 && values[2].v.f == 2.5f);
  CHECK(values[3].type == AFETUNE_TYPE_INT && values[3].v.i >= 0 && values[3].v.i <= 359);
  CHECK_CODE(dev, afetune_get_many(dev, names, 0, NULL), AFETUNE_OK);

  /* Refused before any transfer: the code of the first fault, afetunectl's
   * words for every fault, and the device unchanged. */
  const struct {
    afetune_assignment values[2];
    size_t count;
    int code;
    const char *message;
  } refused[] = {
      {{{"NOSUCH", int_of(1)}},
       1,
       AFETUNE_ERR_NO_PARAM,
       "unknown parameter 'NOSUCH' for SmartTV devices"},
      {{{"DOAANGLE", int_of(1)}}, 1, AFETUNE_ERR_ACCESS, "DOAANGLE is read-only and cannot be set"},
      {{{"SPKVOL", int_of(151)}}, 1, AFETUNE_ERR_VALUE, "SPKVOL: 151 is above the maximum 150"},
      {{{"SPKVOL", int_of(-1)}}, 1, AFETUNE_ERR_VALUE, "SPKVOL: -1 is below the minimum 0"},
      {{{"SPKVOL", float_of(60.5f)}},
       1,
       AFETUNE_ERR_VALUE,
       "SPKVOL: '60.5' has characters after the number"},
      {{{"AGCGAIN", float_of(NAN)}}, 1, AFETUNE_ERR_VALUE, "AGCGAIN: 'nan' is not a number"},
      {{{"SPKVOL", int_of(1)}, {"spkvol", int_of(2)}},
       2,
       AFETUNE_ERR_DUPLICATE,
       "SPKVOL is given twice (first as argument 1)"},
      {{{"SPKVOL", int_of(1)}, {"SPKVOL", int_of(200)}}, 2, AFETUNE_ERR_DUPLICATE, NULL},
      {{{"SPKVOL", int_of(1)}, {"AGCGAIN", int_of(5000)}}, 2, AFETUNE_ERR_VALUE, NULL},
      /* Every fault is told, the code is the first one's. */
      {{{"SPKVOL", int_of(200)}, {"NOSUCH", int_of(1)}},
       2,
       AFETUNE_ERR_VALUE,
       "SPKVOL: 200 is above the maximum 150; unknown parameter 'NOSUCH' for SmartTV devices"},
  };
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    int st[2] = {-1, -1};
    CHECK_CODE(dev, afetune_set_many(dev, refused[i].values, refused[i].count, st),
               refused[i].code);
    if (refused[i].message != NULL) CHECK_STR(afetune_last_error(dev), refused[i].message);
    for (size_t j = 0; j < refused[i].count; ++j) CHECK(st[j] == AFETUNE_NOT_WRITTEN);
  }
  CHECK(get_int("SPKVOL") == 20);

  const struct {
    const char *names[2];
    size_t count;
    int code;
    const char *message;
  } unread[] = {
      {{"NOSUCH"}, 1, AFETUNE_ERR_NO_PARAM, "no parameter 'NOSUCH' on a SmartTV device"},
      {{"MAX_RT60"}, 1, AFETUNE_ERR_ACCESS, "MAX_RT60 is write-only and cannot be read"},
      {{"SPKVOL", "spkvol"}, 2, AFETUNE_ERR_DUPLICATE, "SPKVOL is named twice"},
      {{"SPKVOL", NULL}, 2, AFETUNE_ERR_INVALID, NULL},
  };
  for (size_t i = 0; i < sizeof unread / sizeof unread[0]; ++i) {
    afetune_value v[2];
    CHECK_CODE(dev, afetune_get_many(dev, unread[i].names, unread[i].count, v), unread[i].code);
    if (unread[i].message != NULL) CHECK_STR(afetune_last_error(dev), unread[i].message);
  }
  /* A write-only parameter can be written. */
  CHECK_CODE(dev, afetune_set(dev, "MAX_RT60", float_of(0.5f)), AFETUNE_OK);
  CHECK_STR(afetune_last_error(dev), "");

  afetune_value v;
  afetune_value bad = int_of(1);
  bad.type = 7;
  CHECK_CODE(dev, afetune_set(dev, "SPKVOL", bad), AFETUNE_ERR_INVALID);
  CHECK_CODE(dev, afetune_set(dev, NULL, int_of(1)), AFETUNE_ERR_INVALID);
  CHECK_CODE(dev, afetune_get(dev, NULL, &v), AFETUNE_ERR_INVALID);
  CHECK_CODE(dev, afetune_get(dev, "SPKVOL", NULL), AFETUNE_ERR_INVALID);
  CHECK_CODE(NULL, afetune_get(NULL, "SPKVOL", &v), AFETUNE_ERR_INVALID);
  CHECK_CODE(dev, afetune_set_many(dev, NULL, 1, NULL), AFETUNE_ERR_INVALID);
  afetune_assignment lots[65];
  for (int i = 0; i < 65; ++i) lots[i] = (afetune_assignment){"SPKVOL", int_of(1)};
  CHECK_CODE(dev, afetune_set_many(dev, lots, 65, NULL), AFETUNE_ERR_INVALID);
}

/* A set_many of three whose second write fails with the fault injected. */
static void failed_write(int second_state) {
  const afetune_assignment many[] = {
      {"SPKVOL", int_of(21)}, {"AGCGAIN", float_of(3.5f)}, {"AGCONOFF", int_of(0)}};
  int states[3] = {-1, -1, -1};
  CHECK_CODE(dev, afetune_set_many(dev, many, 3, states), AFETUNE_ERR_TRANSFER);
  CHECK(states[0] == AFETUNE_WRITTEN);
  CHECK(states[1] == second_state);
  CHECK(states[2] == AFETUNE_NOT_WRITTEN);
  CHECK_STR(afetune_last_error(dev), "writing AGCGAIN failed; 1 of 3 values were written");
  CHECK(get_int("SPKVOL") == 21);
}

int main(int argc, char **argv) {
  check_start();
  const char *c = argc > 1 ? argv[1] : "";
  dev = open_or_die(NULL);
  if (strcmp(c, "main") == 0) {
    main_paths();
  } else if (strcmp(c, "stall") == 0) {
    failed_write(AFETUNE_NOT_WRITTEN);
  } else if (strcmp(c, "timeout") == 0) {
    failed_write(AFETUNE_MAYBE_WRITTEN);
  } else if (strcmp(c, "reads") == 0) {
    afetune_value v;
    CHECK_CODE(dev, afetune_get(dev, "SPKVOL", &v), AFETUNE_ERR_TRANSFER);
    CHECK_STR(afetune_last_error(dev), "reading SPKVOL failed");
    const char *const names[] = {"SPKVOL", "AGCGAIN"};
    afetune_value values[2];
    CHECK_CODE(dev, afetune_get_many(dev, names, 2, values), AFETUNE_ERR_TRANSFER);
    CHECK_STR(afetune_last_error(dev), "reading AGCGAIN failed");
    CHECK(values[0].v.i == 75);
    CHECK_CODE(dev, afetune_get(dev, "SPKVOL", &v), AFETUNE_OK);
    CHECK_STR(afetune_last_error(dev), "");
  } else {
    fprintf(check_report, "unknown case '%s'\n", c);
    return 2;
  }
  afetune_close(dev);
  return check_finish();
}
