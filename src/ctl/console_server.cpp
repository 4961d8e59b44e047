#include "ctl/console_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "ctl/console_assets.h"
#include "ctl/console_keep.h"
#include "ctl/messages.h"
#include "ctl/plot_source.h"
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

/// Headers of every answer: nothing from elsewhere, no framing, no caching.
void set_common_headers(httplib::Response& res) {
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                 "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  send_json(res, status, json{{"ok", false}, {"error", why}});
}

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
    choices.push_back(json{{"value", std::to_string(f->choices.items[i].value)},
                           {"label", f->choices.items[i].label}});
  }
  const char* db = db_scale_name(f->db);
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
  std::snprintf(firmware, sizeof firmware, "%d.%d.%d", ops::version_major_of(d.info),
                ops::version_minor_of(d.info), ops::version_patch_of(d.info));
  return json{{"id", d.id},           {"location", text_of(d.where).text},
              {"bus", d.where.bus},   {"device", d.where.devnum},
              {"type", d.type->name}, {"section", d.type->section},
              {"firmware", firmware}, {"state", d.connected ? "connected" : "disconnected"}};
}

/// The "device" query parameter or JSON member; -1 when missing or not a number.
int device_id_of(const httplib::Request& req) {
  if (!req.has_param("device")) return -1;
  const std::string v = req.get_param_value("device");
  if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stoi(v);
}

