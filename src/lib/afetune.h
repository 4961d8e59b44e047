/* libafetune: the voice processor's tuning parameters, filters and profiles
 * for applications.
 *
 * Link with `pkg-config --cflags --libs afetune`. Every call returns 0 (or a
 * count) on success and a negative afetune_error on failure; none prints or
 * ends the process. afetune_strerror() gives the text of a code, and
 * afetune_last_error() the full message of the last failed call on a device
 * (the words afetunectl prints for the same fault).
 *
 * Threads: a process may hold any number of devices, of any types, at once.
 * Calls on different devices may run on different threads at the same time;
 * calls on one device must not overlap (use a lock of your own if threads
 * share a handle). afetune_list, afetune_open and afetune_close may be called
 * from any thread: the library serialises what they do to the USB library's
 * list of buses, the one state it shares between devices. Profiles are
 * plain data: a loaded profile may be read by several threads at once.
 *
 * Versions: additions bump the minor version of the library, removals and
 * changes of a call or of a struct's layout bump the soname (libafetune.so.1).
 * afetune_param grows at its end only; it carries its own size. */
#ifndef AFETUNE_H
#define AFETUNE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Error codes: every failing call returns one of these (all negative). */
enum afetune_error {
  AFETUNE_OK = 0,
  /** A null pointer, or an argument outside its domain. */
  AFETUNE_ERR_INVALID = -1,
  /** The selector is not "[[BUS]:][DEVNUM]". */
  AFETUNE_ERR_SELECTOR = -2,
  /** No attached device matches. */
  AFETUNE_ERR_NOT_FOUND = -3,
  /** Several attached devices match the selector. */
  AFETUNE_ERR_AMBIGUOUS = -4,
  /** The device node may not be opened for writing (no udev rule, not root). */
  AFETUNE_ERR_PERMISSION = -5,
  /** The device could not be opened or its configuration selected. */
  AFETUNE_ERR_OPEN = -6,
  /** The device failed to identify itself, or is of an unknown type. */
  AFETUNE_ERR_PROTOCOL = -7,
  /** No parameter of that name (or index) on this device. */
  AFETUNE_ERR_NO_PARAM = -8,
  /** A read of a write-only parameter, or a write of a read-only one. */
  AFETUNE_ERR_ACCESS = -9,
  /** A value that is not a number of the parameter's type, or out of range. */
  AFETUNE_ERR_VALUE = -10,
  /** The same parameter named twice in one call. */
  AFETUNE_ERR_DUPLICATE = -11,
  /** A transfer to or from the device failed. */
  AFETUNE_ERR_TRANSFER = -12,
  /** The device has been unplugged: only afetune_close is left to do. */
  AFETUNE_ERR_GONE = -13,
  /** The caller's buffer is too small; the call says how much is needed. */
  AFETUNE_ERR_SPACE = -14,
  /** The profile text has errors. */
  AFETUNE_ERR_PROFILE = -15,
  /** The profile has no section for this device's type. */
  AFETUNE_ERR_NO_SECTION = -16,
  /** Memory ran out. */
  AFETUNE_ERR_NO_MEMORY = -17
};

/** Text of an error code ("the device has gone away"); never NULL, and a
 * static string that must not be freed. Unknown codes give "unknown error". */
const char *afetune_strerror(int code);

/** Where a device sits: its bus and device number, as lsusb shows them. */
typedef struct afetune_location {
  int bus;
  int devnum;
} afetune_location;

/** Lists the attached devices in bus order, then device order. Fills at most
 * `max` entries of `out` (which may be NULL when `max` is 0) and returns how
 * many devices there are, which may be more than `max`. Devices plugged in
 * or removed since the last call are seen. */
int afetune_list(afetune_location *out, size_t max);

typedef struct afetune_device afetune_device;

