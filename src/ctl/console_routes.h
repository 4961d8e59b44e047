#pragma once
// The console's routes: what each API request does with the devices and how
// it answers. Requests reach them whole, through the guard, on a worker
// thread of the server: a route may wait for its device's transfers.

#include <string>
#include <utility>
#include <vector>

#include "ctl/console_devices.h"

namespace ctl {

/// An API request as the server hands it over.
struct api_request {
  std::string method;  ///< GET, HEAD or POST
  std::string path;    ///< without the query
  std::string device;  ///< the "device" query value; empty when absent
  bool has_device = false;
  std::string body;  ///< a POST's body, at most CONSOLE_MAX_BODY bytes
};

/// An answer: a JSON body unless the route says otherwise.
struct api_reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int stream_device = -1;  ///< >= 0: answer with the live stream of this device
};

/// What the routes take from the console's settings.
struct api_settings {
  int interval_ms;           ///< live sampling, for the page
  std::string profile_path;  ///< the plug-in profile "Keep" replaces
};

/// Whether a path and method are routes of the API: 0 when they are, else
/// the status (404 for no such path, 405 for a path without that method).
int api_route_status(const std::string& method, const std::string& path);

/// Runs an API request (one api_route_status accepted) on the devices.
api_reply run_api(console_devices& devices, const api_settings& settings,
                  const api_request& request);

/// One event of the live stream, "data: JSON\n\n".
std::string sample_event(const live_sample& s);

/// A JSON refusal, {"ok": false, "error": why}.
api_reply refusal(int status, const std::string& why);

}  // namespace ctl
