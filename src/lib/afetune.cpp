// The C interface of libafetune over the operations afetunectl uses: each call
// checks its arguments, works over the device's own connection and turns
// transfer and check results into one error code, with afetunectl's words
// for the fault kept on the device. Nothing here prints; the connection's
// per-transfer messages are switched off.

#include "lib/afetune.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "ops/coef_dump.h"
#include "ops/device_ident.h"
#include "ops/param_io.h"
#include "ops/profile.h"
#include "ops/profile_ops.h"
#include "ops/write_outcome.h"
#include "params/catalogue.h"
#include "params/value_text.h"
#include "transport/control_host_support.h"
#include "transport/device_selector.h"

// The handle a C program holds. Calls use `type` without a null check, so afetune_open hands out a
// device only after it has been identified. `error`, `recent` and the connection change during
// calls and have no lock here, so calls on one handle must not overlap.
struct afetune_device {
  transport::connection conn;
  transport::device_location where;
  // The identification word read at open; the firmware version is unpacked from it on demand.
  uint32_t info;
  const params::device_type* type;
  std::string error;  ///< afetune_last_error
  /// The slots of the last names looked up, tried first: a program that
  /// polls reads the same few values again and again.
  int recent[4] = {0, 0, 0, 0};
  // Counts up without a reset; its remainder by 4 is the entry to replace next. The unsigned wrap
  // keeps the rotation in step, since 4 divides the range.
  unsigned next_recent = 0;
};

// A profile that parsed without a fault: afetune_profile_load hands out no other, so diff and
// restore do not check it again. It is tied to no device; section_for picks the section by the
// device's type.
struct afetune_profile {
  ops::profile checked;
};

namespace {

using params::param_entry;
using params::param_value;

// libusb-0.1 keeps one list of buses per process, which enumeration rebuilds
// and opening reads; every use of it goes through this lock. Transfers on
// open handles do not touch it.
std::mutex bus_list_lock;

// Room for locations in the stack arrays of the callers of list_sorted. The count that comes back
// may be larger, so they bound their loops by this as well.
constexpr int MAX_LISTED = 128;

// Texts of the error codes, by -code.
constexpr const char* ERROR_TEXTS[] = {
    "success",
    "invalid argument",
    "not a device selector ([[BUS]:][DEVNUM])",
    "no device found",
    "several devices match; choose one with BUS:DEVNUM",
    "permission denied (install the package's udev rule, or run as root)",
    "cannot connect to the device",
    "the device did not identify itself as a known type",
    "no such parameter",
    "access refused",
    "invalid value",
    "a parameter is named twice",
    "a transfer to the device failed",
    "the device has gone away",
    "buffer too small",
    "the profile has errors",
    "the profile has no section for this device",
    "out of memory",
};
// The texts are indexed by -code, so there must be one more than the last code's magnitude: 18
// texts for a last code of -17. The count is checked here, the order of the rows is not, so a new
// code needs its text at the matching place.
static_assert(sizeof ERROR_TEXTS / sizeof ERROR_TEXTS[0] == 1 - AFETUNE_ERR_NO_MEMORY);

// Records the message and returns `code` unchanged, so that a caller can do both in one return
// statement. Text beyond 511 characters is cut. `dev` must not be null, and copying into `error`
// may allocate, which is why callers run inside guarded.
[[gnu::format(printf, 3, 4)]] int fail(afetune_device* dev, int code, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  dev->error = text;
  return code;
}

// Clears the message of an earlier fault and passes `result` through, for calls whose success is a
// count or a slot.
int succeed(afetune_device* dev, int result = AFETUNE_OK) {
  dev->error.clear();
  return result;
}

// Runs the body of a call; the C++ runtime's only exception here is running
// out of memory, which must not cross into C.
template <typename F>
int guarded(afetune_device* dev, F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Emptied, not set: a new message could need memory again, and the old one would describe an
    // earlier fault.
    if (dev != nullptr) dev->error.clear();
    return AFETUNE_ERR_NO_MEMORY;
  }
}