/** Opens a device: `selector` as `lsusb -s` takes it ("001:005", "005",
 * "1:"), or NULL or "" for the only attached device. Identifies the device
 * (control protocol version and device information) and keeps it open until
 * afetune_close. Claims no interface: afetune and afetunectl keep working
 * beside it. On success `*out` is the new handle; on failure it is NULL and
 * the code says why (AFETUNE_ERR_AMBIGUOUS when several match). */
int afetune_open(const char *selector, afetune_device **out);

/** Closes the device and frees the handle. NULL is allowed. */
void afetune_close(afetune_device *dev);

/** The full message of the last failed call on `dev`, in afetunectl's words
 * ("no parameter 'FOO' on a SmartHome device"), valid until the next call on it; "" when the last
 * call succeeded. */
const char *afetune_last_error(const afetune_device *dev);

/** Where the device sits. */
afetune_location afetune_device_location(const afetune_device *dev);

/** Name of the device's type ("SmartHome", "SmartTV"), a static string;
 * NULL for NULL. */
const char *afetune_device_type(const afetune_device *dev);

/** Firmware version as the device reports it. */
typedef struct afetune_firmware_version {
  int major;
  int minor;
  int patch;
} afetune_firmware_version;

afetune_firmware_version afetune_firmware(const afetune_device *dev);

/** Value types of parameters, and of afetune_value. */
enum afetune_type { AFETUNE_TYPE_FLOAT = 0, AFETUNE_TYPE_INT = 1 };

/** Access modes of parameters. */
enum afetune_access { AFETUNE_READ_ONLY = 0, AFETUNE_WRITE_ONLY = 1, AFETUNE_READ_WRITE = 2 };

/** A parameter's value: `type` says which member holds it. */
typedef struct afetune_value {
  int type; /**< enum afetune_type */
  union {
    int32_t i;
    float f;
  } v;
} afetune_value;

/** What the library knows of one parameter. The caller sets `size` to
 * sizeof(afetune_param) before the call; the library fills the fields that
 * fit in that size and sets `size` to the bytes it filled (the smaller of the
 * caller's size and its own). Later versions add
 * fields at the end only (the label, unit, dB mapping, default and choices
 * of a parameter are planned), so a program built against this header keeps
 * working with them, and one built against a later header can tell from
 * `size` whether the library filled the new fields. The strings are static. */
typedef struct afetune_param {
  size_t size;
  const char *name;  /**< "AGCGAIN" */
  int type;          /**< enum afetune_type */
  int access;        /**< enum afetune_access */
  afetune_value min; /**< inclusive bounds, of `type` */
  afetune_value max;
  const char *help; /**< help text, lines separated by '\n' */
} afetune_param;

/** Number of parameters of the device's type. */
int afetune_param_count(const afetune_device *dev);

/** Facts of parameter `index` (0 to afetune_param_count() - 1), in catalogue
 * order. */
int afetune_param_info(const afetune_device *dev, int index, afetune_param *out);

/** Index of the parameter called `name` in any letter case, or
 * AFETUNE_ERR_NO_PARAM. */
int afetune_param_index(afetune_device *dev, const char *name);

/** Reads one parameter (name in any letter case): one transfer. */
int afetune_get(afetune_device *dev, const char *name, afetune_value *out);

/** Reads `count` parameters (at most 64) in order, one transfer each, into
 * out[0..count). The names are checked first (known, readable, each once): on a fault
 * nothing is read. A failed read ends the call; the values before it are in
 * `out`. */
int afetune_get_many(afetune_device *dev, const char *const *names, size_t count,
                     afetune_value *out);

/** What a write left on the device. */
enum afetune_write_state {
  AFETUNE_WRITTEN = 0,      /**< the transfer completed */
  AFETUNE_NOT_WRITTEN = 1,  /**< not sent, or refused by the device */
  AFETUNE_MAYBE_WRITTEN = 2 /**< broke off (short, timed out): it may have reached the device */
};

