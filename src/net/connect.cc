// Dial's steps taken apart, for a caller's own event loop.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "feedprobe/sync/deadline.h"
#include "feedprobe/sync/thread.h"
#include "src/net/dial_internal.h"

namespace feedprobe::net::dial_internal {

using Clock = std::chrono::steady_clock;

// Splits a blocking TCP dial into steps that an event loop can drive without waiting. Aim turns an
// address into endpoints or a name; a name goes into a LookupRequest handed to Resolver::Submit,
// whose worker runs it and calls notify, after which Take yields the endpoints. Each endpoint then
// goes through StartConnect and, once its socket is writable or connected at once, FinishConnect,
// with AttemptDeadline bounding the try. Requests are guarded by their own mutex and the pool by
// the one in Shared, which the workers co-own, so neither lock is held during a lookup.
Result<Target> Aim(std::string_view addr) {
  Result<HostPort> hp = SplitHostPort(addr);
  if (!hp.err.ok()) return {{}, Error::Wrap("dial tcp", hp.err)};
  Target t;
  t.port = hp.value.port;
  const std::string& host = hp.value.host;
  if (host.empty()) {
    // This machine: IPv4 loopback first, as Dial tries it.
    (void)ParseLiteral("127.0.0.1", t.port, &t.endpoints);
    (void)ParseLiteral("::1", t.port, &t.endpoints);
  } else if (ParseLiteral(host, t.port, &t.endpoints)) {
    // An IP literal: nothing to look up.
  } else if (host.find_first_of(":%") != std::string::npos) {
    return {{}, Error::Wrap("dial tcp", NoSuchHost(host))};
  } else {
    t.host = host;
  }
  return {std::move(t), Error()};
}

// Splits the remaining time evenly, but gives an attempt at least 2s while that much is left. With
// three endpoints, 9s left gives 3s; 3s left gives 2s rather than 1s; 1s left gives the whole 1s.
Clock::time_point AttemptDeadline(Clock::time_point overall, size_t left) {
  constexpr std::chrono::nanoseconds kMinAttempt = std::chrono::seconds(2);
  if (overall == Clock::time_point::max() || left <= 1) return overall;
  const auto remaining =
      std::max(std::chrono::nanoseconds::zero(), overall - Clock::now());
  auto share = remaining / static_cast<std::chrono::nanoseconds::rep>(left);
  if (share < kMinAttempt) share = std::min(kMinAttempt, remaining);
  return sync::DeadlineAfter(share);
}

Result<Started> StartConnect(const Endpoint& ep) {
  const int fd = socket(
      ep.ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return {{}, Error::FromErrno("socket", errno)};
  if (connect(fd, ep.sa(), ep.len) == 0) return {{fd, true}, Error()};
  // EINTR leaves a non-blocking connect going on, as EINPROGRESS does.
  if (errno != EINPROGRESS && errno != EINTR) {
    // close may overwrite errno, so it is saved first.
    const int e = errno;
    close(fd);
    return {{}, Error::FromErrno("connect", e)};
  }
  return {{fd, false}, Error()};
}

Outcome FinishConnect(const Started& s, const Endpoint& ep,
                      const DialOptions& opts, bool check_self,
                      Result<std::unique_ptr<Conn>>* r) {
  const int fd = s.fd;
  // Callers build the Error argument before close runs here, so it still holds the errno of the
  // call that failed.
  auto fail = [&](Error err) {
    close(fd);
    *r = {nullptr, std::move(err)};
    return Outcome::kFailed;
  };
  int taken = 0;
  // A socket that connected at once is not asked for SO_ERROR: a reset
  // after the server's data would be taken for a failed connect (as Dial
  // explains).
  if (!s.connected) {
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) {
      return fail(Error::FromErrno("getsockopt", errno));
    }
    if (soerr == ECONNRESET || soerr == EPIPE) {
      // Reading SO_ERROR cleared the reset, so the code is passed on to Conn instead of being
      // lost.
      taken = soerr;
    } else if (soerr != 0) {
      return fail(Error::FromErrno("connect", soerr));
    }
  }
  // With check_self false a self-connected socket is accepted, as DialOne does once its retries
  // are used up. On kSelf, *r is left untouched.
  if (check_self && SelfConnected(fd)) {
    close(fd);
    return Outcome::kSelf;
  }
  if (Error err = SetKeepAlive(fd, opts); !err.ok()) return fail(err);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(Error::FromErrno("fcntl", errno));
  }
  // The descriptor now belongs to conn, so fail must not be called after this.
  auto conn = std::make_unique<Conn>(fd, ep.Text(), taken);
  r->value = std::move(conn);
  r->err = Error();
  return Outcome::kConnected;
}

