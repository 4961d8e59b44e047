/*
 * Turns untrusted request text into checked values for the console. Each body parser first
 * requires a JSON object, then pulls out its members through the shared helpers, which test the
 * JSON type before converting. The first failure ends the parse with false and a reason in `why`,
 * and members read before it may already be stored in `out`.
 */
#include "ctl/console_api.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "ctl/select.h"

namespace ctl {

namespace {

using json = nlohmann::json;

// The JSON of a body, or a discarded value when it is not JSON.
json parsed(std::string_view text) { return json::parse(text, nullptr, false); }

// An integer member within [0, MAX_DEVICES): JSON integers of any size and
// sign are compared as they are, never narrowed first.
bool device_member(const json& body, int& id) {
  const auto it = body.find("device");
  if (it == body.end()) return false;
  // The unsigned test has to come first, because is_number_integer also accepts unsigned values.
  // Comparing at 64 bits matters: 4294967296 cut down to a 32-bit int would pass as device 0.
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v >= static_cast<uint64_t>(MAX_DEVICES)) return false;
    id = static_cast<int>(v);
    return true;
  }
  // Negative numbers such as -1 arrive here and are refused; 3.0 is a floating-point number and
  // matches neither branch.
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v < 0 || v >= MAX_DEVICES) return false;
    id = static_cast<int>(v);
    return true;
  }
  return false;
}

bool string_member(const json& body, const char* name, std::string& out) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The first check of every body: JSON, and an object.
bool object_of(std::string_view text, json& body, std::string& why) {
  body = parsed(text);
  if (body.is_discarded()) {
    why = "the request is not valid JSON";
    return false;
  }
  if (!body.is_object()) {
    why = "the request is not a JSON object";
    return false;
  }
  return true;
}

}  // namespace

bool parse_device_id(std::string_view v, int& id) {
  // The two-digit limit also keeps the sum below from overflowing. "07" is accepted as 7, while
  // "+7", " 7" and "007" are refused.
  if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  int n = 0;
  for (char c : v) n = n * 10 + (c - '0');
  if (n >= MAX_DEVICES) return false;
  id = n;
  return true;
}

bool parse_set_body(std::string_view text, set_body& out, std::string& why) {
  json body;
  if (!object_of(text, body, why)) return false;
  if (!device_member(body, out.device) || !string_member(body, "name", out.name) ||
      !string_member(body, "value", out.value)) {
    why = "expected {\"device\": ID, \"name\": NAME, \"value\": TEXT}";
    return false;
  }
  return true;
}

bool parse_upload_body(std::string_view text, upload_body& out, std::string& why) {
  json body;
  if (!object_of(text, body, why)) return false;
  if (!device_member(body, out.device) || !string_member(body, "text", out.text)) {
    why = "expected {\"device\": ID, \"name\": FILE, \"text\": PROFILE}";
    return false;
  }
  // A missing name, or one that is not a string, does not fail the request; clearing it drops
  // whatever the caller's struct held before.
  if (!string_member(body, "name", out.name)) out.name.clear();
  return true;
}

bool parse_filter_body(std::string_view text, filter_body& out, std::string& why) {
  json body;
  if (!object_of(text, body, why)) return false;
  // Only the presence of a string is tested here, not which of the two kinds it names.
  if (!device_member(body, out.device) || !string_member(body, "kind", out.kind)) {
    why = "expected {\"device\": ID, \"kind\": \"AECFILTER\" or \"NLMODEL\"}";
    return false;
  }
  return true;
}

bool parse_keep_body(std::string_view text, keep_body& out, std::string& why) {
  json body;
  if (!object_of(text, body, why)) return false;
  if (!device_member(body, out.device)) {
    why = "expected {\"device\": ID}";
    return false;
  }
  return true;
}

}  // namespace ctl
