// The console's HTTP server on libmicrohttpd: one event-driven thread owns
// every connection, so that a connection which stalls holds nothing but its
// own bounded memory. The guard refuses a request from its head alone; a
// request that passes goes whole to a small pool of workers, its connection
// suspended meanwhile, since a route may wait for its device. Live streams
// are suspended between samples and resumed by the sampler.

#include "ctl/console_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "ctl/console_assets.h"
#include "ctl/console_routes.h"

namespace ctl {

namespace {

using clock_type = std::chrono::steady_clock;

/// Headers of every answer: nothing from elsewhere, no framing, no caching.
constexpr std::pair<const char*, const char*> COMMON_HEADERS[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

std::string_view header_of(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

// Queues `reply` on `c`: headers and body leave together.
MHD_Result send_reply(MHD_Connection* c, const api_reply& reply) {
  MHD_Response* r = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (r == nullptr) return MHD_NO;
  for (const auto& [name, value] : COMMON_HEADERS) MHD_add_response_header(r, name, value);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(r, name.c_str(), value.c_str());
  }
  const MHD_Result q = MHD_queue_response(c, static_cast<unsigned>(reply.status), r);
  MHD_destroy_response(r);
  return q;
}

// A Content-Length as a number, saturated; 0 when there is none.
uint64_t declared_length(std::string_view text) {
  uint64_t n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    n = n > UINT32_MAX ? n : n * 10 + static_cast<uint64_t>(ch - '0');
  }
  return n;
}

const char* reason_of(int status) {
  switch (status) {
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "the request is too large";
    case 415: return "changes are sent as JSON";
    case 503: return "the console is ending";
    default: return "the request was refused";
  }
}

/// Workers for the requests that passed the guard. Jobs come only from the
/// token's holder, and at most one per connection.
class worker_pool {
 public:
  explicit worker_pool(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~worker_pool() { close(); }

  /// Runs `before` and queues `job` under the pool's lock; false, with
  /// neither done, once the pool is closing.
  bool submit(const std::function<void()>& before, std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_);
    if (closing_) return false;
    before();
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return true;
  }

