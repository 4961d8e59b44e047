/*
 * Reads and writes the text file that carries parameter values from run to run. load turns its
 * lines into kept_value records, apply copies the records of one port into a device model, and
 * save writes the models out in the form load expects. Values travel as 32-bit patterns, so none
 * is rounded on the way.
 */
#include "vdev_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace state_file {

namespace {

// Whether the device keeps the parameter: everything but its own readings.
bool kept(const params::param_entry& e) {
  // Both apply and save use this test, so a line for a read-only or PARAM_TUNING_CMD parameter
  // added by hand has no effect.
  return e.rw != params::RW_READ_ONLY && e.type != params::PARAM_TUNING_CMD;
}

bool parse_line(const std::string& line, kept_value& out) {
  int port = 0;
  char name[64];
  char bits[16];
  int used = 0;
  // %n is not counted in the 3; it records how far the scan got. Comparing that with the line's
  // length refuses extra words, while the blank before %n lets trailing spaces pass.
  if (std::sscanf(line.c_str(), "%d %63s %15s %n", &port, name, bits, &used) != 3) return false;
  if (static_cast<size_t>(used) != line.size() || port < 1) return false;
  if (std::strncmp(bits, "0x", 2) != 0 || std::strlen(bits) != 10) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(bits + 2, &end, 16);
  if (*end != '\0') return false;
  out = {port, name, static_cast<uint32_t>(v)};
  return true;
}

}  // namespace

bool load(const char* path, std::vector<kept_value>& out) {
  out.clear();
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return true;
    std::fprintf(stderr, "afetune-vdev: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counts comments and empty lines too, so the number in the message matches the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    kept_value v{};
    if (!parse_line(line, v)) {
      std::fprintf(stderr, "afetune-vdev: %s:%d: expected PORT NAME 0xBITS, not '%.80s'\n", path,
                   number, line.c_str());
      return false;
    }
    out.push_back(v);
  }
  if (in.bad()) {
    std::fprintf(stderr, "afetune-vdev: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  return true;
}

void apply(const std::vector<kept_value>& kept_values, int port,
           const std::vector<std::string>& skip, vdev::device_model& model) {
  for (const kept_value& v : kept_values) {
    if (v.port != port) continue;
    bool named = false;
    for (const std::string& s : skip) named = named || s == v.name;
    if (named) continue;
    for (int i = 0; i < model.num_params; ++i) {
      const params::param_entry& e = model.catalogue[i];
      // Records are applied in file order, so the last line for a name wins.
      if (kept(e) && v.name == e.name) model.values[i] = {v.bits};
    }
  }
}

bool save(const char* path, const std::vector<saved_device>& devices) {
  std::ostringstream text;
  text << "# afetune-vdev state: PORT NAME 0xBITS of each value the devices keep\n";
  for (const saved_device& d : devices) {
    for (int i = 0; i < d.model->num_params; ++i) {
      const params::param_entry& e = d.model->catalogue[i];
      if (!kept(e)) continue;
      char line[96];
      std::snprintf(line, sizeof line, "%d %s 0x%08" PRIx32 "\n", d.port, e.name,
                    d.model->values[i].bits);
      text << line;
    }
  }
  const std::string bytes = text.str();
  std::string temp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    std::fprintf(stderr, "afetune-vdev: cannot write %s: %s\n", path, std::strerror(errno));
    return false;
  }
  // umask can only be read by setting it, hence the second call. mkstemp opens the file to its
  // owner alone; a mask of 022 turns 0666 into the usual 0644.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is tried again from the same offset; a partial one moves done forward.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  const int err = errno;
  // close stands first so that it runs even after a failure.
  ok = close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path) == 0) return true;
  std::fprintf(stderr, "afetune-vdev: cannot write %s: %s\n", path,
               std::strerror(ok ? errno : err));
  unlink(temp.c_str());
  return false;
}

}  // namespace state_file
