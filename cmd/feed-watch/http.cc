#include "cmd/feed-watch/http.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// The microhttpd.h of Debian's libmicrohttpd-dev needs these first.
#include <stdarg.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <microhttpd.h>

#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"

#if MHD_VERSION < 0x00097100
#error "feed-watch needs libmicrohttpd 0.9.71 or later"
#endif

namespace feed_watch {

using Clock = std::chrono::steady_clock;

// The connections and their deadlines. libmicrohttpd tells of each
// connection's start and end (on its thread) and of each request's answer;
// the keeper thread shuts down the sockets of requests past their deadline.
// A socket is shut down (which libmicrohttpd then sees as the client
// leaving), never closed here: libmicrohttpd reports a connection's end
// before it closes the descriptor, and both sides hold the mutex, so a
// descriptor in the table is always the connection's own.
struct HttpServer::Keeper {
  struct Conn {
    int fd;
    Clock::time_point waiting_since;  // for the current request
    bool answering = false;           // its request is in, the answer going
    Clock::time_point answering_since{};
  };

  HttpHandler handler;
  size_t max_connections;
  Clock::duration timeout;
  feedprobe::sync::StopEvent stop;
  feedprobe::sync::Thread thread;

  feedprobe::sync::Mutex mu;
  // Owned here; libmicrohttpd's socket context points at its own.
  std::vector<std::unique_ptr<Conn>> conns FP_GUARDED_BY(mu);