// A failed transfer: gone when the kernel says the device is no more.
int transfer_failure(afetune_device* dev) {
  // last_rc belongs to the connection's latest transfer, so this has to be asked before the
  // connection is used again.
  return dev->conn.last_rc == -ENODEV ? AFETUNE_ERR_GONE : AFETUNE_ERR_TRANSFER;
}

// Tags the value with the type of its catalogue row, which tells the C caller which union member
// to read. A type other than PARAM_INT is passed on as a float.
afetune_value value_of(const param_entry& e, param_value v) {
  afetune_value out{};
  out.type = e.type == params::PARAM_INT ? AFETUNE_TYPE_INT : AFETUNE_TYPE_FLOAT;
  if (out.type == AFETUNE_TYPE_INT) {
    out.v.i = params::as_int(v);
  } else {
    out.v.f = params::as_float(v);
  }
  return out;
}

// The slot of `name` in any letter case, or -1. The names looked up last are
// tried first; then, since the catalogue's names are upper case and programs
// mostly spell them so, the whole table for an exact match, and any other
// spelling after.
int find(afetune_device* dev, const char* name) {
  const params::device_type& t = *dev->type;
  // The comparison is exact, so a name spelled in lower case misses here every time and takes the
  // full search, even when its slot is remembered. The entries start as slot 0, a row of the
  // catalogue, so they can be compared before the first lookup.
  for (const int slot : dev->recent) {
    if (std::strcmp(t.catalogue[slot].name, name) == 0) return slot;
  }
  int slot = -1;
  for (int i = 0; i < t.num_params && slot < 0; ++i) {
    if (std::strcmp(t.catalogue[i].name, name) == 0) slot = i;
  }
  if (slot < 0) slot = ops::find_name_any_case(t.catalogue, t.num_params, name);
  // Overwrites the oldest entry. A failed lookup is not remembered, as -1 would index before the
  // catalogue on the next call.
  if (slot >= 0) dev->recent[dev->next_recent++ % std::size(dev->recent)] = slot;
  return slot;
}

// The devices attached, sorted in bus order, then device order.
int list_sorted(transport::device_location* out, int max) {
  // Rebuilds the process-wide bus list, so the caller must hold bus_list_lock.
  transport::transport_rescan();
  const int n = transport::transport_list(transport::DEVICE_VENDOR_ID, transport::DEVICE_PRODUCT_ID,
                                          out, max);
  // Sorts no more than `max` entries, since the count may be larger than what was stored.
  std::sort(out, out + std::min(n, max),
            [](transport::device_location a, transport::device_location b) {
              return a.bus != b.bus ? a.bus < b.bus : a.devnum < b.devnum;
            });
  return n;
}

// Checks the names of a read: known, readable, each once; `entries` gets them.
int check_readable(afetune_device* dev, const char* const* names, size_t count,
                   const param_entry** entries) {
  for (size_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) return fail(dev, AFETUNE_ERR_INVALID, "a name is missing");
    const int slot = find(dev, names[i]);
    if (slot < 0) {
      return fail(dev, AFETUNE_ERR_NO_PARAM, "no parameter '%.64s' on a %s device", names[i],
                  dev->type->name);
    }
    const param_entry& e = dev->type->catalogue[slot];
    if (!params::readable(e)) {
      return fail(dev, AFETUNE_ERR_ACCESS, "%s is write-only and cannot be read", e.name);
    }
    // Duplicates are found by catalogue row, not by spelling, so one name given in two letter
    // cases is still caught. The repeated scan stays short because afetune_get_many limits the
    // count first.
    for (size_t j = 0; j < i; ++j) {
      if (entries[j] == &e) return fail(dev, AFETUNE_ERR_DUPLICATE, "%s is named twice", e.name);
    }
    entries[i] = &e;
  }
  return AFETUNE_OK;
}

// The text a value is checked as: what a person would type for it, exact.
std::string text_of_value(afetune_value v) {
  char text[params::VALUE_TEXT_SIZE];
  if (v.type == AFETUNE_TYPE_INT) {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(v.v.i));
  } else {
    // Nine significant digits bring a single-precision float back to the same value when parsed:
    // 0.1f becomes 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v.v.f));
  }
  return text;
}

