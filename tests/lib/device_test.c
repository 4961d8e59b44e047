/* Listing, opening and identifying devices, and every way opening fails.
 *   device_test CASE      (run under afetune-vdev with the options of CASE)
 * one: the default SmartHome device, firmware 1.2.3; two: a SmartTV at
 * 001:002 and a SmartHome at 001:003; none, permission, config, version,
 * unknown: a device that cannot be opened for that reason. */
#include "check.h"

static void one_device(void) {
  afetune_location found[4];
  CHECK_CODE(NULL, afetune_list(found, 4), 1);
  CHECK(found[0].bus == 1 && found[0].devnum == 2);
  CHECK_CODE(NULL, afetune_list(NULL, 0), 1);
  CHECK_CODE(NULL, afetune_list(NULL, 1), AFETUNE_ERR_INVALID);

  /* Every spelling of a selector that names the one device. */
  const char *const selectors[] = {NULL, "", "001:002", "1:2", "2", "1:", ":"};
  for (size_t i = 0; i < sizeof selectors / sizeof selectors[0]; ++i) {
    afetune_device *dev = NULL;
    CHECK_CODE(NULL, afetune_open(selectors[i], &dev), AFETUNE_OK);
    CHECK(dev != NULL);
    afetune_close(dev);
  }
  /* Selectors that are no selector, and one that names no device. */
  const struct {
    const char *selector;
    int code;
  } refused[] = {
      {"x", AFETUNE_ERR_SELECTOR},        {"1:2:3", AFETUNE_ERR_SELECTOR},
      {"-1", AFETUNE_ERR_SELECTOR},       {"1234567890", AFETUNE_ERR_SELECTOR},
      {"001:009", AFETUNE_ERR_NOT_FOUND}, {"2:", AFETUNE_ERR_NOT_FOUND},
  };
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    afetune_device *dev = (afetune_device *)&refused; /* must be reset to NULL */
    CHECK_CODE(NULL, afetune_open(refused[i].selector, &dev), refused[i].code);
    CHECK(dev == NULL);
  }
  CHECK_CODE(NULL, afetune_open(NULL, NULL), AFETUNE_ERR_INVALID);

  afetune_device *dev = open_or_die("001:002");
  CHECK_STR(afetune_device_type(dev), "SmartHome");
  const afetune_firmware_version fw = afetune_firmware(dev);
  CHECK(fw.major == 1 && fw.minor == 2 && fw.patch == 3);
  const afetune_location at = afetune_device_location(dev);
  CHECK(at.bus == 1 && at.devnum == 2);
  CHECK_STR(afetune_last_error(dev), "");

  /* The catalogue: every entry's facts, and the index of each name. */
  const int count = afetune_param_count(dev);
  CHECK(count == 51);
  int read_write = 0;
  for (int i = 0; i < count; ++i) {
    afetune_param p;
    p.size = sizeof p;
    CHECK_CODE(dev, afetune_param_info(dev, i, &p), AFETUNE_OK);
    CHECK(p.size == sizeof p);
    CHECK(p.name != NULL && p.help != NULL && p.name[0] != '\0');
    CHECK(p.min.type == p.type && p.max.type == p.type);
    CHECK(p.type == AFETUNE_TYPE_INT ? p.min.v.i <= p.max.v.i : p.min.v.f <= p.max.v.f);
    CHECK_CODE(dev, afetune_param_index(dev, p.name), i);
    read_write += p.access == AFETUNE_READ_WRITE;
  }
  CHECK(read_write == 42);
  afetune_param p;
  p.size = sizeof p;
  CHECK_CODE(dev, afetune_param_info(dev, afetune_param_index(dev, "spkvol"), &p), AFETUNE_OK);
  CHECK_STR(p.name, "SPKVOL");
  CHECK(p.type == AFETUNE_TYPE_INT && p.access == AFETUNE_READ_WRITE);
  CHECK(p.min.v.i == 0 && p.max.v.i == 150);
  CHECK_CODE(dev, afetune_param_info(dev, count, &p), AFETUNE_ERR_NO_PARAM);
  CHECK_CODE(dev, afetune_param_info(dev, -1, &p), AFETUNE_ERR_NO_PARAM);
  CHECK_CODE(dev, afetune_param_info(dev, 0, NULL), AFETUNE_ERR_INVALID);
  CHECK_CODE(dev, afetune_param_index(dev, "NOSUCH"), AFETUNE_ERR_NO_PARAM);
  CHECK_STR(afetune_last_error(dev), "no parameter 'NOSUCH' on a SmartHome device");

  /* A caller built against an older, shorter afetune_param gets only the
   * fields it knows; nothing beyond them is written. */
  struct {
    afetune_param head;
    unsigned char guard[64];
  } small;
  memset(&small, 0xA5, sizeof small);
  small.head.size = offsetof(afetune_param, access);
  CHECK_CODE(dev, afetune_param_info(dev, 0, &small.head), AFETUNE_OK);
  CHECK(small.head.size == offsetof(afetune_param, access));
  CHECK_STR(small.head.name, "AECFREEZEONOFF");
  const unsigned char *rest = (const unsigned char *)&small.head + offsetof(afetune_param, access);
  for (size_t i = 0; i < sizeof small - offsetof(afetune_param, access); ++i) {
    CHECK(rest[i] == 0xA5);
  }
  afetune_close(dev);
  afetune_close(NULL);
  CHECK(afetune_param_count(NULL) == AFETUNE_ERR_INVALID);
  CHECK_STR(afetune_last_error(NULL), "");

  /* Every code has its own text; others are unknown. */
  for (int code = AFETUNE_OK; code >= AFETUNE_ERR_NO_MEMORY; --code) {
    const char *text = afetune_strerror(code);
    CHECK(text != NULL && strcmp(text, "unknown error") != 0);
    for (int other = AFETUNE_OK; other > code; --other) {
      CHECK(strcmp(text, afetune_strerror(other)) != 0);
    }
  }
  CHECK_STR(afetune_strerror(AFETUNE_ERR_GONE), "the device has gone away");
  CHECK_STR(afetune_strerror(AFETUNE_ERR_NO_MEMORY - 1), "unknown error");
  CHECK_STR(afetune_strerror(1), "unknown error");
}

