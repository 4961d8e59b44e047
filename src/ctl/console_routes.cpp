/*
 * Answers the console's API requests. run_api finds the row of ROUTES for a method and path and
 * calls its handler, which parses the query or body and does its transfers in a lambda passed to
 * with_device. The lambda leaves its results in captured locals and returns a transfer result,
 * while the device_outcome that comes back says whether the device could be used. answered_outcome
 * turns an unknown or disconnected device into a 404 or 409. Handlers that may have written values
 * look first for an answer left by the lambda, so that a partial write is reported as such.
 */
#include "ctl/console_routes.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ctl/console_api.h"
#include "ctl/console_keep.h"
#include "ctl/messages.h"
#include "ctl/plot_source.h"
#include "ctl/select.h"
#include "ctl/stored_profile.h"
#include "ops/coef_dump.h"
#include "ops/param_io.h"
#include "ops/profile.h"
#include "ops/profile_ops.h"
#include "ops/write_outcome.h"
#include "params/facts.h"
#include "params/groups.h"
#include "params/value_text.h"

namespace ctl {

namespace {

using json = nlohmann::json;
using params::param_entry;

// dump() throws on a string that is not valid UTF-8, so text put into `body` must be valid;
// clean_name sees to that for upload names.
api_reply json_reply(int status, const json& body) {
  api_reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// Any rw value other than the two named counts as read-write.
const char* access_of(const param_entry& e) {
  switch (e.rw) {
    case params::RW_READ_ONLY: return "read-only";
    case params::RW_WRITE_ONLY: return "write-only";
    default: return "read-write";
  }
}

// The shortest digits of the same single-precision value: the page shows
// them as they are, and a value sent back is the one read.
std::string value_text(const param_entry& e, params::param_value v) {
  return params::shortest_text(e, v).text;
}

// Null stands for a parameter without a dB scale; add_facts passes it on as a JSON null.
const char* db_scale_name(params::db_scale s) {
  switch (s) {
    case params::DB_AMPLITUDE: return "amplitude";
    case params::DB_POWER: return "power";
    default: return nullptr;
  }
}

/// What a person reads beside the row: label, unit, dB scale, default and
/// the labels of the choices.
void add_facts(const param_entry& e, json& p) {
  const params::param_facts* f = params::facts_of(e.name);
  // A parameter without facts still gets all six keys, with its name as label, so both branches
  // give the page the same shape. A key added to one branch belongs in the other as well.
  if (f == nullptr) {
    p.update(json{{"label", e.name},
                  {"unit", ""},
                  {"db", nullptr},
                  {"db_unit", ""},
                  {"default", nullptr},
                  {"choices", json::array()}});
    return;
  }
  json choices = json::array();
  for (int i = 0; i < f->choices.count; ++i) {
    // Choice values go out as strings, the form "min", "max" and "value" have, so they can be
    // compared with those directly.
    choices.push_back(json{{"value", std::to_string(f->choices.items[i].value)},
                           {"label", f->choices.items[i].label}});
  }
  const char* db = db_scale_name(f->db);
  // has_default tells a default of 0 from no default at all, which goes out as null.
  p.update(
      json{{"label", f->label},
           {"unit", f->unit},
           {"db", db ? json(db) : json(nullptr)},
           {"db_unit", f->db_unit},
           {"default", f->has_default ? json(value_text(e, params::float_value(f->default_value)))
                                      : json(nullptr)},
           {"choices", choices}});
}

json device_json(const console_device_view& d) {
  char firmware[24];
  // snprintf cuts the text at 23 characters rather than run past the buffer.
  std::snprintf(firmware, sizeof firmware, "%d.%d.%d", ops::version_major_of(d.info),
                ops::version_minor_of(d.info), ops::version_patch_of(d.info));
  return json{{"id", d.id},           {"location", text_of(d.where).text},
              {"bus", d.where.bus},   {"device", d.where.devnum},
              {"type", d.type->name}, {"section", d.type->section},
              {"firmware", firmware}, {"state", d.connected ? "connected" : "disconnected"}};
}

/// Answers an operation that did not run on its device; false when it ran.
bool answered_outcome(api_reply& reply, device_outcome o) {
  if (o == DEVICE_UNKNOWN) {
    reply = refusal(404, "no such device");
    return true;
  }
  if (o == DEVICE_DISCONNECTED) {
    reply = refusal(409, "the device is disconnected; nothing was sent");
    return true;
  }
  return false;
}

/// One bad line of an uploaded profile, "FILE:LINE: what".
struct profile_errors {
  std::string file;
  json list = json::array();

  void add(int line, const char* what) {
    const std::string text =
        line > 0 ? file + ":" + std::to_string(line) + ": " + what : file + ": " + what;
    list.push_back(json{{"line", line}, {"text", text}});
  }
};

/// A file name fit to quote: printable ASCII, at most 64 characters.
std::string clean_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (out.size() == 64) break;
    out += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return out.empty() ? "upload" : out;
}

/// A route: what it answers for and what it does.
struct route {
  const char* method;
  const char* path;
  api_reply (*run)(console_devices& devices, const api_settings& settings,
                   const api_request& request);
};

/// The device a GET names in its query: 400 unless it is a device id.
bool query_device(const api_request& request, int& id, api_reply& reply) {
  if (!request.has_device || !parse_device_id(request.device, id)) {
    reply = refusal(400, "device is a device id, 0 to " + std::to_string(MAX_DEVICES - 1));
    return false;
  }
  return true;
}

api_reply list_devices(console_devices& devices, const api_settings& settings, const api_request&) {
  json list = json::array();
  for (const console_device_view& d : devices.devices()) list.push_back(device_json(d));
  std::string why;
  // The permission is checked anew for each request, so a change to the file or its folder shows
  // the next time the list is loaded. `why` has meaning only when the check fails, hence the null
  // below otherwise.
  const bool may_keep = may_keep_at(settings.profile_path, why);
  return json_reply(200, json{{"devices", list},
                              {"preselected", devices.preselected()},
                              {"interval_ms", settings.interval_ms},
                              {"keep",
                               {{"path", settings.profile_path},
                                {"allowed", may_keep},
                                {"why", may_keep ? json(nullptr) : json(why)}}}});
}

// Keep as the plug-in profile: the profile store would write, in the file
// the restore service reads.
api_reply keep_profile_route(console_devices& devices, const api_settings& settings,
                             const api_request& request) {
  keep_body body;
  std::string why;
  if (!parse_keep_body(request.body, body, why)) return refusal(400, why);
  bool kept = false;
  // The lambda returns the transfer result, not `kept`: a file that cannot be written is no fault
  // of the device, and with_device then sees XFER_OK.
  const device_outcome o = devices.with_device(body.device, [&](connected_device& d) {
    uint8_t transfer = transport::XFER_OK;
    kept = keep_profile(d, settings.profile_path, why, transfer);
    return transfer;
  });
  api_reply reply;
  if (answered_outcome(reply, o)) return reply;
  // The status hangs on the wording in keep_profile: a message starting with "reading " is a
  // failed device read and gives 502, another is about the file and gives 403. Rewording that
  // message there would change the status here.
  if (!kept) return refusal(why.rfind("reading ", 0) == 0 ? 502 : 403, why);
  return json_reply(200, json{{"ok", true}, {"path", settings.profile_path}});
}

api_reply list_params(console_devices& devices, const api_settings&, const api_request& request) {
  api_reply reply;
  int id = -1;
  if (!query_device(request, id, reply)) return reply;
  json groups = json::array();
  for (const params::param_group& g : params::PARAM_GROUPS) {
    groups.push_back(json{{"id", g.id}, {"title", g.title}});
  }
  json list = json::array();
  // A failed read does not end the list. Its parameter keeps the null "value" and this flag tells
  // the page that some nulls are failures; write-only parameters are null as well, but without
  // setting it.
  bool read_failed = false;
  const device_outcome o = devices.with_device(id, [&](connected_device& d) {
    uint8_t last = transport::XFER_OK;
    for (int i = 0; i < d.type->num_params; ++i) {
      const param_entry& e = d.type->catalogue[i];
      // group_of gives a negative number for a name in no group; such a parameter is listed under
      // "output" so that it still has a place on the page.
      const int group = params::group_of(e.name);
      json p{{"name", e.name},
             {"type", e.type == params::PARAM_INT ? "int" : "float"},
             {"min", value_text(e, e.min)},
             {"max", value_text(e, e.max)},
             {"access", access_of(e)},
             {"help", e.info},
             {"group", group >= 0 ? params::PARAM_GROUPS[group].id : "output"},
             {"live", is_live(e)},
             {"value", nullptr}};
      add_facts(e, p);
      if (e.rw != params::RW_WRITE_ONLY) {
        params::param_value v{};
        last = ops::read_param(d.conn, e, v);
        if (last == transport::XFER_OK) {
          p["value"] = value_text(e, v);
        } else {
          read_failed = true;
        }
      }
      list.push_back(p);
    }
    return last;
  });
  if (answered_outcome(reply, o)) return reply;
  return json_reply(200, json{{"groups", groups}, {"params", list}, {"read_failed", read_failed}});
}

api_reply set_param(console_devices& devices, const api_settings&, const api_request& request) {
  set_body body;
  std::string why;
  if (!parse_set_body(request.body, body, why)) return refusal(400, why);
  // The name is joined to the value with '=' below, so an '=' inside it would blur where it ends:
  // name "a=b" and value "1" would become "a=b=1". Line breaks and '#' are refused with it, before
  // the text reaches the profile rules.
  if (body.name.find_first_of("=#\r\n") != std::string::npos) {
    return refusal(422, "no parameter has such a name");
  }
  const std::string assignment = body.name + "=" + body.value;
  int status = 200;
  json answer;
  const device_outcome o = devices.with_device(body.device, [&](connected_device& d) {
    // The rules of afetunectl set and of a profile line.
    const std::string_view texts[] = {assignment};
    ops::profile_section checked{};
    std::string first;
    // The callback may run once per fault, but the reply has room for one error, so the first is
    // kept. The returned count, not the text, decides whether the assignment is refused.
    const int faults =
        ops::check_assignments(*d.type, texts, 1, checked, [&](int, const char* what) {
          if (first.empty()) first = what;
        });
    if (faults != 0) {
      status = 422;
      answer = {{"ok", false}, {"error", first}};
      // Nothing was sent, so with_device is told of no transfer failure; the refusal travels in
      // `status` and `answer` alone.
      return transport::XFER_OK;
    }
    // With one text and no faults, values[0] is the checked assignment, and its slot is the
    // parameter's index in the device type's catalogue.
    const param_entry& e = d.type->catalogue[checked.values[0].slot];
    const params::param_value v = checked.values[0].value;
    const uint8_t w = ops::write_param(d.conn, e, v);
    if (w != transport::XFER_OK) {
      status = 502;
      answer = {{"ok", false},
                {"error", std::string("writing ") + e.name + " failed (" +
                              ops::outcome_text(ops::outcome_of_write(w, d.conn.last_rc)) + ")"}};
      return w;
    }
    // The answer is complete before the read-back starts. If that read fails, "ok" stays true, the
    // status stays 200 and "value" stays null, because the write itself succeeded. "written" is
    // what was sent and "value" what the device then reports, so the two can differ.
    answer = {{"ok", true}, {"name", e.name}, {"written", value_text(e, v)}, {"value", nullptr}};
    if (e.rw == params::RW_READ_WRITE) {
      params::param_value back{};
      const uint8_t r = ops::read_param(d.conn, e, back);
      if (r != transport::XFER_OK) {
        answer["error"] = "written; reading it back failed";
        return r;
      }
      answer["value"] = value_text(e, back);
    }
    return transport::XFER_OK;
  });
  // A device that went away during the write or its read-back: the answer
  // says what was done, not that nothing was.
  api_reply reply;
  // A default-constructed json is null, so a non-null answer proves that the lambda reached a
  // result. Testing the outcome alone would turn a finished write into a 409 saying that nothing
  // was sent.
  if (answer.is_null() && answered_outcome(reply, o)) return reply;
  return json_reply(status, answer);
}

api_reply download_profile(console_devices& devices, const api_settings&,
                           const api_request& request) {
  api_reply reply;
  int id = -1;
  if (!query_device(request, id, reply)) return reply;
  std::string text;
  std::string failed;
  const device_outcome o = devices.with_device(id, [&](connected_device& d) {
    params::param_value values[ops::PROFILE_MAX_VALUES] = {};
    // The buffer has room for the longest profile; only the first `size` bytes are text, and they
    // are copied to `text`, which outlives the lambda.
    std::string buffer(ops::PROFILE_TEXT_MAX, '\0');
    size_t size = 0;
    int failed_slot = 0;
    const uint8_t r = read_stored_profile(d, values, buffer.data(), size, failed_slot);
    if (r != transport::XFER_OK) {
      failed = d.type->catalogue[failed_slot].name;
      return r;
    }
    text.assign(buffer.data(), size);
    return r;
  });
  if (answered_outcome(reply, o)) return reply;
  // `failed` is set only by a read that went wrong, and `text` is empty in that case, so no
  // partial profile is ever offered for download.
  if (!failed.empty()) return refusal(502, "reading " + failed + " failed; no profile was made");
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"afetune-profile.ini\"");
  return reply;
}

/// What restore and compare do with the section of the device's type.
using section_use = uint8_t (*)(connected_device& d, const ops::profile_section& s,
                                const std::string& file, json& answer, int& status);

// Upload and compare: checks the uploaded profile whole, then runs `use` on
// its section for the device's type and answers with what `use` left.
api_reply on_section(console_devices& devices, const api_request& request, const char* nothing_done,
                     section_use use) {
  upload_body body;
  std::string why;
  if (!parse_upload_body(request.body, body, why)) return refusal(400, why);
  profile_errors errors;
  errors.file = clean_name(body.name);
  const auto profile = std::make_unique<ops::profile>();
  // Parsing reports every bad line through the callback, so the user sees all the errors of an
  // upload at once. It happens before with_device, so a single bad line keeps the whole profile
  // from the device.
  const int count = ops::parse_profile(body.text, *profile,
                                       [&](int line, const char* what) { errors.add(line, what); });
  if (count != 0) {
    return json_reply(
        422, json{{"ok", false},
                  {"errors", errors.list},
                  {"error", errors.file + ": " + std::to_string(count) +
                                (count == 1 ? " error" : " errors") + "; nothing was written"}});
  }
  json answer;
  int status = 200;
  const device_outcome o = devices.with_device(body.device, [&](connected_device& d) {
    // Which section applies depends on the device's type, known only once the device is at hand,
    // so a missing section is found here and not while parsing.
    const ops::profile_section& s = ops::section_of(*profile, *d.type);
    if (!s.present) {
      status = 422;
      answer = {{"ok", false},
                {"errors", json::array()},
                {"error", errors.file + " has no [" + d.type->section + "] section for this " +
                              d.type->name + " device; " + nothing_done}};
      return transport::XFER_OK;
    }
    return use(d, s, errors.file, answer, status);
  });
  // Values written before a device went away are reported as written.
  api_reply reply;
  // The rule of set_param again: what `use` left comes before the outcome. A restore that broke
  // off answers 502 with its lists even if the device is gone by now.
  if (answer.is_null() && answered_outcome(reply, o)) return reply;
  return json_reply(status, answer);
}

api_reply restore_profile(console_devices& devices, const api_settings&,
                          const api_request& request) {
  return on_section(devices, request, "nothing was written",
                    [](connected_device& d, const ops::profile_section& s, const std::string& file,
                       json& answer, int& status) {
                      int written = 0;
                      const uint8_t r = ops::write_section(d.conn, *d.type, s, written);
                      // A failed transfer may still have reached the device, or not: its
                      // outcome says which list it belongs to.
                      const ops::write_outcome failed =
                          r == transport::XFER_OK ? ops::WRITE_DONE
                                                  : ops::outcome_of_write(r, d.conn.last_rc);
                      json done = json::array(), maybe = json::array(), not_done = json::array();
                      // `written` is both the number of values that went through and the index of
                      // the one that failed. With 5 values and a failure after 2, indexes 0 and 1
                      // are done, 3 and 4 are not, and 2 goes to `maybe` or `not_done` depending
                      // on its outcome.
                      for (int i = 0; i < s.count; ++i) {
                        const char* name = d.type->catalogue[s.values[i].slot].name;
                        if (i < written) {
                          done.push_back(name);
                        } else if (i == written && failed == ops::WRITE_MAYBE_DONE) {
                          maybe.push_back(name);
                        } else {
                          not_done.push_back(name);
                        }
                      }
                      answer = {{"ok", r == transport::XFER_OK},
                                {"written", done},
                                {"may_have_been_written", maybe},
                                {"not_written", not_done}};
                      // values[written] may be read only after a failure: once every value is
                      // written, that index lies one past the last.
                      if (r != transport::XFER_OK) {
                        status = 502;
                        answer["error"] = std::string("writing ") +
                                          d.type->catalogue[s.values[written].slot].name + " (" +
                                          file + " line " + std::to_string(s.values[written].line) +
                                          ") failed (" + ops::outcome_text(failed) + ")";
                      }
                      return r;
                    });
}

api_reply compare_profile(console_devices& devices, const api_settings&,
                          const api_request& request) {
  return on_section(devices, request, "nothing was compared",
                    [](connected_device& d, const ops::profile_section& s, const std::string&,
                       json& answer, int& status) {
                      // Each value of the section can differ at most once, so the largest
                      // section's size is enough.
                      ops::value_difference differences[ops::PROFILE_MAX_VALUES];
                      int count = 0, failed = 0;
                      const uint8_t r =
                          ops::diff_section(d.conn, *d.type, s, differences, count, failed);
                      // Differences found before the failure are left out of the answer, since a
                      // short list could pass for a full comparison.
                      if (r != transport::XFER_OK) {
                        status = 502;
                        answer = {{"ok", false},
                                  {"error", std::string("reading ") +
                                                d.type->catalogue[s.values[failed].slot].name +
                                                " failed; the comparison is incomplete"}};
                        return r;
                      }
                      json list = json::array();
                      for (int i = 0; i < count; ++i) {
                        // The index counts within the section, not the catalogue, so it takes two
                        // steps: index 3 leads to s.values[3], whose slot then leads to the
                        // parameter.
                        const ops::profile_value& v = s.values[differences[i].index];
                        const param_entry& e = d.type->catalogue[v.slot];
                        list.push_back(json{{"name", e.name},
                                            {"device", value_text(e, differences[i].device)},
                                            {"profile", value_text(e, v.value)}});
                      }
                      answer = {{"ok", true}, {"differences", list}};
                      return r;
                    });
}

// Reading a filter selects its microphone on the device first: a change,
// so a POST.
api_reply read_filter(console_devices& devices, const api_settings&, const api_request& request) {
  filter_body body;
  std::string why;
  if (!parse_filter_body(request.body, body, why)) return refusal(400, why);
  // The kind comes from the request, so it is looked up before the device is touched; an unknown
  // one gives 400.
  const plot_source* source = find_plot_source(body.kind.c_str());
  if (source == nullptr) return refusal(400, "kind is AECFILTER or NLMODEL");
  const ops::coef_kind* kind = source->kind;
  // On the heap, as the table holds the coefficients of several microphones and would otherwise
  // sit on the handler's stack.
  const auto coefs = std::make_unique<plot_coef_table>();
  // A kind that takes a microphone is read once for each of them, any other kind just once, with
  // microphone 0 filled in.
  plot_reading reading{source, kind, {}, kind->takes_mic ? PLOT_MIC_COUNT : 1};
  for (int m = 0; m < reading.num_mics; ++m) reading.mics[m] = m;
  json answer;
  int status = 200;
  const device_outcome o = devices.with_device(body.device, [&](connected_device& d) {
    for (int m = 0; m < reading.num_mics; ++m) {
      // Table m receives the coefficients of microphone m. The first failure ends the reading with
      // a 502 and no chart is built from the tables read so far.
      const uint8_t r = ops::read_coefficients(d.conn, *kind, reading.mics[m], (*coefs)[m].data());
      if (r != transport::XFER_OK) {
        status = 502;
        answer = {{"ok", false}, {"error", std::string("reading ") + kind->name + " failed"}};
        return r;
      }
    }
    plot_chart chart{};
    describe_chart(reading, d, *coefs, chart);
    json series = json::array();
    for (int i = 0; i < chart.num_series; ++i) {
      const plot_series& s = chart.series[i];
      // The values are copied into the JSON here, so the answer no longer needs `coefs` or `chart`
      // after the lambda.
      series.push_back(json{{"legend", s.legend},
                            {"column", s.column},
                            {"peak", peak_index(s.values, s.count)},
                            {"values", std::vector<int32_t>(s.values, s.values + s.count)}});
    }
    answer = {{"ok", true},
              {"title", chart.title},
              {"index_label", chart.index_label},
              {"value_label", chart.value_label},
              {"series", series}};
    return transport::XFER_OK;
  });
  api_reply reply;
  // Unlike in set_param the outcome comes before the answer, so a device reported as disconnected
  // gives 409 even if the lambda had left a 502.
  if (answered_outcome(reply, o)) return reply;
  return json_reply(status, answer);
}

// The live stream: the server takes over once the device is known.
api_reply live_events(console_devices& devices, const api_settings&, const api_request& request) {
  api_reply reply;
  int id = -1;
  if (!query_device(request, id, reply)) return reply;
  for (const console_device_view& d : devices.devices()) {
    // Only the id has to match. A known but disconnected device gets its stream too, and
    // sample_event then sends its state as "disconnected".
    if (d.id == id) {
      reply.stream_device = id;
      reply.content_type = "text/event-stream";
      return reply;
    }
  }
  return refusal(404, "no such device");
}

// Paths are compared whole, so "/api/profile" does not catch "/api/profile/keep" and the order of
// rows does not matter. A new route needs only a row here and a handler.
constexpr route ROUTES[] = {
    {"GET", "/api/devices", list_devices},
    {"GET", "/api/params", list_params},
    {"GET", "/api/events", live_events},
    {"GET", "/api/profile", download_profile},
    {"POST", "/api/set", set_param},
    {"POST", "/api/filter", read_filter},
    {"POST", "/api/profile/restore", restore_profile},
    {"POST", "/api/profile/compare", compare_profile},
    {"POST", "/api/profile/keep", keep_profile_route},
};

const route* find_route(const std::string& method, const std::string& path, bool& path_known) {
  path_known = false;
  // HEAD is a GET without its body.
  const std::string m = method == "HEAD" ? "GET" : method;
  for (const route& r : ROUTES) {
    // The search goes on after a wrong method, as another row may have the same path. `path_known`
    // then separates 405 from 404: POST on /api/params is 405, GET on /api/none is 404.
    if (path != r.path) continue;
    path_known = true;
    if (m == r.method) return &r;
  }
  return nullptr;
}

}  // namespace