/** One value to write. An integer value may be given for a float parameter;
 * a float value for an integer parameter must be a whole number. */
typedef struct afetune_assignment {
  const char *name;
  afetune_value value;
} afetune_assignment;

/** Writes one parameter after the checks of afetune_set_many. */
int afetune_set(afetune_device *dev, const char *name, afetune_value value);

/** Writes `count` values (at most 64) in order, one transfer each. All of them are checked
 * first, as afetunectl set checks its arguments (known, writable, each once,
 * a number of the parameter's type within its range): on any fault nothing is
 * written. A failed write ends the call. `states` (NULL, or `count` entries)
 * receives each value's outcome: written, not written, or may have been
 * written. */
int afetune_set_many(afetune_device *dev, const afetune_assignment *values, size_t count,
                     int *states);

/** Number of coefficients of a microphone's echo canceller filter, and of
 * the non-linear echo model. */
#define AFETUNE_FILTER_LENGTH 2049
#define AFETUNE_NLMODEL_LENGTH 256
#define AFETUNE_MIC_COUNT 4

/** Reads the echo canceller filter of microphone `mic` (0 to 3) into
 * out[0..AFETUNE_FILTER_LENGTH). `cap` is the room in `out`; with less,
 * AFETUNE_ERR_SPACE and nothing is read. Returns the number of coefficients. */
int afetune_read_filter(afetune_device *dev, int mic, int32_t *out, size_t cap);

/** Reads the non-linear echo model into out[0..AFETUNE_NLMODEL_LENGTH), as
 * afetune_read_filter does. */
int afetune_read_nlmodel(afetune_device *dev, int32_t *out, size_t cap);

/** A checked profile, in the text format afetunectl stores. */
typedef struct afetune_profile afetune_profile;

/** Parses and checks `length` bytes of profile text. On success `*out` is the
 * profile (free it with afetune_profile_free). With errors, AFETUNE_ERR_PROFILE,
 * `*out` is NULL and `errors` (when not NULL) receives one line per fault,
 * "LINE: what" as afetunectl reports them, cut to `errors_cap` bytes with a
 * NUL at the end. */
int afetune_profile_load(const char *text, size_t length, afetune_profile **out, char *errors,
                         size_t errors_cap);

void afetune_profile_free(afetune_profile *profile);

/** Reads every value afetunectl store keeps and writes the profile text into
 * `text` (NUL-terminated). `*length` receives the text's length, or the
 * room needed with AFETUNE_ERR_SPACE (a few kilobytes; 16384 bytes always
 * suffice). */
int afetune_profile_store(afetune_device *dev, char *text, size_t cap, size_t *length);

/** A value whose device value differs from its profile's. */
typedef struct afetune_difference {
  const char *name;
  afetune_value profile;
  afetune_value device;
  int line; /**< of the profile text */
} afetune_difference;

/** Compares the device with the profile's section of its type: reads each
 * readable value of the section and fills `out` with those that differ, in
 * profile order. Returns their number; with more than `cap`, AFETUNE_ERR_SPACE
 * (64 entries always suffice). */
int afetune_profile_diff(afetune_device *dev, const afetune_profile *profile,
                         afetune_difference *out, size_t cap);

/** One value of a restore and what became of it. */
typedef struct afetune_write_result {
  const char *name;
  int state; /**< enum afetune_write_state */
  int line;  /**< of the profile text */
} afetune_write_result;

/** Writes the profile's section of the device's type, in profile order. A
 * failed write ends it. `results` (room for `cap`, 64 always suffice) gets
 * every value of the section with its outcome; returns the number of values
 * of the section, or an error (AFETUNE_ERR_SPACE before anything is
 * written). */
int afetune_profile_restore(afetune_device *dev, const afetune_profile *profile,
                            afetune_write_result *results, size_t cap);

#ifdef __cplusplus
}
#endif

#endif /* AFETUNE_H */