// Checks assignments as afetunectl set checks its arguments, into `section`.
// The code is that of the first fault; the message holds every fault.
int check_values(afetune_device* dev, const afetune_assignment* values, size_t count,
                 ops::profile_section& section) {
  // Checked before the fixed arrays below are indexed and before the count is cast to int.
  if (count > ops::PROFILE_MAX_VALUES) {
    return fail(dev, AFETUNE_ERR_INVALID, "at most %d values at once", ops::PROFILE_MAX_VALUES);
  }
  // `views` point into `texts`, so both must stay in place until check_assignments returns.
  std::string texts[ops::PROFILE_MAX_VALUES];
  std::string_view views[ops::PROFILE_MAX_VALUES];
  for (size_t i = 0; i < count; ++i) {
    if (values[i].name == nullptr ||
        (values[i].value.type != AFETUNE_TYPE_INT && values[i].value.type != AFETUNE_TYPE_FLOAT)) {
      return fail(dev, AFETUNE_ERR_INVALID, "value %zu has no name or no type", i + 1);
    }
    // An integer 3 for a parameter X becomes "X=3", the form of a command-line argument, so that
    // the same checks apply to it.
    texts[i] = std::string(values[i].name) + "=" + text_of_value(values[i].value);
    views[i] = texts[i];
  }
  std::string message;
  int first = 0;  // position of the first fault, from 1
  // The callback runs once per fault. It keeps the position of the first and joins all the texts
  // with "; ", so two faults read as "first; second".
  const int errors = ops::check_assignments(*dev->type, views, static_cast<int>(count), section,
                                            [&](int position, const char* what) {
                                              if (first == 0) first = position;
                                              if (!message.empty()) message += "; ";
                                              message += what;
                                            });
  if (errors == 0) return AFETUNE_OK;
  // The check gives back a count and texts but no kind, so the kind of the first fault is worked
  // out again here: unknown name, then read-only, then repeated, and otherwise a bad value.
  // Positions count from 1, hence first - 1 as index.
  dev->error = message;
  // What kind of fault the first one is.
  const int slot = find(dev, values[first - 1].name);
  if (slot < 0) return AFETUNE_ERR_NO_PARAM;
  if (dev->type->catalogue[slot].rw == params::RW_READ_ONLY) return AFETUNE_ERR_ACCESS;
  // Looks at earlier assignments only. For names A, B, A with the fault at position 3, indexes 0
  // and 1 are compared and index 0 matches.
  for (int j = 0; j < first - 1; ++j) {
    if (find(dev, values[j].name) == slot) return AFETUNE_ERR_DUPLICATE;
  }
  return AFETUNE_ERR_VALUE;
}

// Writes a checked section; each value's outcome goes to `state_of(i, state)`.
template <typename Report>
int write_checked(afetune_device* dev, const ops::profile_section& section, Report state_of) {
  int written = 0;
  const uint8_t r = ops::write_section(dev->conn, *dev->type, section, written);
  const int rc = dev->conn.last_rc;
  // `written` divides the section. With 4 values and a failure after 1, value 0 is written, value
  // 1 is the failed one and may be in doubt, and values 2 and 3 are not written. The states are
  // reported before the result is returned, so the caller has them after a failure too.
  for (int i = 0; i < section.count; ++i) {
    int state = AFETUNE_NOT_WRITTEN;
    if (i < written) {
      state = AFETUNE_WRITTEN;
    } else if (i == written && r != transport::XFER_OK &&
               ops::outcome_of_write(r, rc) == ops::WRITE_MAYBE_DONE) {
      state = AFETUNE_MAYBE_WRITTEN;
    }
    state_of(i, state);
  }
  if (r == transport::XFER_OK) return succeed(dev);
  const int code = transfer_failure(dev);
  return fail(dev, code, "writing %s failed; %d of %d values were written",
              dev->type->catalogue[section.values[written].slot].name, written, section.count);
}