  /// Runs every queued job, then ends the workers.
  void close() {
    {
      std::lock_guard<std::mutex> lock(m_);
      closing_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

/// One TCP connection, for the deadline of its request.
struct connection_state {
  int fd = -1;
  clock_type::time_point since;  ///< opened, or its last answer completed
  bool received = false;         ///< the current request is in whole
};

/// One request on its way.
struct request_state {
  api_request api;
  bool is_api = false;
  std::string asset;    ///< a page file's path
  size_t received = 0;  ///< body bytes, counted as they arrive
  bool too_large = false;
  bool dispatched = false;
  bool answered = false;  ///< set by the worker, with `reply`
  api_reply reply;
};

/// One live stream: between samples its connection is suspended.
struct stream_state {
  void* server;  ///< the console_server::impl
  MHD_Connection* connection;
  int device;
  uint64_t seen = 0;
  std::string pending;  ///< the part of an event not yet taken by MHD
  bool suspended = false;
};

}  // namespace

struct console_server::impl {
  console_devices& devices;
  console_settings settings;
  int listen_fd = -1;
  MHD_Daemon* daemon = nullptr;
  std::unique_ptr<worker_pool> workers;
  std::atomic<bool> stopping{false};
  clock_type::time_point started = clock_type::now();

  std::mutex run_m;  ///< run() waits for stop()
  std::condition_variable run_cv;
  bool stop_requested = false;

  std::mutex conns_m;  ///< open connections, for their deadlines
  std::set<connection_state*> conns;

  std::mutex streams_m;  ///< live streams and which wait for a sample
  std::set<stream_state*> streams;
  bool streams_ending = false;

  impl(console_devices& d, console_settings s) : devices(d), settings(std::move(s)) {}
  ~impl() {
    if (listen_fd >= 0 && daemon == nullptr) ::close(listen_fd);
  }

  double seconds() const {
    return std::chrono::duration<double>(clock_type::now() - started).count();
  }

  // --- connections and their deadline ----------------------------------

  void on_connection(MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode e) {
    if (e == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* s = new connection_state;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      s->fd = info != nullptr ? info->connect_fd : -1;
      s->since = clock_type::now();
      // An answer leaves as soon as it is queued, not after the peer's
      // delayed acknowledgement of the previous segment.
      const int one = 1;
      if (s->fd >= 0) setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      *socket_context = s;
      std::lock_guard<std::mutex> lock(conns_m);
      conns.insert(s);
    } else {
      auto* s = static_cast<connection_state*>(*socket_context);
      if (s == nullptr) return;
      {
        // Before MHD closes the descriptor: the sweep never shuts down a
        // number that has been handed to another connection.
        std::lock_guard<std::mutex> lock(conns_m);
        conns.erase(s);
      }
      delete s;
      *socket_context = nullptr;
    }
  }

  static connection_state* state_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<connection_state*>(info->socket_context) : nullptr;
  }

  void mark_received(MHD_Connection* c, bool received) {
    connection_state* s = state_of(c);
    if (s == nullptr) return;
    std::lock_guard<std::mutex> lock(conns_m);
    s->received = received;
    if (!received) s->since = clock_type::now();
  }

  // Ends every connection whose request has not come in whole within the
  // deadline of its opening or of its previous answer: however slowly its
  // bytes trickle in, a connection holds its place for that long at most.
  void sweep() {
    const auto now = clock_type::now();
    std::lock_guard<std::mutex> lock(conns_m);
    for (connection_state* s : conns) {
      if (!s->received && s->fd >= 0 && now - s->since > CONSOLE_REQUEST_DEADLINE) {
        shutdown(s->fd, SHUT_RDWR);
        s->fd = -1;  // once is enough; MHD closes it
      }
    }
  }

  // --- requests ---------------------------------------------------------

  MHD_Result on_request(MHD_Connection* c, const char* url, const char* method,
                        const char* upload_data, size_t* upload_data_size, void** req_cls) {
    auto* r = static_cast<request_state*>(*req_cls);
    if (r == nullptr) return on_head(c, url, method, req_cls);
    if (*upload_data_size != 0) {
      // The body, counted on what arrives whatever its framing; beyond the
      // limit it is dropped as it comes and the answer is 413.
      const size_t n = *upload_data_size;
      if (!r->too_large && r->received + n <= CONSOLE_MAX_BODY) {
        r->api.body.append(upload_data, n);
      } else if (!r->too_large) {
        r->too_large = true;
        std::string().swap(r->api.body);
      }
      r->received += n;
      *upload_data_size = 0;
      return MHD_YES;
    }
    if (!r->dispatched) {
      mark_received(c, true);
      if (r->too_large) return send_reply(c, refusal(413, reason_of(413)));
      if (!r->is_api) return send_asset(c, r->asset);
      r->dispatched = true;
      return dispatch(c, r);
    }
    // Only the worker resumes the connection, once `reply` is set; the
    // resumption orders its writes before this read.
    if (!r->answered) return MHD_NO;
    if (r->reply.stream_device >= 0) return start_stream(c, r->reply.stream_device);
    return send_reply(c, r->reply);
  }

  // The head is in: the guard's verdict, or a page file, before any body.
  MHD_Result on_head(MHD_Connection* c, const char* url, const char* method, void** req_cls) {
    std::string_view path(url);
    if (const size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
    const request_head head{method,
                            path,
                            header_of(c, MHD_HTTP_HEADER_HOST),
                            header_of(c, MHD_HTTP_HEADER_ORIGIN),
                            header_of(c, MHD_HTTP_HEADER_AUTHORIZATION),
                            header_of(c, MHD_HTTP_HEADER_CONTENT_TYPE)};
    const int verdict = guard_verdict(head, settings.listen, settings.token);
    if (verdict != 0) {
      mark_received(c, true);
      return send_reply(c, refusal(verdict, reason_of(verdict)));
    }
    auto* r = new request_state;
    *req_cls = r;
    r->api.method = method;
    if (!is_api_path(path)) {
      // Answered once the request is in, so that the connection stays open.
      r->asset = path == "/" ? "/index.html" : std::string(path);
      return MHD_YES;
    }
    r->is_api = true;
    r->api.path = std::string(path);
    if (const char* d = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "device")) {
      r->api.device = d;
      r->api.has_device = true;
    }
    const int route = api_route_status(r->api.method, r->api.path);
    if (route != 0) {
      mark_received(c, true);
      return send_reply(c, refusal(route, reason_of(route)));
    }
    // A declared length over the limit is refused before a byte of it.
    if (declared_length(header_of(c, MHD_HTTP_HEADER_CONTENT_LENGTH)) > CONSOLE_MAX_BODY) {
      mark_received(c, true);
      return send_reply(c, refusal(413, reason_of(413)));
    }
    return MHD_YES;
  }

  MHD_Result send_asset(MHD_Connection* c, std::string_view path) {
    for (int i = 0; i < CONSOLE_ASSET_COUNT; ++i) {
      const console_asset& a = CONSOLE_ASSETS[i];
      if (path != a.path) continue;
      api_reply reply;
      reply.content_type = a.content_type;
      reply.body.assign(reinterpret_cast<const char*>(a.data), a.size);
      return send_reply(c, reply);
    }
    return send_reply(c, refusal(404, reason_of(404)));
  }

  // Hands the request to a worker; its connection waits, suspended, for the
  // answer. The suspension happens under the pool's lock, before the worker
  // can resume it.
  MHD_Result dispatch(MHD_Connection* c, request_state* r) {
    const bool queued = workers->submit(
        [c] { MHD_suspend_connection(c); },
        [this, c, r] {
          r->reply = run_api(devices, {settings.interval_ms, settings.profile_path}, r->api);
          r->answered = true;
          MHD_resume_connection(c);
        });
    if (!queued) return send_reply(c, refusal(503, reason_of(503)));
    return MHD_YES;
  }

  void on_completed(MHD_Connection* c, void** req_cls) {
    delete static_cast<request_state*>(*req_cls);
    *req_cls = nullptr;
    mark_received(c, false);  // the next request's deadline starts now
  }

  // --- live streams -----------------------------------------------------

  MHD_Result start_stream(MHD_Connection* c, int device) {
    {
      std::lock_guard<std::mutex> lock(streams_m);
      if (static_cast<int>(streams.size()) >= CONSOLE_MAX_STREAMS) {
        return send_reply(c, refusal(503, "too many live pages are open"));
      }
    }
    auto* s = new stream_state{this, c, device, 0, {}, false};
    MHD_Response* r =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &stream_read, s, &stream_free);
    if (r == nullptr) {
      delete s;
      return MHD_NO;
    }
    {
      std::lock_guard<std::mutex> lock(streams_m);
      streams.insert(s);
    }
    devices.subscribe(device);
    for (const auto& [name, value] : COMMON_HEADERS) MHD_add_response_header(r, name, value);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    const MHD_Result q = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return q;
  }

