#include "cmd/feed-watch/http.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

// The microhttpd.h of Debian's libmicrohttpd-dev needs these first.
#include <stdarg.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <microhttpd.h>

#if MHD_VERSION < 0x00097100
#error "feed-watch needs libmicrohttpd 0.9.71 or later"
#endif

namespace feed_watch {
namespace {

// A day, far within what libmicrohttpd takes.
constexpr int64_t kMaxTimeout = 86400;

MHD_Result Answer(MHD_Connection* connection, const HttpResponse& r,
                  const char* allow = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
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
  return queued;
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                  const char* method, const char* /*version*/,
                  const char* /*upload_data*/, size_t* /*upload_data_size*/,
                  void** /*req_cls*/) {
  const auto& handler = *static_cast<const HttpHandler*>(cls);
  // Answered on the first call, when the headers are in: a body, if any,
  // is never read (the connection then closes after the answer).
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return Answer(connection,
                  {MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8",
                   "method not allowed\n"},
                  "GET, HEAD");
  }
  if (std::strlen(url) > HttpServer::kMaxPath) {
    return Answer(connection, {MHD_HTTP_URI_TOO_LONG,
                               "text/plain; charset=utf-8", "path too long\n"});
  }
  return Answer(connection, handler(url));
}

}  // namespace

feedprobe::Result<std::unique_ptr<HttpServer>> HttpServer::Start(
    std::string_view listen, const HttpOptions& options, HttpHandler handler) {
  feedprobe::Result<std::unique_ptr<feedprobe::net::Listener>> l =
      feedprobe::net::Listen(listen);
  if (!l.err.ok()) return {nullptr, l.err};
  feedprobe::Result<int> fd = l.value->Dup();
  if (!fd.err.ok()) return {nullptr, fd.err};
  std::unique_ptr<HttpServer> server(
      new HttpServer(std::move(l.value), std::move(handler)));
  const auto timeout = std::chrono::ceil<std::chrono::seconds>(options.timeout);
  server->daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, Access,
      &server->handler_, MHD_OPTION_LISTEN_SOCKET, fd.value,
      MHD_OPTION_CONNECTION_LIMIT, options.max_connections,
      MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(
          std::clamp<int64_t>(timeout.count(), 1, kMaxTimeout)),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.memory_per_connection,
      MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    close(fd.value);
    return {nullptr, feedprobe::Error::New("http " + server->Addr() +
                                           ": libmicrohttpd could not start")};
  }
  return {std::move(server), feedprobe::Error()};
}

void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  MHD_stop_daemon(daemon_);  // closes its descriptor of the socket
  daemon_ = nullptr;
  (void)listener_->Close();
}

HttpServer::~HttpServer() { Stop(); }

}  // namespace feed_watch