// Checks the microphone and the room before the transfer, so those refusals leave `out` untouched.
// Success returns the number of coefficients, which callers tell from an error by its sign.
int read_dump(afetune_device* dev, const ops::coef_kind& kind, int mic, int32_t* out, size_t cap) {
  if (dev == nullptr || out == nullptr) return AFETUNE_ERR_INVALID;
  if (mic < 0 || mic > ops::MIC_INDEX_MAX) {
    return fail(dev, AFETUNE_ERR_INVALID, "microphone %d is not one of 0 to %d", mic,
                ops::MIC_INDEX_MAX);
  }
  if (cap < kind.count) {
    return fail(dev, AFETUNE_ERR_SPACE, "%s needs room for %u coefficients", kind.name,
                static_cast<unsigned>(kind.count));
  }
  if (ops::read_coefficients(dev->conn, kind, mic, out) != transport::XFER_OK) {
    return fail(dev, transfer_failure(dev), "reading %s failed", kind.name);
  }
  return succeed(dev, static_cast<int>(kind.count));
}

// The pointer leads into `profile`, which must outlive its use. On null the message is already
// set, so callers just return AFETUNE_ERR_NO_SECTION.
const ops::profile_section* section_for(afetune_device* dev, const afetune_profile* profile) {
  const ops::profile_section& s = ops::section_of(profile->checked, *dev->type);
  if (!s.present) {
    fail(dev, AFETUNE_ERR_NO_SECTION, "the profile has no [%s] section for this %s device",
         dev->type->section, dev->type->name);
    return nullptr;
  }
  return &s;
}

}  // namespace

