/*
 * Formats the emulator's log records and appends them to one file shared by the threads serving
 * the devices. Each record function takes the lock, returns at once if no file is open, prints its
 * fields with a time measured from the opening of the log, and finishes through a common helper
 * that adds the newline and flushes. Callers often hold a device's own lock already, so the log
 * lock is the inner one: nothing here may wait for a device lock. The device models are only read,
 * so the caller must keep them steady during the call.
 */
#include "vdev_log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vdev_log {

namespace {

FILE* log_file = nullptr;
// Devices are served on threads of their own: a line is written whole, and
// its time taken, under this lock.
std::mutex log_lock;
timespec start{};

// The nanosecond difference may be negative and then corrects the whole seconds: from 10.9 s to
// 12.1 s it gives 2 - 0.8 = 1.2.
double elapsed() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The caller holds log_lock and has checked that log_file is not null.
void end_line() {
  std::fputc('\n', log_file);
  std::fflush(log_file);
}

// -EPIPE becomes "-EPIPE" and 18 becomes "18". An errno that errno_name does not list, such as
// EPROTO, reads "-EIO".
std::string result_text(int rc) {
  return rc < 0 ? std::string("-") + errno_name(-rc) : std::to_string(rc);
}

// "0,1,2": the interfaces set in `bits`.
std::string interface_list(uint32_t bits) {
  // Bits 0x5 give "0,2"; no bits give an empty string.
  std::string list;
  for (int i = 0; i < vdev::NUM_INTERFACES; ++i) {
    if ((bits & (1u << i)) == 0) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(i);
  }
  return list;
}

}  // namespace

bool open(const char* path) {
  // Read before fopen, so that errno on a failed open is still the one fopen left.
  clock_gettime(CLOCK_MONOTONIC, &start);
  log_file = std::fopen(path, "w");
  return log_file != nullptr;
}

void close() {
  if (log_file != nullptr) std::fclose(log_file);
  log_file = nullptr;
}

const char* errno_name(int e) {
  switch (e) {
    case EPIPE: return "EPIPE";
    case ETIMEDOUT: return "ETIMEDOUT";
    case ENODEV: return "ENODEV";
    case EBUSY: return "EBUSY";
    case EINVAL: return "EINVAL";
    case ENOENT: return "ENOENT";
    default: return "EIO";
  }
}

void transfer(const char* dev, const vdev::setup_packet& s, unsigned timeout_ms,
              const uint8_t* data, const vdev::transfer_outcome& out) {
  const std::lock_guard<std::mutex> hold(log_lock);
  if (log_file == nullptr) return;
  const bool in = (s.bmRequestType & 0x80) != 0;
  std::fprintf(log_file, "t=%.6f dev=%s ", elapsed(), dev);
  // Bits 5 and 6 of bmRequestType hold the request type, zero for a standard request: 0x80 gives
  // "std", while 0xC0 without a vendor index gives "-".
  if (out.vendor_index != 0) {
    std::fprintf(log_file, "n=%u ", out.vendor_index);
  } else if ((s.bmRequestType & 0x60) == 0) {
    std::fputs("n=std ", log_file);
  } else {
    std::fputs("n=- ", log_file);
  }
  std::fprintf(log_file,
               "dir=%s bmRequestType=0x%02x bRequest=0x%02x wValue=0x%04x wIndex=0x%04x "
               "wLength=%u timeout=%u result=%s ",
               in ? "in" : "out", s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength,
               timeout_ms, result_text(out.result).c_str());
  // IN data counts only as far as the result says it was returned; OUT data is shown whole or,
  // after a failure, not at all. An OUT of 4 bytes prints all 4 on success but "data=-" on
  // -ETIMEDOUT.
  const int shown = in ? (out.result > 0 ? out.result : 0) : (out.result < 0 ? 0 : s.wLength);
  if (shown == 0) {
    std::fputs("data=-", log_file);
  } else {
    std::fputs("data=", log_file);
    for (int i = 0; i < shown; ++i) std::fprintf(log_file, "%02x", data[i]);
  }
  end_line();
}

void initial_state(const char* dev, const vdev::device_model& m) {
  const std::lock_guard<std::mutex> hold(log_lock);
  if (log_file == nullptr) return;
  uint32_t bound = 0;
  for (int i = 0; i < vdev::NUM_INTERFACES; ++i) {
    if (m.holder[i] == vdev::HOLDER_KERNEL) bound |= 1u << i;
  }
  std::fprintf(log_file, "event t=%.6f dev=%s configuration=%d driver=%s", elapsed(), dev,
               m.configuration, bound == 0 ? "none" : vdev::KERNEL_DRIVER_NAME);
  if (bound != 0) std::fprintf(log_file, " interfaces=%s", interface_list(bound).c_str());
  end_line();
}

void setup_request(const char* dev, int client, const char* request, int value, int rc,
                   const std::string& reason) {
  const std::lock_guard<std::mutex> hold(log_lock);
  if (log_file == nullptr) return;
  std::fprintf(log_file, "event t=%.6f dev=%s client=%d %s=%d result=%s", elapsed(), dev, client,
               request, value, result_text(rc).c_str());
  // The reason is unquoted and may hold blanks, so no field can follow it.
  if (!reason.empty()) std::fprintf(log_file, " reason=%s", reason.c_str());
  end_line();
}

void claims_ended(const char* dev, int client, uint32_t released) {
  const std::lock_guard<std::mutex> hold(log_lock);
  if (log_file == nullptr) return;
  std::fprintf(log_file, "event t=%.6f dev=%s client=%d closed released=%s", elapsed(), dev, client,
               interface_list(released).c_str());
  end_line();
}

void unplugged(const char* dev) {
  const std::lock_guard<std::mutex> hold(log_lock);
  if (log_file == nullptr) return;
  std::fprintf(log_file, "event t=%.6f dev=%s unplugged", elapsed(), dev);
  end_line();
}

void replugged(const char* dev, const char* was) {
  const std::lock_guard<std::mutex> hold(log_lock);
  if (log_file == nullptr) return;
  std::fprintf(log_file, "event t=%.6f dev=%s replugged was=%s", elapsed(), dev, was);
  end_line();
}

void copy_lines(const std::string& path) {
  const std::lock_guard<std::mutex> hold(log_lock);
  if (log_file == nullptr) return;
  FILE* f = std::fopen(path.c_str(), "r");
  // The shim creates the file at its first refusal, so a missing one just means there were none.
  if (f == nullptr) return;
  // A longer line arrives in pieces, which fputs joins again because it adds no newline.
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) std::fputs(line, log_file);
  std::fclose(f);
  std::fflush(log_file);
}

void summary(const char* dev, int opens, int closes, const vdev::device_model& m) {
  const std::lock_guard<std::mutex> hold(log_lock);
  if (log_file == nullptr) return;
  std::fprintf(log_file,
               "summary dev=%s opens=%d closes=%d set_configs=%d claims=%d releases=%d "
               "vendor_transfers=%u",
               dev, opens, closes, m.set_configs, m.claims, m.releases, m.vendor_transfers);
  end_line();
}

}  // namespace vdev_log
