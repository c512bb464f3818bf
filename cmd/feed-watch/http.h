// HttpServer: the HTTP side of feed-watch, GNU libmicrohttpd on one
// listening socket.
//
// One event-driven thread (libmicrohttpd's internal epoll thread) serves
// every connection, so a client that is slow to send its request or to read
// the answer holds a connection slot, never a thread, and the feeds, on
// threads of their own, never wait for HTTP. Requests are bounded:
//   - each request has a deadline, timeout, from when its connection began
//     to wait for it (the accept, or the end of the answer before on a kept
//     connection) to the end of its answer; a connection past it is shut
//     down, however busily it dribbles (a keeper thread looks every 100 ms);
//   - at most max_connections connections at once; a connection beyond
//     them takes the slot of the one that has waited longest for its
//     request to be complete, or, when every other one is being answered,
//     of the one whose answer began first (a client that does not read
//     holds its answer up to its deadline only), so that clients that
//     dawdle cannot keep a scraper out: it is answered as soon as it is
//     accepted, and the kernel's listen queue moves at the speed of
//     accepting;
//   - a connection idle for timeout is closed (libmicrohttpd counts whole
//     seconds: timeout is rounded up);
//   - request line and headers together must fit in memory_per_connection
//     (414 or 431 otherwise), which bounds each connection's memory;
//   - only GET and HEAD (405 with "Allow: GET, HEAD" otherwise); a path
//     over kMaxPath bytes gets 414; a request body is never read.
// A request target in absolute form ("GET http://host:9650/metrics") is
// served as its path, as RFC 9112 section 3.2.2 asks of a server. An escaped
// NUL ("%00") in the path is kept as written, so that "/metrics%00x" is no
// path the handler knows. Content-Length headers that differ get 400; so do
// a NUL in a header and a header line folded over several (obs-fold) with
// libmicrohttpd 0.9.77 or later, whose stricter parsing is asked for (an
// older one cuts a value at the NUL and joins a folded line to the header's
// name before the handler sees the request).
// The handler runs on the server's thread with the path (no query), once per
// request; it must not block.
//
// Start() serves on a listening socket (feedprobe::net::Listen's, which it
// takes over); Stop() and the destructor stop accepting, close every
// connection and join the threads. Not copyable.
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
  // When set, the body instead of body: shared between the answers that send
  // it at once, never copied (a large /metrics page to many clients).
  std::shared_ptr<const std::string> shared_body;
  // More headers, name and value (Content-Security-Policy, say).
  std::vector<std::pair<std::string, std::string>> headers;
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
  // How often the keeper looks for requests past their deadline.
  static constexpr std::chrono::milliseconds kKeeperTick{100};

  static feedprobe::Result<std::unique_ptr<HttpServer>> Start(
      std::unique_ptr<feedprobe::net::Listener> listener,
      const HttpOptions& options, HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Stop();
  // The bound address, "127.0.0.1:9650".
  const std::string& Addr() const { return listener_->Addr(); }

  struct Keeper;  // the deadlines and the slots, in http.cc

 private:
  HttpServer(std::unique_ptr<feedprobe::net::Listener> listener,
             HttpHandler handler);

  // libmicrohttpd shuts the socket down through its own descriptor, but the
  // Listener's Close() would shut it down for both: it lives until the
  // daemon is stopped.
  std::unique_ptr<feedprobe::net::Listener> listener_;
  std::unique_ptr<Keeper> keeper_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_HTTP_H_