extern "C" {

// Takes any int. The range test comes before the negation, so -code stays within the table and the
// smallest int is never negated.
const char* afetune_strerror(int code) {
  if (code > 0 || code < AFETUNE_ERR_NO_MEMORY) return "unknown error";
  return ERROR_TEXTS[-code];
}

// Returns the number of devices found even when it is greater than `max`, so a caller may pass a
// null `out` with 0 to learn the count and then call again. Devices may come or go between the two
// calls.
int afetune_list(afetune_location* out, size_t max) {
  if (out == nullptr && max != 0) return AFETUNE_ERR_INVALID;
  try {
    transport::device_location found[MAX_LISTED];
    std::lock_guard<std::mutex> hold(bus_list_lock);
    const int n = list_sorted(found, MAX_LISTED);
    // Three limits apply: the devices found, the room in `found` and the caller's room. With 5
    // devices and `max` 2 the first two in bus order are stored and 5 is returned.
    for (int i = 0; i < n && i < MAX_LISTED && static_cast<size_t>(i) < max; ++i) {
      out[i] = {found[i].bus, found[i].devnum};
    }
    return n;
  } catch (const std::system_error&) {
    // Locking a mutex may throw std::system_error, which must not cross into C either.
    return AFETUNE_ERR_NO_MEMORY;
  }
}

// A null or empty selector matches any device, so it succeeds when exactly one is attached. `*out`
// is null after a failure past its own null check, and since there is no handle then, the returned
// code is all the caller learns.
int afetune_open(const char* selector, afetune_device** out) {
  if (out == nullptr) return AFETUNE_ERR_INVALID;
  *out = nullptr;
  transport::device_selector chosen{transport::ANY_NUMBER, transport::ANY_NUMBER};
  if (selector != nullptr && *selector != '\0' && !transport::parse_selector(selector, chosen)) {
    return AFETUNE_ERR_SELECTOR;
  }
  afetune_device* dev = new (std::nothrow) afetune_device{};
  if (dev == nullptr) return AFETUNE_ERR_NO_MEMORY;
  dev->conn.messages = nullptr;
  int code = AFETUNE_OK;
  try {
    // Held from the scan to the end of the connect, so that another thread cannot rebuild the bus
    // list between finding the device and opening it.
    std::lock_guard<std::mutex> hold(bus_list_lock);
    transport::device_location found[MAX_LISTED];
    const int n = std::min(list_sorted(found, MAX_LISTED), MAX_LISTED);
    int matches = 0;
    for (int i = 0; i < n; ++i) {
      if (!transport::selector_matches(chosen, found[i])) continue;
      // Keeps the first match and goes on counting, to tell a single match from an ambiguous
      // selector.
      if (matches++ == 0) dev->where = found[i];
    }
    if (matches == 0) {
      code = AFETUNE_ERR_NOT_FOUND;
    } else if (matches > 1) {
      code = AFETUNE_ERR_AMBIGUOUS;
    } else {
      const ops::connect_result r =
          ops::connect_and_identify(dev->conn, &dev->where, transport::NO_CLAIM);
      switch (r.stage) {
        case ops::CONNECT_OK:
          dev->info = r.info;
          dev->type = r.type;
          break;
        // Possible although the scan listed the device, when it is unplugged before the connect.
        case ops::CONNECT_NOT_FOUND: code = AFETUNE_ERR_NOT_FOUND; break;
        case ops::CONNECT_CONFIG_FAILED:
          // Refused for the handle itself on a node this process may not
          // write: a lack of permission, no fault of the device.
          code = (r.config_rc == -EPERM || r.config_rc == -EACCES || r.config_rc == -EBADF) &&
                         !transport::transport_node_writable(dev->where)
                     ? AFETUNE_ERR_PERMISSION
                     : AFETUNE_ERR_OPEN;
          break;
        case ops::CONNECT_OPEN_FAILED:
        case ops::CONNECT_CLAIM_FAILED: code = AFETUNE_ERR_OPEN; break;
        // The remaining stages are all reported as a failure to identify the device.
        default: code = AFETUNE_ERR_PROTOCOL; break;
      }
      // Done still under the lock, and before `dev` and the connection in it are deleted below.
      if (code != AFETUNE_OK) transport::transport_close(dev->conn);
    }
  } catch (const std::system_error&) {
    code = AFETUNE_ERR_NO_MEMORY;
  }
  if (code != AFETUNE_OK) {
    delete dev;
    return code;
  }
  *out = dev;
  return AFETUNE_OK;
}

// Accepts null. Should taking the lock throw, the connection is closed without it, so that the
// handle is not left open. The text from afetune_last_error dies with the device.
void afetune_close(afetune_device* dev) {
  if (dev == nullptr) return;
  try {
    std::lock_guard<std::mutex> hold(bus_list_lock);
    transport::transport_close(dev->conn);
  } catch (const std::system_error&) {
    transport::transport_close(dev->conn);
  }
  delete dev;
}

// The text belongs to the device and holds until a later call sets or clears it. Calls turned away
// for a null argument leave the earlier text in place, so look at it only after a code that came
// with a message.
const char* afetune_last_error(const afetune_device* dev) {
  return dev == nullptr ? "" : dev->error.c_str();
}

afetune_location afetune_device_location(const afetune_device* dev) {
  if (dev == nullptr) return {0, 0};
  return {dev->where.bus, dev->where.devnum};
}

const char* afetune_device_type(const afetune_device* dev) {
  return dev == nullptr ? nullptr : dev->type->name;
}

// Makes no transfer, as the version was read at open; null gives 0.0.0.
afetune_firmware_version afetune_firmware(const afetune_device* dev) {
  if (dev == nullptr) return {0, 0, 0};
  return {ops::version_major_of(dev->info), ops::version_minor_of(dev->info),
          ops::version_patch_of(dev->info)};
}

int afetune_param_count(const afetune_device* dev) {
  return dev == nullptr ? AFETUNE_ERR_INVALID : dev->type->num_params;
}

// Takes the device as const and so records no message: the returned code is the whole answer, and
// afetune_last_error still tells of an earlier call.
int afetune_param_info(const afetune_device* dev, int index, afetune_param* out) {
  // The caller sets out->size to the size of its own struct before the call; it must cover at
  // least the size field itself.
  if (dev == nullptr || out == nullptr || out->size < sizeof out->size) return AFETUNE_ERR_INVALID;
  if (index < 0 || index >= dev->type->num_params) return AFETUNE_ERR_NO_PARAM;
  const param_entry& e = dev->type->catalogue[index];
  afetune_param info{};
  // Copies the part both sides know. If the struct has 80 bytes here and 64 in the caller, 64 are
  // copied and nothing past the caller's struct is touched; a larger caller's struct keeps its
  // tail as it was. `size` comes back as the number of bytes filled.
  info.size = std::min(out->size, sizeof info);
  info.name = e.name;
  info.type = e.type == params::PARAM_INT ? AFETUNE_TYPE_INT : AFETUNE_TYPE_FLOAT;
  info.access = e.rw;
  info.min = value_of(e, e.min);
  info.max = value_of(e, e.max);
  info.help = e.info;
  std::memcpy(out, &info, info.size);
  return AFETUNE_OK;
}

// The slot returned is also the index afetune_param_info takes. The lookup remembers it, so a
// following read by the same spelling finds it early.
int afetune_param_index(afetune_device* dev, const char* name) {
  if (dev == nullptr || name == nullptr) return AFETUNE_ERR_INVALID;
  return guarded(dev, [&]() -> int {
    const int slot = find(dev, name);
    if (slot < 0) {
      return fail(dev, AFETUNE_ERR_NO_PARAM, "no parameter '%.64s' on a %s device", name,
                  dev->type->name);
    }
    return succeed(dev, slot);
  });
}

// Every name is checked before the first transfer, so a bad name at the end costs no reads and
// leaves `out` untouched. When a transfer fails, the values before it are already in `out` and the
// message names the one that failed. A count of 0 succeeds, with null pointers too.
int afetune_get_many(afetune_device* dev, const char* const* names, size_t count,
                     afetune_value* out) {
  if (dev == nullptr || (count != 0 && (names == nullptr || out == nullptr))) {
    return AFETUNE_ERR_INVALID;
  }
  return guarded(dev, [&]() -> int {
    if (count > ops::PROFILE_MAX_VALUES) {
      return fail(dev, AFETUNE_ERR_INVALID, "at most %d values at once", ops::PROFILE_MAX_VALUES);
    }
    const param_entry* entries[ops::PROFILE_MAX_VALUES];
    const int checked = check_readable(dev, names, count, entries);
    if (checked != AFETUNE_OK) return checked;
    for (size_t i = 0; i < count; ++i) {
      param_value v{};
      if (ops::read_param(dev->conn, *entries[i], v) != transport::XFER_OK) {
        return fail(dev, transfer_failure(dev), "reading %s failed", entries[i]->name);
      }
      out[i] = value_of(*entries[i], v);
    }
    return succeed(dev);
  });
}

// `*out` is written on success alone, so a polling caller keeps its previous value after a
// failure.
int afetune_get(afetune_device* dev, const char* name, afetune_value* out) {
  if (dev == nullptr || name == nullptr || out == nullptr) return AFETUNE_ERR_INVALID;
  // The checks and messages of afetune_get_many, for one name: the call a
  // loop makes, kept to the lookup, the transfer and the decode.
  return guarded(dev, [&]() -> int {
    const param_entry* entry = nullptr;
    const int checked = check_readable(dev, &name, 1, &entry);
    if (checked != AFETUNE_OK) return checked;
    param_value v{};
    if (ops::read_param(dev->conn, *entry, v) != transport::XFER_OK) {
      return fail(dev, transfer_failure(dev), "reading %s failed", entry->name);
    }
    *out = value_of(*entry, v);
    return succeed(dev);
  });
}

int afetune_set_many(afetune_device* dev, const afetune_assignment* values, size_t count,
                     int* states) {
  if (dev == nullptr || (count != 0 && values == nullptr)) return AFETUNE_ERR_INVALID;
  return guarded(dev, [&]() -> int {
    // Filled before the checks, so that after a refused call the caller still finds a definite
    // state for each value. `states` needs room for `count` entries.
    for (size_t i = 0; states != nullptr && i < count; ++i) states[i] = AFETUNE_NOT_WRITTEN;
    ops::profile_section section{};
    // Nothing is sent unless all the assignments pass, so a mistake in one cannot leave the others
    // half applied.
    const int checked = check_values(dev, values, count, section);
    if (checked != AFETUNE_OK) return checked;
    // The section's index is used as the index into `states`, which relies on the section holding
    // the assignments in the order given.
    return write_checked(dev, section, [&](int i, int state) {
      if (states != nullptr) states[i] = state;
    });
  });
}

// A null name is refused by check_values. With no states passed, a write in doubt and one that was
// not done both come back as a transfer error.
int afetune_set(afetune_device* dev, const char* name, afetune_value value) {
  const afetune_assignment one{name, value};
  return afetune_set_many(dev, &one, 1, nullptr);
}

int afetune_read_filter(afetune_device* dev, int mic, int32_t* out, size_t cap) {
  // The row is found at compile time, which lets the assertion below tie the lengths promised to C
  // callers to the operations' own table.
  static constexpr const ops::coef_kind& FILTER = ops::coef_kind_named("AECFILTER");
  static_assert(FILTER.count == AFETUNE_FILTER_LENGTH &&
                ops::MIC_INDEX_MAX + 1 == AFETUNE_MIC_COUNT);
  return guarded(dev, [&]() -> int { return read_dump(dev, FILTER, mic, out, cap); });
}

int afetune_read_nlmodel(afetune_device* dev, int32_t* out, size_t cap) {
  static constexpr const ops::coef_kind& MODEL = ops::coef_kind_named("NLMODEL");
  static_assert(MODEL.count == AFETUNE_NLMODEL_LENGTH);
  // There is no microphone to choose for this dump; 0 passes read_dump's range check.
  return guarded(dev, [&]() -> int { return read_dump(dev, MODEL, 0, out, cap); });
}

// Needs no device. One fault rejects the whole profile, and the faults are gathered as lines of
// "LINE: text", without the number when a fault belongs to no line.
int afetune_profile_load(const char* text, size_t length, afetune_profile** out, char* errors,
                         size_t errors_cap) {
  if (out == nullptr || (text == nullptr && length != 0)) return AFETUNE_ERR_INVALID;
  *out = nullptr;
  // Emptied first, so that the buffer can be printed after success or lack of memory as well.
  if (errors != nullptr && errors_cap != 0) errors[0] = '\0';
  try {
    auto* p = new afetune_profile{};
    std::string report;
    const int count = ops::parse_profile(std::string_view(text == nullptr ? "" : text, length),
                                         p->checked, [&](int line, const char* what) {
                                           if (line > 0) report += std::to_string(line) + ": ";
                                           report += what;
                                           report += '\n';
                                         });
    if (count == 0) {
      *out = p;
      return AFETUNE_OK;
    }
    delete p;
    if (errors != nullptr && errors_cap != 0) {
      // Cuts the report to leave room for the terminator: 100 characters into a buffer of 64 give
      // 63 and the final zero.
      const size_t n = std::min(report.size(), errors_cap - 1);
      std::memcpy(errors, report.data(), n);
      errors[n] = '\0';
    }
    return AFETUNE_ERR_PROFILE;
  } catch (const std::bad_alloc&) {
    return AFETUNE_ERR_NO_MEMORY;
  }
}

// Null is accepted, as delete ignores it.
void afetune_profile_free(afetune_profile* profile) { delete profile; }

int afetune_profile_store(afetune_device* dev, char* text, size_t cap, size_t* length) {
  if (dev == nullptr || (text == nullptr && cap != 0)) return AFETUNE_ERR_INVALID;
  return guarded(dev, [&]() -> int {
    param_value values[ops::PROFILE_MAX_VALUES] = {};
    int failed = 0;
    // `failed` is a catalogue slot here, whereas in afetune_profile_diff it is a position in the
    // section; the two must not be looked up alike.
    if (ops::read_stored_values(dev->conn, *dev->type, values, failed) != transport::XFER_OK) {
      return fail(dev, transfer_failure(dev), "reading %s failed; no profile was made",
                  dev->type->catalogue[failed].name);
    }
    char time_text[40];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills a local struct; plain gmtime would share one between threads that store
    // profiles at once.
    gmtime_r(&now, &utc);
    std::strftime(time_text, sizeof time_text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    const ops::profile_origin origin{dev->type,
                                     ops::version_major_of(dev->info),
                                     ops::version_minor_of(dev->info),
                                     ops::version_patch_of(dev->info),
                                     dev->where.bus,
                                     dev->where.devnum,
                                     time_text};
    std::string made(ops::PROFILE_TEXT_MAX, '\0');
    const size_t n = ops::format_profile(origin, values, made.data(), made.size());
    // Set before the room is checked, so a call with null `text` and `cap` 0 learns the length, at
    // the price of reading all the values. The length leaves out the terminator: 1000 needs a
    // `cap` of 1001.
    if (length != nullptr) *length = n;
    if (n + 1 > cap) {
      return fail(dev, AFETUNE_ERR_SPACE, "the profile needs %zu bytes", n + 1);
    }
    std::memcpy(text, made.data(), n);
    text[n] = '\0';
    return succeed(dev);
  });
}

// Returns the number of differences, so 0 means the device agrees with the profile's section, and
// a negative result is an error.
int afetune_profile_diff(afetune_device* dev, const afetune_profile* profile,
                         afetune_difference* out, size_t cap) {
  if (dev == nullptr || profile == nullptr || (out == nullptr && cap != 0)) {
    return AFETUNE_ERR_INVALID;
  }
  return guarded(dev, [&]() -> int {
    const ops::profile_section* s = section_for(dev, profile);
    if (s == nullptr) return AFETUNE_ERR_NO_SECTION;
    ops::value_difference differences[ops::PROFILE_MAX_VALUES];
    int count = 0;
    int failed = 0;
    if (ops::diff_section(dev->conn, *dev->type, *s, differences, count, failed) !=
        transport::XFER_OK) {
      return fail(dev, transfer_failure(dev), "reading %s failed; the comparison is incomplete",
                  dev->type->catalogue[s->values[failed].slot].name);
    }
    // The count is known only after the device has been read. When it does not fit, `out` gets
    // nothing, so a partial list cannot be taken for the whole.
    if (static_cast<size_t>(count) > cap) {
      return fail(dev, AFETUNE_ERR_SPACE, "%d differences, room for %zu", count, cap);
    }
    for (int i = 0; i < count; ++i) {
      const ops::profile_value& v = s->values[differences[i].index];
      const param_entry& e = dev->type->catalogue[v.slot];
      // The profile's value comes first and the device's second. The name is the catalogue's own
      // string, not a copy.
      out[i] = {e.name, value_of(e, v.value), value_of(e, differences[i].device), v.line};
    }
    return succeed(dev, count);
  });
}

int afetune_profile_restore(afetune_device* dev, const afetune_profile* profile,
                            afetune_write_result* results, size_t cap) {
  if (dev == nullptr || profile == nullptr || (results == nullptr && cap != 0)) {
    return AFETUNE_ERR_INVALID;
  }
  return guarded(dev, [&]() -> int {
    const ops::profile_section* s = section_for(dev, profile);
    if (s == nullptr) return AFETUNE_ERR_NO_SECTION;
    // Refused before the first write, so that once writing starts there is a result for every
    // value: a section of 12 with room for 10 changes nothing on the device.
    if (static_cast<size_t>(s->count) > cap) {
      return fail(dev, AFETUNE_ERR_SPACE, "the section has %d values, room for %zu", s->count, cap);
    }
    const int r = write_checked(dev, *s, [&](int i, int state) {
      results[i] = {dev->type->catalogue[s->values[i].slot].name, state, s->values[i].line};
    });
    // Success becomes the number of values written. After a failed write the code is returned and
    // `results` tells which values the device took.
    return r == AFETUNE_OK ? s->count : r;
  });
}

}  // extern "C"