static void two_devices(void) {
  afetune_location found[1];
  CHECK_CODE(NULL, afetune_list(found, 1), 2); /* more than the room given */
  CHECK(found[0].devnum == 2);
  afetune_device *dev = NULL;
  CHECK_CODE(NULL, afetune_open(NULL, &dev), AFETUNE_ERR_AMBIGUOUS);
  CHECK_CODE(NULL, afetune_open("1:", &dev), AFETUNE_ERR_AMBIGUOUS);
  afetune_device *tv = open_or_die("001:002");
  afetune_device *home = open_or_die("3");
  CHECK_STR(afetune_device_type(tv), "SmartTV");
  CHECK_STR(afetune_device_type(home), "SmartHome");
  CHECK(afetune_param_count(tv) == 57 && afetune_param_count(home) == 51);
  afetune_close(home);
  afetune_close(tv);
}

int main(int argc, char **argv) {
  check_start();
  const char *c = argc > 1 ? argv[1] : "";
  afetune_device *dev = NULL;
  if (strcmp(c, "one") == 0) {
    one_device();
  } else if (strcmp(c, "two") == 0) {
    two_devices();
  } else if (strcmp(c, "none") == 0) {
    CHECK_CODE(NULL, afetune_list(NULL, 0), 0);
    CHECK_CODE(NULL, afetune_open(NULL, &dev), AFETUNE_ERR_NOT_FOUND);
  } else if (strcmp(c, "permission") == 0) {
    CHECK_CODE(NULL, afetune_open(NULL, &dev), AFETUNE_ERR_PERMISSION);
  } else if (strcmp(c, "config") == 0) {
    CHECK_CODE(NULL, afetune_open(NULL, &dev), AFETUNE_ERR_OPEN);
  } else if (strcmp(c, "version") == 0 || strcmp(c, "unknown") == 0) {
    CHECK_CODE(NULL, afetune_open(NULL, &dev), AFETUNE_ERR_PROTOCOL);
  } else {
    fprintf(check_report, "unknown case '%s'\n", c);
    return 2;
  }
  CHECK(dev == NULL);
  return check_finish();
}