/// Answers an operation that did not run on its device.
bool answered_outcome(httplib::Response& res, device_outcome o) {
  if (o == DEVICE_UNKNOWN) {
    refuse(res, 404, "no such device");
    return true;
  }
  if (o == DEVICE_DISCONNECTED) {
    refuse(res, 409, "the device is disconnected; nothing was sent");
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

}  // namespace

struct console_server::impl {
  console_devices& devices;
  console_settings settings;
  httplib::Server http;
  std::atomic<bool> stopping{false};
  std::atomic<int> streams{0};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  impl(console_devices& d, console_settings s) : devices(d), settings(std::move(s)) {}

  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

  // Host, token and Origin, before anything is read or done.
  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    set_common_headers(res);
    const std::string host = req.get_header_value("Host");
    if (!host_allowed(host, settings.listen)) {
      refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool first_load = req.method == "GET" && req.path == "/" && req.has_param("token");
    const std::string given =
        first_load ? req.get_param_value("token") : token_of_cookie(req.get_header_value("Cookie"));
    if (!token_matches(given, settings.token)) {
      refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      if (req.method != "POST" || !origin_allowed(req.get_header_value("Origin"), host)) {
        refuse(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string type = req.get_header_value("Content-Type");
      if (type.rfind("application/json", 0) != 0) {
        refuse(res, 415, "changes are sent as JSON");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void page(const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("token")) {
      // The token moves into the cookie and out of the address bar.
      res.set_header("Set-Cookie", token_cookie(settings.token));
      res.set_redirect("/", 303);
      return;
    }
    asset(res, "/index.html");
  }

  void asset(httplib::Response& res, std::string_view path) {
    for (int i = 0; i < CONSOLE_ASSET_COUNT; ++i) {
      const console_asset& a = CONSOLE_ASSETS[i];
      if (path == a.path) {
        res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.content_type);
        return;
      }
    }
    refuse(res, 404, "not found");
  }

  void list_devices(httplib::Response& res) {
    json list = json::array();
    for (const console_device_view& d : devices.devices()) list.push_back(device_json(d));
    std::string why;
    const bool may_keep = may_keep_at(settings.profile_path, why);
    send_json(res, 200,
              json{{"devices", list},
                   {"preselected", devices.preselected()},
                   {"interval_ms", settings.interval_ms},
                   {"keep",
                    {{"path", settings.profile_path},
                     {"allowed", may_keep},
                     {"why", may_keep ? json(nullptr) : json(why)}}}});
  }

  // Keep as the plug-in profile: {"device": ID}. The profile store would
  // write, in the file the restore service reads.
  void keep(const httplib::Request& req, httplib::Response& res) {
    json body;
    try {
      body = json::parse(req.body);
    } catch (const json::exception&) {
      refuse(res, 400, "the request is not valid JSON");
      return;
    }
    if (!body.is_object() || !body.contains("device") || !body["device"].is_number_integer()) {
      refuse(res, 400, "expected {\"device\": ID}");
      return;
    }
    std::string why;
    bool kept = false;
    const device_outcome o =
        devices.with_device(body["device"].get<int>(), [&](connected_device& d) {
          uint8_t transfer = transport::XFER_OK;
          kept = keep_profile(d, settings.profile_path, why, transfer);
          return transfer;
        });
    if (answered_outcome(res, o)) return;
    if (!kept) {
      refuse(res, why.rfind("reading ", 0) == 0 ? 502 : 403, why);
      return;
    }
    send_json(res, 200, json{{"ok", true}, {"path", settings.profile_path}});
  }

  void list_params(const httplib::Request& req, httplib::Response& res) {
    json groups = json::array();
    for (const params::param_group& g : params::PARAM_GROUPS) {
      groups.push_back(json{{"id", g.id}, {"title", g.title}});
    }
    json list = json::array();
    bool read_failed = false;
    const device_outcome o = devices.with_device(device_id_of(req), [&](connected_device& d) {
      uint8_t last = transport::XFER_OK;
      for (int i = 0; i < d.type->num_params; ++i) {
        const param_entry& e = d.type->catalogue[i];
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
    if (answered_outcome(res, o)) return;
    send_json(res, 200, json{{"groups", groups}, {"params", list}, {"read_failed", read_failed}});
  }

  void set_param(const httplib::Request& req, httplib::Response& res) {
    json body;
    try {
      body = json::parse(req.body);
    } catch (const json::exception&) {
      refuse(res, 400, "the request is not valid JSON");
      return;
    }
    if (!body.is_object() || !body.contains("device") || !body["device"].is_number_integer() ||
        !body.contains("name") || !body["name"].is_string() || !body.contains("value") ||
        !body["value"].is_string()) {
      refuse(res, 400, "expected {\"device\": ID, \"name\": NAME, \"value\": TEXT}");
      return;
    }
    const int id = body["device"].get<int>();
    if (body["name"].get<std::string>().find_first_of("=#\r\n") != std::string::npos) {
      refuse(res, 422, "no parameter has such a name");
      return;
    }
    const std::string assignment =
        body["name"].get<std::string>() + "=" + body["value"].get<std::string>();
    int status = 200;
    json answer;
    const device_outcome o = devices.with_device(id, [&](connected_device& d) {
      // The rules of afetunectl set and of a profile line.
      const std::string_view texts[] = {assignment};
      ops::profile_section checked{};
      std::string why;
      const int faults =
          ops::check_assignments(*d.type, texts, 1, checked, [&](int, const char* what) {
            if (why.empty()) why = what;
          });
      if (faults != 0) {
        status = 422;
        answer = {{"ok", false}, {"error", why}};
        return transport::XFER_OK;
      }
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
    if (answered_outcome(res, o)) return;
    send_json(res, status, answer);
  }

  void download_profile(const httplib::Request& req, httplib::Response& res) {
    static_assert(ops::PROFILE_TEXT_MAX < 65536, "the profile text sits on the stack");
    std::string text;
    std::string failed;
    const device_outcome o = devices.with_device(device_id_of(req), [&](connected_device& d) {
      params::param_value values[ops::PROFILE_MAX_VALUES] = {};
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
    if (answered_outcome(res, o)) return;
    if (!failed.empty()) {
      refuse(res, 502, "reading " + failed + " failed; no profile was made");
      return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"afetune-profile.ini\"");
    res.set_content(text, "text/plain; charset=utf-8");
  }

  // Upload and compare: the body is {"device", "name", "text"}.
  bool parse_upload(const httplib::Request& req, httplib::Response& res, int& id,
                    profile_errors& errors, ops::profile& profile) {
    json body;
    try {
      body = json::parse(req.body);
    } catch (const json::exception&) {
      refuse(res, 400, "the request is not valid JSON");
      return false;
    }
    if (!body.is_object() || !body.contains("device") || !body["device"].is_number_integer() ||
        !body.contains("text") || !body["text"].is_string()) {
      refuse(res, 400, "expected {\"device\": ID, \"name\": FILE, \"text\": PROFILE}");
      return false;
    }
    id = body["device"].get<int>();
    errors.file = clean_name(body.contains("name") && body["name"].is_string()
                                 ? body["name"].get<std::string>()
                                 : std::string());
    const std::string text = body["text"].get<std::string>();
    const int count = ops::parse_profile(
        text, profile, [&](int line, const char* what) { errors.add(line, what); });
    if (count != 0) {
      send_json(res, 422,
                json{{"ok", false},
                     {"errors", errors.list},
                     {"error", errors.file + ": " + std::to_string(count) +
                                   (count == 1 ? " error" : " errors") + "; nothing was written"}});
      return false;
    }
    return true;
  }

  /// What restore and compare do with the section of the device's type.
  using section_use = std::function<uint8_t(connected_device& d, const ops::profile_section& s,
                                            const std::string& file, json& answer, int& status)>;

  // Upload and compare: checks the uploaded profile whole, then runs `use` on
  // its section for the device's type and answers with what `use` left.
  void on_section(const httplib::Request& req, httplib::Response& res, const char* nothing_done,
                  const section_use& use) {
    int id = -1;
    profile_errors errors;
    ops::profile profile{};
    if (!parse_upload(req, res, id, errors, profile)) return;
    json answer;
    int status = 200;
    const device_outcome o = devices.with_device(id, [&](connected_device& d) {
      const ops::profile_section& s = ops::section_of(profile, *d.type);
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
    if (answered_outcome(res, o)) return;
    send_json(res, status, answer);
  }

  void restore_profile(const httplib::Request& req, httplib::Response& res) {
    on_section(req, res, "nothing was written",
               [](connected_device& d, const ops::profile_section& s, const std::string& file,
                  json& answer, int& status) {
                 int written = 0;
                 const uint8_t r = ops::write_section(d.conn, *d.type, s, written);
                 // A failed transfer may still have reached the device, or not: its
                 // outcome says which list it belongs to.
                 const ops::write_outcome failed = r == transport::XFER_OK
                                                       ? ops::WRITE_DONE
                                                       : ops::outcome_of_write(r, d.conn.last_rc);
                 json done = json::array(), maybe = json::array(), not_done = json::array();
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
                 if (r != transport::XFER_OK) {
                   status = 502;
                   answer["error"] = std::string("writing ") +
                                     d.type->catalogue[s.values[written].slot].name + " (" + file +
                                     " line " + std::to_string(s.values[written].line) +
                                     ") failed (" + ops::outcome_text(failed) + ")";
                 }
                 return r;
               });
  }

  void compare_profile(const httplib::Request& req, httplib::Response& res) {
    on_section(req, res, "nothing was compared",
               [](connected_device& d, const ops::profile_section& s, const std::string&,
                  json& answer, int& status) {
                 ops::value_difference differences[ops::PROFILE_MAX_VALUES];
                 int count = 0, failed = 0;
                 const uint8_t r =
                     ops::diff_section(d.conn, *d.type, s, differences, count, failed);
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

  void filter(const httplib::Request& req, httplib::Response& res) {
    const plot_source* source =
        req.has_param("kind") ? find_plot_source(req.get_param_value("kind").c_str()) : nullptr;
    if (source == nullptr) {
      refuse(res, 400, "kind is AECFILTER or NLMODEL");
      return;
    }
    const ops::coef_kind* kind = source->kind;
    const auto coefs = std::make_unique<plot_coef_table>();
    plot_reading reading{source, kind, {}, kind->takes_mic ? PLOT_MIC_COUNT : 1};
    for (int m = 0; m < reading.num_mics; ++m) reading.mics[m] = m;
    json answer;
    int status = 200;
    const device_outcome o = devices.with_device(device_id_of(req), [&](connected_device& d) {
      for (int m = 0; m < reading.num_mics; ++m) {
        const uint8_t r =
            ops::read_coefficients(d.conn, *kind, reading.mics[m], (*coefs)[m].data());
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
    if (answered_outcome(res, o)) return;
    send_json(res, status, answer);
  }

  static std::string sample_event(const live_sample& s) {
    json values = json::object();
    for (const auto& [entry, v] : s.values) {
      values[entry->name] =
          v.result == transport::XFER_OK ? json(value_text(*entry, v.value)) : json(nullptr);
    }
    const json event{{"state", s.connected ? "connected" : "disconnected"},
                     {"t", s.seconds},
                     {"values", values}};
    return "data: " + event.dump() + "\n\n";
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    const int id = device_id_of(req);
    bool known = false;
    for (const console_device_view& d : devices.devices()) known = known || d.id == id;
    if (!known) {
      refuse(res, 404, "no such device");
      return;
    }
    if (streams.fetch_add(1) >= CONSOLE_MAX_STREAMS) {
      streams.fetch_sub(1);
      refuse(res, 503, "too many live pages are open");
      return;
    }
    devices.subscribe(id);
    auto seen = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, id, seen](size_t, httplib::DataSink& sink) {
          if (stopping) return false;
          const live_sample s = devices.wait_sample(id, *seen, 1000);
          if (stopping) return false;
          std::string text = ": waiting\n\n";
          if (s.generation > *seen) {
            *seen = s.generation;
            text = sample_event(s);
          }
          return sink.write(text.data(), text.size());
        },
        [this, id](bool) {
          devices.unsubscribe(id);
          streams.fetch_sub(1);
        });
  }

  void sampler() {
    const auto interval = std::chrono::milliseconds(settings.interval_ms);
    auto next = std::chrono::steady_clock::now();
    while (!stopping) {
      devices.look_for_returns();
      devices.sample_subscribed(seconds());
      next += interval;
      const auto now = std::chrono::steady_clock::now();
      // A sample that took longer than the interval starts the next at once,
      // without trying to catch up.
      if (next < now) next = now;
      std::this_thread::sleep_until(next);
    }
  }

  void routes() {
    http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    http.set_payload_max_length(CONSOLE_MAX_BODY);
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_keep_alive_timeout(5);
    http.set_keep_alive_max_count(100);
    http.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return guard(req, res); });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // The guard has set them unless the request never reached it.
      if (!res.has_header("X-Content-Type-Options")) set_common_headers(res);
      if (res.body.empty()) {
        const char* why = res.status == 413   ? "the request is too large"
                          : res.status == 404 ? "not found"
                                              : "the request was refused";
        res.set_content(json{{"ok", false}, {"error", why}}.dump(), "application/json");
      }
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                  std::exception_ptr) { refuse(res, 500, "internal error"); });
    using R = const httplib::Request&;
    using W = httplib::Response&;
    http.Get("/", [this](R req, W res) { page(req, res); });
    http.Get("/console.js", [this](R, W res) { asset(res, "/console.js"); });
    http.Get("/console.css", [this](R, W res) { asset(res, "/console.css"); });
    http.Get("/api/devices", [this](R, W res) { list_devices(res); });
    http.Get("/api/params", [this](R req, W res) { list_params(req, res); });
    http.Get("/api/events", [this](R req, W res) { events(req, res); });
    http.Get("/api/profile", [this](R req, W res) { download_profile(req, res); });
    http.Get("/api/filter", [this](R req, W res) { filter(req, res); });
    http.Post("/api/set", [this](R req, W res) { set_param(req, res); });
    http.Post("/api/profile/restore", [this](R req, W res) { restore_profile(req, res); });
    http.Post("/api/profile/compare", [this](R req, W res) { compare_profile(req, res); });
    http.Post("/api/profile/keep", [this](R req, W res) { keep(req, res); });
  }
};

console_server::console_server(console_devices& devices, console_settings settings)
    : impl_(std::make_unique<impl>(devices, std::move(settings))) {
  impl_->routes();
}

console_server::~console_server() = default;

bool console_server::bind(std::string& why) {
  listen_address& a = impl_->settings.listen;
  const int tries = impl_->settings.search_port ? CONSOLE_PORT_SEARCH : 1;
  for (int i = 0; i < tries; ++i) {
    if (a.port == 0) {
      const int port = impl_->http.bind_to_any_port(a.host);
      if (port > 0) {
        a.port = port;
        return true;
      }
      break;
    }
    if (impl_->http.bind_to_port(a.host, a.port + i)) {
      a.port += i;
      return true;
    }
  }
  why = std::string("cannot listen on ") + authority_of(a) + ": " + std::strerror(errno);
  if (tries > 1) why += " (nor on the next " + std::to_string(tries - 1) + " ports)";
  return false;
}

std::string console_server::url() const {
  return "http://" + authority_of(impl_->settings.listen) + "/?token=" + impl_->settings.token;
}

void console_server::run() {
  std::thread sampler([this] { impl_->sampler(); });
  impl_->http.listen_after_bind();
  impl_->stopping = true;
  impl_->devices.stop();
  sampler.join();
}

void console_server::stop() {
  impl_->stopping = true;
  impl_->devices.stop();
  impl_->http.stop();
}

}  // namespace ctl
