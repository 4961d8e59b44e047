#pragma once
// What the console's API takes from outside: the JSON bodies of its changes
// and the device named in a query. Each parser checks the whole shape and
// every number as a number, and says in `why` what was expected; nothing
// here touches a device, so each is tested and fuzzed on its own.

#include <string>
#include <string_view>

namespace ctl {

/// A device id as the API accepts it: an integer from 0 below MAX_DEVICES.
/// A well-formed id no device has is a 404 later; anything else is a 400.
bool parse_device_id(std::string_view query_value, int& id);

/// POST /api/set: {"device": ID, "name": NAME, "value": TEXT}.
struct set_body {
  int device = -1;
  std::string name;
  std::string value;
};
bool parse_set_body(std::string_view text, set_body& out, std::string& why);

/// POST /api/profile/restore and /compare: {"device": ID, "name": FILE,
/// "text": PROFILE}; the file name is optional and only quoted.
struct upload_body {
  int device = -1;
  std::string name;
  std::string text;
};
bool parse_upload_body(std::string_view text, upload_body& out, std::string& why);

/// POST /api/filter: {"device": ID, "kind": "AECFILTER" or "NLMODEL"}.
struct filter_body {
  int device = -1;
  std::string kind;
};
bool parse_filter_body(std::string_view text, filter_body& out, std::string& why);

/// POST /api/profile/keep: {"device": ID}.
struct keep_body {
  int device = -1;
};
bool parse_keep_body(std::string_view text, keep_body& out, std::string& why);

}  // namespace ctl
