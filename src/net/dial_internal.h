// The steps of Dial, for a caller that runs many dials on its own event
// loop (vrs::FeedSet) instead of one blocking call each: where an address
// points without a lookup, a bounded pool of lookup threads for names, and
// a non-blocking connect started and finished apart, with Dial's socket
// options and error texts.
#ifndef FEEDPROBE_SRC_NET_DIAL_INTERNAL_H_
#define FEEDPROBE_SRC_NET_DIAL_INTERNAL_H_

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/net/conn.h"
#include "feedprobe/net/dial.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/thread_annotations.h"

namespace feedprobe::net::dial_internal {

/// One socket address to connect to.
struct Endpoint {
  sockaddr_storage ss{};
  socklen_t len = 0;

  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&ss); }
  std::string Text() const { return AddrText(sa(), len); }
};

// Dial's parts, shared with the steps below (dial.cc).
bool ParseLiteral(const std::string& host, uint16_t port,
                  std::vector<Endpoint>* out);
Error LookupError(const std::string& host, Error reason);
Error NoSuchHost(const std::string& host);
Result<std::vector<Endpoint>> SystemLookup(const std::string& host,
                                           uint16_t port);
Result<std::vector<Endpoint>> CustomLookup(const LookupFunc& lookup,
                                           const std::string& host,
                                           uint16_t port);
bool SelfConnected(int fd);
Error SetKeepAlive(int fd, const DialOptions& opts);

/// Where addr points: its endpoints when the host is a literal or empty
/// (`host` then empty), else the host name to look up (`endpoints` empty).
/// Errors are Dial's, "dial tcp: ..." included.
struct Target {
  std::string host;  // a name to look up
  uint16_t port = 0;
  std::vector<Endpoint> endpoints;
};
Result<Target> Aim(std::string_view addr);

/// The deadline of one attempt when `left` endpoints remain and the dial
/// as a whole ends at `overall` (time_point::max(): never), as Dial shares
/// the time out.
std::chrono::steady_clock::time_point AttemptDeadline(
    std::chrono::steady_clock::time_point overall, size_t left);

/// A connect begun: the socket (non-blocking, close-on-exec, owned by the
/// caller), and whether it connected at once (else it is writable once
/// the connect is over).
struct Started {
  int fd = -1;
  bool connected = false;
};
/// Errors are the reason alone ("connect: connection refused").
Result<Started> StartConnect(const Endpoint& ep);

/// What became of a connect begun with StartConnect.
enum class Outcome { kConnected, kFailed, kSelf };
/// Finishes the connect on s (taking the descriptor in every case) once
/// it connected at once or its socket is writable: the Conn, set up as
/// Dial sets it (keep-alive, blocking mode), or the reason it failed, or
/// (when check_self) kSelf for a socket connected to itself (try again).
Outcome FinishConnect(const Started& s, const Endpoint& ep,
                      const DialOptions& opts, bool check_self,
                      Result<std::unique_ptr<Conn>>* r);

/// A lookup asked of a Resolver. `notify` runs on a lookup thread once
/// the result is in, unless the request was cancelled first; it must own
/// what it touches (the request's asker may be gone).
class LookupRequest {
 public:
  LookupRequest(std::string host, uint16_t port, LookupFunc lookup,
                std::function<void()> notify)
      : host_(std::move(host)),
        port_(port),
        lookup_(std::move(lookup)),
        notify_(std::move(notify)) {}
  /// The result once done (true), else false.
  bool Take(Result<std::vector<Endpoint>>* out) FP_EXCLUDES(mu_);
  /// Its asker no longer waits: it is not run if not begun, and its
  /// notify does not run.
  void Cancel() FP_EXCLUDES(mu_);
  /// The name looked up.
  const std::string& host() const { return host_; }

 private:
  friend class Resolver;
  // Runs the lookup unless cancelled; on the lookup thread.
  void Run() FP_EXCLUDES(mu_);

  const std::string host_;
  const uint16_t port_;
  const LookupFunc lookup_;
  const std::function<void()> notify_;
  sync::Mutex mu_;
  bool cancelled_ FP_GUARDED_BY(mu_) = false;
  bool done_ FP_GUARDED_BY(mu_) = false;
  Result<std::vector<Endpoint>> result_ FP_GUARDED_BY(mu_);
};

/// At most `threads` lookups at once, the others queued, on detached
/// threads started as needed: a lookup that hangs is abandoned, never
/// waited for (getaddrinfo cannot be stopped), and its thread ends when it
/// returns. Close and the destructor never wait for a lookup.
class Resolver {
 public:
  explicit Resolver(size_t threads);
  ~Resolver() { Close(); }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  /// Queues req; an error when no lookup thread can be had.
  Error Submit(std::shared_ptr<LookupRequest> req);
  /// Drops what is queued; lookups under way finish on their own.
  void Close();

 private:
  struct Shared;
  static void Work(const std::shared_ptr<Shared>& s);
  const std::shared_ptr<Shared> shared_;
};

}  // namespace feedprobe::net::dial_internal

#endif  // FEEDPROBE_SRC_NET_DIAL_INTERNAL_H_