  // MHD asks for more of a stream: the rest of an event, the next sample,
  // or nothing yet, the connection suspended until the sampler has one.
  static ssize_t stream_read(void* cls, uint64_t, char* buf, size_t max) {
    auto* s = static_cast<stream_state*>(cls);
    impl& self = *static_cast<impl*>(s->server);
    if (s->pending.empty()) {
      std::lock_guard<std::mutex> lock(self.streams_m);
      if (self.streams_ending) return MHD_CONTENT_READER_END_OF_STREAM;
      const live_sample sample = self.devices.wait_sample(s->device, s->seen, 0);
      if (sample.generation <= s->seen) {
        s->suspended = true;
        MHD_suspend_connection(s->connection);
        return 0;
      }
      s->seen = sample.generation;
      s->pending = sample_event(sample);
    }
    const size_t n = std::min(max, s->pending.size());
    std::memcpy(buf, s->pending.data(), n);
    s->pending.erase(0, n);
    return static_cast<ssize_t>(n);
  }

  static void stream_free(void* cls) {
    auto* s = static_cast<stream_state*>(cls);
    impl& self = *static_cast<impl*>(s->server);
    {
      std::lock_guard<std::mutex> lock(self.streams_m);
      self.streams.erase(s);
    }
    self.devices.unsubscribe(s->device);
    delete s;
  }

  // After a sample: every stream waiting for one goes on. The connections
  // are resumed outside the lock: a suspended one cannot end meanwhile.
  void wake_streams(bool ending) {
    std::vector<MHD_Connection*> waiting;
    {
      std::lock_guard<std::mutex> lock(streams_m);
      if (ending) streams_ending = true;
      for (stream_state* s : streams) {
        if (!s->suspended) continue;
        s->suspended = false;
        waiting.push_back(s->connection);
      }
    }
    for (MHD_Connection* c : waiting) MHD_resume_connection(c);
  }

  void sampler() {
    const auto interval = std::chrono::milliseconds(settings.interval_ms);
    auto next = clock_type::now();
    std::unique_lock<std::mutex> lock(run_m);
    while (!stop_requested) {
      lock.unlock();
      devices.look_for_returns();
      devices.sample_subscribed(seconds());
      wake_streams(false);
      sweep();
      lock.lock();
      next += interval;
      const auto now = clock_type::now();
      // A sample that took longer than the interval starts the next at once,
      // without trying to catch up.
      if (next < now) next = now;
      run_cv.wait_until(lock, next, [&] { return stop_requested; });
    }
  }