// Moves the result out while done_ stays set, so only the first true return carries the endpoints.
bool LookupRequest::Take(Result<std::vector<Endpoint>>* out) {
  sync::MutexLock lock(&mu_);
  if (!done_) return false;
  *out = std::move(result_);
  return true;
}

void LookupRequest::Cancel() {
  sync::MutexLock lock(&mu_);
  cancelled_ = true;
}

void LookupRequest::Run() {
  {
    sync::MutexLock lock(&mu_);
    if (cancelled_) return;
  }
  Result<std::vector<Endpoint>> r = lookup_
                                        ? CustomLookup(lookup_, host_, port_)
                                        : SystemLookup(host_, port_);
  {
    sync::MutexLock lock(&mu_);
    // Checked again because Cancel can come while the lookup runs unlocked; the late result is
    // then dropped.
    if (cancelled_) return;
    result_ = std::move(r);
    done_ = true;
  }
  // Called with mu_ released, so notify may itself call Take.
  notify_();
}

struct Resolver::Shared {
  explicit Shared(size_t most) : most(most) {}
  const size_t most;
  sync::Mutex mu;
  sync::CondVar cv;
  std::deque<std::shared_ptr<LookupRequest>> queue FP_GUARDED_BY(mu);
  size_t threads FP_GUARDED_BY(mu) = 0;
  size_t idle FP_GUARDED_BY(mu) = 0;
  bool closed FP_GUARDED_BY(mu) = false;
};

// A pool size of 0 becomes 1; otherwise Submit would queue requests that no thread ever takes.
Resolver::Resolver(size_t threads)
    : shared_(std::make_shared<Shared>(std::max<size_t>(threads, 1))) {}

Error Resolver::Submit(std::shared_ptr<LookupRequest> req) {
  {
    sync::MutexLock lock(&shared_->mu);
    if (shared_->closed) {
      return Error::New("lookup " + req->host_ + ": resolver closed");
    }
    shared_->queue.push_back(std::move(req));
    if (shared_->idle > 0 || shared_->threads >= shared_->most) {
      shared_->cv.Signal();
      return Error();
    }
    // Counted before the thread starts, while still locked, so concurrent Submits cannot exceed
    // most.
    ++shared_->threads;
  }
  // The thread may outlive the resolver and run while signals are taken
  // by a forwarding thread: it must never be the one they land on.
  Result<sync::Thread> t = sync::Thread::Start(
      [s = shared_] { Work(s); }, {.block_signals = true, .name = "lookup"});
  if (!t.err.ok()) {
    sync::MutexLock lock(&shared_->mu);
    --shared_->threads;
    // Another thread may yet take the request; with none, it fails.
    if (shared_->threads == 0) {
      shared_->queue.clear();
      return Error::Wrap("lookup", t.err);
    }
    return Error();
  }
  t.value.Detach();
  return Error();
}

void Resolver::Close() {
  sync::MutexLock lock(&shared_->mu);
  shared_->closed = true;
  // Dropped requests never run, so their notify is not called.
  shared_->queue.clear();
  shared_->cv.SignalAll();
}

void Resolver::Work(const std::shared_ptr<Shared>& s) {
  // An idle thread stays a while for the next lookup, then ends.
  constexpr auto kLinger = std::chrono::seconds(5);
  for (;;) {
    std::shared_ptr<LookupRequest> req;
    {
      sync::MutexLock lock(&s->mu);
      while (s->queue.empty() && !s->closed) {
        ++s->idle;
        const bool woke = s->cv.WaitUntil(&s->mu, sync::DeadlineAfter(kLinger));
        --s->idle;
        if (!woke && s->queue.empty()) break;
      }
      // The empty check and the decrement share one lock, so a Submit that comes later sees the
      // lower count and can start a new thread.
      if (s->queue.empty()) {
        --s->threads;
        return;
      }
      req = std::move(s->queue.front());
      s->queue.pop_front();
    }
    req->Run();
  }
}

}  // namespace feedprobe::net::dial_internal
