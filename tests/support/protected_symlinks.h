#pragma once
// fs.protected_symlinks set to 1 for the life of the object, and set back as
// it was however the test ends. Tests in other processes that change it wait
// on one lock, so that none sets it back under another.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

class protected_symlinks {
 public:
  protected_symlinks() {
    lock_ = open("/tmp/afetune-tests-protected-symlinks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
    saved_ = read();
    if (saved_.empty()) return;
    std::ofstream(PATH) << "1\n";
    on_ = read() == "1\n";
  }
  ~protected_symlinks() {
    if (!saved_.empty()) std::ofstream(PATH) << saved_;
    if (lock_ >= 0) close(lock_);
  }
  protected_symlinks(const protected_symlinks&) = delete;
  protected_symlinks& operator=(const protected_symlinks&) = delete;

  /// Whether the setting is 1 now (false without /proc/sys or the right).
  bool on() const { return on_; }

 private:
  static constexpr const char* PATH = "/proc/sys/fs/protected_symlinks";
  static std::string read() {
    std::ifstream in(PATH);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int lock_ = -1;
  std::string saved_;
  bool on_ = false;
};

}  // namespace test_support
