#pragma once
// The log of afetune-vdev: a line per control transfer and an event line per
// configuration or interface request, written as they come and flushed line
// by line, so that a script running several processes can wait on it; then
// a summary line per device. Nothing is written while no log is open.
// Safe to call from several threads: each line is written whole.

#include <cstdint>
#include <string>

#include "device_model.h"

namespace vdev_log {

/// Opens `path` for writing and starts the clock of the t= fields. Returns
/// false, with errno set, when it cannot be written.
bool open(const char* path);
void close();

/// Name of a negative result's errno as the log writes it, e.g. "EPIPE".
const char* errno_name(int e);

/// A control transfer as it arrived, with the result the device gives;
/// `data` holds what was sent (OUT) or returned (IN).
void transfer(const char* dev, const vdev::setup_packet& s, unsigned timeout_ms,
              const uint8_t* data, const vdev::transfer_outcome& out);

/// How the device starts: its active configuration and what the kernel bound.
void initial_state(const char* dev, const vdev::device_model& m);

/// A configuration or interface request of `client` ("set-config", "claim" or
/// "release") and its result; `reason`, when not empty, tells why it was
/// refused and ends the line.
void setup_request(const char* dev, int client, const char* request, int value, int rc,
                   const std::string& reason);

/// The interfaces (a bit each) whose claims ended with `client`'s file.
void claims_ended(const char* dev, int client, uint32_t released);

/// The cable of `dev` pulled; or, with `was`, put back in: `dev` is then the
/// new device that the device once at `was` has become.
void unplugged(const char* dev);
void replugged(const char* dev, const char* was);

/// Copies the lines of the file at `path` (the shim's refused opens), if any.
void copy_lines(const std::string& path);

/// The summary line of a device.
void summary(const char* dev, int opens, int closes, const vdev::device_model& m);

}  // namespace vdev_log