  // Takes c; returns it as the connection's socket context.
  Conn* Started(std::unique_ptr<Conn> c) FP_EXCLUDES(mu);
  void Closed(Conn* c) FP_EXCLUDES(mu);
  void Answering(Conn* c, bool on) FP_EXCLUDES(mu);
  void Run() FP_EXCLUDES(mu);
};

HttpServer::Keeper::Conn* HttpServer::Keeper::Started(std::unique_ptr<Conn> c) {
  Conn* const added = c.get();
  feedprobe::sync::MutexLock lock(&mu);
  conns.push_back(std::move(c));
  if (conns.size() <= max_connections) return added;
  // The one that has waited longest for its request; when all are being
  // answered, the one whose answer began first (a client that does not
  // read, most likely), never the newcomer.
  Conn* waiting = nullptr;
  Conn* answering = nullptr;
  for (const auto& other : conns) {
    Conn* const c = other.get();
    if (c == added) continue;
    if (!c->answering) {
      if (waiting == nullptr || c->waiting_since < waiting->waiting_since) {
        waiting = c;
      }
    } else if (answering == nullptr ||
               c->answering_since < answering->answering_since) {
      answering = c;
    }
  }
  Conn* const victim = waiting != nullptr ? waiting : answering;
  shutdown((victim != nullptr ? victim : added)->fd, SHUT_RDWR);
  return added;
}

void HttpServer::Keeper::Closed(Conn* c) {
  feedprobe::sync::MutexLock lock(&mu);
  conns.erase(std::find_if(conns.begin(), conns.end(), [c](const auto& other) {
    return other.get() == c;
  }));
}

void HttpServer::Keeper::Answering(Conn* c, bool on) {
  feedprobe::sync::MutexLock lock(&mu);
  c->answering = on;
  (on ? c->answering_since : c->waiting_since) = Clock::now();
}

void HttpServer::Keeper::Run() {
  while (!stop.WaitFor(kKeeperTick)) {
    const Clock::time_point now = Clock::now();
    feedprobe::sync::MutexLock lock(&mu);
    for (const auto& c : conns) {
      if (now - c->waiting_since > timeout) shutdown(c->fd, SHUT_RDWR);
    }
  }
}

namespace {

using Keeper = HttpServer::Keeper;

// A day, far within what libmicrohttpd takes.
constexpr int64_t kMaxTimeout = 86400;

// What a request holds until it ends: the shared body its answer sends.
struct Request {
  std::shared_ptr<const std::string> body;
};

MHD_Result Answer(MHD_Connection* connection, const HttpResponse& r,
                  void** req_cls, const char* allow = nullptr) {
  const std::string& body = r.shared_body != nullptr ? *r.shared_body : r.body;
  // A shared body is sent from where it is, held by the request until it
  // ends (Completed); any other is copied, being the handler's.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()),
      r.shared_body != nullptr ? MHD_RESPMEM_PERSISTENT
                               : MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                          r.content_type.c_str());
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  for (const auto& [name, value] : r.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  if (allow != nullptr) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  }
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
  MHD_destroy_response(response);
  if (queued == MHD_YES) static_cast<Request*>(*req_cls)->body = r.shared_body;
  return queued;
}

HttpResponse Plain(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The path of a request target: an absolute-form target
// ("http://host/metrics") loses its scheme and authority.
std::string_view PathOf(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size()) continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size(); ++i) {
      const char c = target[i];
      same = same && (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == scheme[i];
    }
    if (!same) continue;
    const size_t slash = target.find('/', scheme.size());
    return slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  return target;
}

Keeper::Conn* ConnOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info == nullptr ? nullptr
                         : static_cast<Keeper::Conn*>(info->socket_context);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%HH" in place but for "%00": a NUL would end the path the
// handler sees, serving "/metrics%00x" as /metrics.
size_t Unescape(void* /*cls*/, MHD_Connection* /*connection*/, char* s) {
  char* out = s;
  for (const char* in = s; *in != '\0'; ++in) {
    const int hi = *in == '%' ? HexDigit(in[1]) : -1;
    const int lo = hi >= 0 ? HexDigit(in[2]) : -1;
    if (lo >= 0 && (hi | lo) != 0) {
      *out++ = static_cast<char>(hi * 16 + lo);
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - s);
}

// Whether the headers break RFC 9112 in a way libmicrohttpd lets through:
// Content-Length headers that differ (section 6.3: a message whose length
// is not certain).
bool Malformed(MHD_Connection* connection) {
  struct State {
    const char* length = nullptr;
    size_t length_size = 0;
    bool bad = false;
  } state;
  MHD_get_connection_values_n(
      connection, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind /*kind*/, const char* key, size_t key_size,
         const char* value, size_t value_size) {
        auto* st = static_cast<State*>(cls);
        if (key_size != sizeof MHD_HTTP_HEADER_CONTENT_LENGTH - 1 ||
            strncasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH, key_size) != 0) {
          return MHD_YES;
        }
        if (st->length != nullptr &&
            (value_size != st->length_size ||
             std::memcmp(value, st->length, value_size) != 0)) {
          st->bad = true;
          return MHD_NO;
        }
        st->length = value;
        st->length_size = value_size;
        return MHD_YES;
      },
      &state);
  return state.bad;
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                  const char* method, const char* /*version*/,
                  const char* /*upload_data*/, size_t* /*upload_data_size*/,
                  void** req_cls) {
  auto* keeper = static_cast<Keeper*>(cls);
  const bool first = *req_cls == nullptr;
  if (first) {
    *req_cls = new Request;
    if (Keeper::Conn* c = ConnOf(connection)) keeper->Answering(c, true);
  }
  if (Malformed(connection)) {
    return Answer(connection, Plain(MHD_HTTP_BAD_REQUEST, "bad request\n"),
                  req_cls);
  }
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    // At once, on the first call: a body, if any, is never read (the
    // connection then closes after the answer).
    return Answer(connection,
                  Plain(MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n"),
                  req_cls, "GET, HEAD");
  }
  // A GET or HEAD without a body is answered on the second call, once the
  // request is whole, so that libmicrohttpd keeps the connection; one with
  // a body is answered at once and the connection closes.
  if (first &&
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                  MHD_HTTP_HEADER_CONTENT_LENGTH) == nullptr &&
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                  MHD_HTTP_HEADER_TRANSFER_ENCODING) ==
          nullptr) {
    return MHD_YES;
  }
  if (std::strlen(url) > HttpServer::kMaxPath) {
    return Answer(connection, Plain(MHD_HTTP_URI_TOO_LONG, "path too long\n"),
                  req_cls);
  }
  return Answer(connection, keeper->handler(PathOf(url)), req_cls);
}

