#pragma once
// The tuning console's web server: the page and its assets, the JSON API
// over the devices, the live stream, and the rules of who may use it.

#include <chrono>
#include <memory>
#include <string>

#include "ctl/console_devices.h"
#include "ctl/console_guard.h"

namespace ctl {

/// The console's fixed port; when it is busy the next free one is taken.
inline constexpr int CONSOLE_DEFAULT_PORT = 8737;
/// How many ports after the default are tried.
inline constexpr int CONSOLE_PORT_SEARCH = 32;
/// Largest request body, a profile upload with its JSON around it; counted
/// on the bytes received, chunked or not.
inline constexpr size_t CONSOLE_MAX_BODY = 1 << 20;
/// Pages that may watch live values at once.
inline constexpr int CONSOLE_MAX_STREAMS = 32;
/// Memory of one connection for its request head and buffers; a head that
/// does not fit is refused (431).
inline constexpr int CONSOLE_CONNECTION_MEMORY = 16 * 1024;
/// Open connections at most (fewer when the descriptor limit is lower).
inline constexpr unsigned CONSOLE_MAX_CONNECTIONS = 1000;
/// A request, head and body, is in whole within this long of its
/// connection's opening or of the previous answer, or the connection ends.
inline constexpr std::chrono::seconds CONSOLE_REQUEST_DEADLINE{5};
/// A connection on which nothing moves ends after this long.
inline constexpr std::chrono::seconds CONSOLE_IDLE_TIMEOUT{30};
/// Threads that run requests on the devices.
inline constexpr int CONSOLE_WORKERS = 4;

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
  /// The address to open, with the token in its fragment: valid after bind.
  std::string url() const;
  /// Starts serving on the bound socket. False, with `why` set, on failure.
  bool start(std::string& why);
  /// Samples live values until stop(), then ends every connection.
  void run();
  /// Ends run() from any thread.
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace ctl