// The shape is that of the failures the handlers build themselves, "ok" false and an "error" text,
// so the page reads them all alike.
api_reply refusal(int status, const std::string& why) {
  return json_reply(status, json{{"ok", false}, {"error", why}});
}

// Tells a caller the status of a method and path without running a handler. It shares find_route
// with run_api, so the two cannot disagree.
int api_route_status(const std::string& method, const std::string& path) {
  bool known = false;
  if (find_route(method, path, known) != nullptr) return 0;
  return known ? 405 : 404;
}

api_reply run_api(console_devices& devices, const api_settings& settings,
                  const api_request& request) {
  bool known = false;
  const route* r = find_route(request.method, request.path, known);
  if (r == nullptr) return refusal(known ? 405 : 404, known ? "method not allowed" : "not found");
  return r->run(devices, settings, request);
}

std::string sample_event(const live_sample& s) {
  json values = json::object();
  for (const auto& [entry, v] : s.values) {
    // A failed read is sent as null instead of being left out, so the page can tell it from a
    // parameter that was not sampled.
    values[entry->name] =
        v.result == transport::XFER_OK ? json(value_text(*entry, v.value)) : json(nullptr);
  }
  const json event{
      {"state", s.connected ? "connected" : "disconnected"}, {"t", s.seconds}, {"values", values}};
  // In an event stream a blank line ends the event. dump() without indentation escapes line breaks
  // inside strings, so the JSON stays on its one "data:" line.
  return "data: " + event.dump() + "\n\n";
}

}  // namespace ctl
