#pragma once
// The tuning console's web server: the page and its assets, the JSON API
// over the devices, the live stream, and the rules of who may use it.

#include <memory>
#include <string>

#include "ctl/console_devices.h"
#include "ctl/console_guard.h"

namespace ctl {

/// The console's fixed port; when it is busy the next free one is taken.
inline constexpr int CONSOLE_DEFAULT_PORT = 8737;
/// How many ports after the default are tried.
inline constexpr int CONSOLE_PORT_SEARCH = 32;
/// Largest request body, a profile upload with its JSON around it.
inline constexpr size_t CONSOLE_MAX_BODY = 1 << 20;
/// Pages that may watch live values at once.
inline constexpr int CONSOLE_MAX_STREAMS = 32;

struct console_settings {
  listen_address listen;
  bool search_port;  ///< the default port: try the next ones when it is busy
  std::string token;
  int interval_ms;           ///< live sampling
  std::string profile_path;  ///< the plug-in profile "Keep" replaces
};

class console_server {
 public:
  console_server(console_devices& devices, console_settings settings);
  ~console_server();
  console_server(const console_server&) = delete;
  console_server& operator=(const console_server&) = delete;

  /// Binds the listening socket. False, with `why` set, when no port could
  /// be had.
  bool bind(std::string& why);
  /// The address to open, with the token: valid after bind.
  std::string url() const;
  /// Serves, and samples live values, until stop().
  void run();
  /// Ends run() from any thread.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace ctl