void Completed(void* cls, MHD_Connection* connection, void** req_cls,
               MHD_RequestTerminationCode /*toe*/) {
  delete static_cast<Request*>(*req_cls);
  *req_cls = nullptr;
  if (Keeper::Conn* c = ConnOf(connection)) {
    static_cast<Keeper*>(cls)->Answering(c, false);
  }
}

void Notify(void* cls, MHD_Connection* connection, void** socket_context,
            MHD_ConnectionNotificationCode toe) {
  auto* keeper = static_cast<Keeper*>(cls);
  if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return;
    *socket_context = keeper->Started(std::make_unique<Keeper::Conn>(
        Keeper::Conn{info->connect_fd, Clock::now()}));
  } else if (auto* c = static_cast<Keeper::Conn*>(*socket_context)) {
    keeper->Closed(c);  // which frees it
    *socket_context = nullptr;
  }
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<feedprobe::net::Listener> listener,
                       HttpHandler handler)
    : listener_(std::move(listener)), keeper_(std::make_unique<Keeper>()) {
  keeper_->handler = std::move(handler);
}

feedprobe::Result<std::unique_ptr<HttpServer>> HttpServer::Start(
    std::unique_ptr<feedprobe::net::Listener> listener,
    const HttpOptions& options, HttpHandler handler) {
  feedprobe::Result<int> fd = listener->Dup();
  if (!fd.err.ok()) return {nullptr, fd.err};
  std::unique_ptr<HttpServer> server(
      new HttpServer(std::move(listener), std::move(handler)));
  Keeper* keeper = server->keeper_.get();
  keeper->max_connections = options.max_connections;
  keeper->timeout = options.timeout;
  feedprobe::Result<feedprobe::sync::Thread> t = feedprobe::sync::Thread::Start(
      [keeper] { keeper->Run(); }, {.name = "http-keeper"});
  if (!t.err.ok()) {
    close(fd.value);
    return {nullptr, t.err};
  }
  keeper->thread = std::move(t.value);
  const auto timeout = std::chrono::ceil<std::chrono::seconds>(options.timeout);
  // One connection more than the slots, for the newcomer that takes one.
  server->daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, Access,
      keeper, MHD_OPTION_LISTEN_SOCKET, fd.value, MHD_OPTION_CONNECTION_LIMIT,
      options.max_connections + 1, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(
          std::clamp<int64_t>(timeout.count(), 1, kMaxTimeout)),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.memory_per_connection,
      MHD_OPTION_NOTIFY_CONNECTION, Notify, keeper, MHD_OPTION_NOTIFY_COMPLETED,
      Completed, keeper, MHD_OPTION_UNESCAPE_CALLBACK, Unescape, nullptr,
#if MHD_VERSION >= 0x00097701
      // Refuses a NUL in a header and obs-fold (400), which an older
      // libmicrohttpd parses away before the handler could see them.
      MHD_OPTION_CLIENT_DISCIPLINE_LVL, 1,
#endif
      MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    close(fd.value);
    server->Stop();
    return {nullptr, feedprobe::Error::New("http " + server->Addr() +
                                           ": libmicrohttpd could not start")};
  }
  return {std::move(server), feedprobe::Error()};
}

void HttpServer::Stop() {
  if (daemon_ != nullptr) {
    MHD_stop_daemon(daemon_);  // closes its descriptor of the socket
    daemon_ = nullptr;
  }
  keeper_->stop.Stop();
  keeper_->thread.Join();
  (void)listener_->Close();
}

HttpServer::~HttpServer() { Stop(); }

}  // namespace feed_watch
