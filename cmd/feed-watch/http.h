// HttpServer: the HTTP side of feed-watch, GNU libmicrohttpd on one
// listening socket.
//
// One event-driven thread (libmicrohttpd's internal epoll thread) serves
// every connection, so a client that is slow to send its request or to read
// the answer holds a connection slot, never a thread: /metrics stays served
// while others dawdle, and the feeds, on threads of their own, never wait
// for HTTP. Requests are bounded:
//   - at most max_connections connections at once; beyond them the server
//     stops accepting (connections wait in the kernel's listen queue) or
//     accepts and closes at once: either way they hold no memory of ours;
//   - a connection idle for timeout is closed, a request half sent
//     included (libmicrohttpd counts whole seconds: timeout is rounded up);
//   - request line and headers together must fit in memory_per_connection
//     (414 or 431 otherwise), which bounds each connection's memory;
//   - only GET and HEAD (405 with "Allow: GET, HEAD" otherwise); a path
//     over kMaxPath bytes gets 414; a request body is never read.
// The handler runs on the server's thread with the path (no query), once per
// request; it must not block.
//
// Start() listens on "HOST:PORT" (split and bound as feed-sim's -listen);
// Stop() and the destructor stop accepting, close every connection and join
// the thread. Not copyable.
#ifndef FEEDPROBE_CMD_FEED_WATCH_HTTP_H_
#define FEEDPROBE_CMD_FEED_WATCH_HTTP_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feedprobe/error.h"
#include "support/net/listen.h"

struct MHD_Daemon;

namespace feed_watch {

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  // More header fields, name and value.
  std::vector<std::pair<std::string, std::string>> headers = {};
};

using HttpHandler = std::function<HttpResponse(std::string_view path)>;

struct HttpOptions {
  unsigned max_connections = 32;
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  size_t memory_per_connection = 16 << 10;
};

class HttpServer {
 public:
  static constexpr size_t kMaxPath = 1024;

  static feedprobe::Result<std::unique_ptr<HttpServer>> Start(
      std::string_view listen, const HttpOptions& options, HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Stop();
  // The bound address, "127.0.0.1:9650".
  const std::string& Addr() const { return listener_->Addr(); }

 private:
  HttpServer(std::unique_ptr<feedprobe::net::Listener> listener,
             HttpHandler handler)
      : listener_(std::move(listener)), handler_(std::move(handler)) {}

  // libmicrohttpd shuts the socket down through its own descriptor, but the
  // Listener's Close() would shut it down for both: it lives until the
  // daemon is stopped.
  std::unique_ptr<feedprobe::net::Listener> listener_;
  HttpHandler handler_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_HTTP_H_