  static MHD_Result access_handler(void* cls, MHD_Connection* c, const char* url,
                                   const char* method, const char*, const char* upload_data,
                                   size_t* upload_data_size, void** req_cls) {
    return static_cast<impl*>(cls)->on_request(c, url, method, upload_data, upload_data_size,
                                               req_cls);
  }

  static void completed_handler(void* cls, MHD_Connection* c, void** req_cls,
                                MHD_RequestTerminationCode) {
    static_cast<impl*>(cls)->on_completed(c, req_cls);
  }

  static void connection_handler(void* cls, MHD_Connection* c, void** socket_context,
                                 MHD_ConnectionNotificationCode e) {
    static_cast<impl*>(cls)->on_connection(c, socket_context, e);
  }
};

namespace {

// A listening socket of its own on host:port, without SO_REUSEPORT: a port
// another server holds is busy, whoever holds it. -1 with errno set.
int listen_on(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR only lets a restarted console take its port back from
  // connections in TIME_WAIT; two listeners still cannot share it.
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// Room for the connection limit: the soft limit on descriptors raised as far
// as the hard one allows. Returns the connections that fit.
unsigned connection_room() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 256;
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = std::min<rlim_t>(r.rlim_max, CONSOLE_MAX_CONNECTIONS + 256);
    if (raised.rlim_cur > r.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  // Descriptors for the devices, the log and the rest of the process.
  const rlim_t room = r.rlim_cur > 128 ? r.rlim_cur - 128 : 16;
  return static_cast<unsigned>(std::min<rlim_t>(room, CONSOLE_MAX_CONNECTIONS));
}

}  // namespace

console_server::console_server(console_devices& devices, console_settings settings)
    : impl_(std::make_unique<impl>(devices, std::move(settings))) {}

console_server::~console_server() = default;

bool console_server::bind(std::string& why) {
  listen_address& a = impl_->settings.listen;
  const int tries = impl_->settings.search_port && a.port != 0 ? CONSOLE_PORT_SEARCH : 1;
  for (int i = 0; i < tries; ++i) {
    const int fd = listen_on(a.host, a.port + i);
    if (fd >= 0) {
      impl_->listen_fd = fd;
      a.port = bound_port(fd);
      return true;
    }
    if (errno != EADDRINUSE) break;
  }
  why = std::string("cannot listen on ") + authority_of(a) + ": " + std::strerror(errno);
  if (tries > 1) why += " (nor on the next " + std::to_string(tries - 1) + " ports)";
  return false;
}

std::string console_server::url() const {
  // In the fragment: a browser never sends it, nor puts it in a Referer.
  return "http://" + authority_of(impl_->settings.listen) + "/#token=" + impl_->settings.token;
}

bool console_server::start(std::string& why) {
  impl& s = *impl_;
  s.workers = std::make_unique<worker_pool>(CONSOLE_WORKERS);
  const unsigned limit = connection_room();
  const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME |
                         (s.settings.listen.host.find(':') != std::string::npos ? MHD_USE_IPv6 : 0);
  const unsigned timeout = static_cast<unsigned>(CONSOLE_IDLE_TIMEOUT.count());
  s.daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &impl::access_handler, &s, MHD_OPTION_LISTEN_SOCKET, s.listen_fd,
      MHD_OPTION_CONNECTION_LIMIT, limit, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(CONSOLE_CONNECTION_MEMORY), MHD_OPTION_CONNECTION_TIMEOUT, timeout,
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_COMPLETED, &impl::completed_handler, &s,
      MHD_OPTION_NOTIFY_CONNECTION, &impl::connection_handler, &s, MHD_OPTION_END);
  if (s.daemon == nullptr) {
    why = "the web server did not start";
    return false;
  }
  return true;
}

void console_server::run() {
  impl& s = *impl_;
  s.sampler();  // until stop()
  // Every request in hand gets its answer, every stream its end, and only
  // then does the daemon go: it may not hold a suspended connection.
  s.stopping = true;
  s.devices.stop();
  s.workers->close();
  s.wake_streams(true);
  MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
  s.listen_fd = -1;  // the daemon closed it
}

void console_server::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->run_m);
    impl_->stop_requested = true;
  }
  impl_->run_cv.notify_all();
}

}  // namespace ctl
