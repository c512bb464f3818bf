// FeedSet's dials: net::Dial's steps on the loop (see feed_set.h).
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "feedprobe/sync/deadline.h"
#include "src/vrs/feed_set_impl.h"

namespace feedprobe::vrs {

using feed_set_internal::Clock;
using feed_set_internal::Feed;
using feed_set_internal::Item;
using feed_set_internal::kSelfConnects;

// A dial, as net::Dial runs it, in steps that never block the loop: a
// name goes to the resolver, every endpoint gets a non-blocking connect
// whose end epoll reports, and a timer stands for each time-out.
void FeedSet::Impl::StartDial(const std::shared_ptr<Feed>& f) {
  // The deadline covers the lookup and all the connects together. A time-out of zero or less gives
  // time_point::max(), which means no limit.
  f->dial_deadline = f->opts.dial.timeout > std::chrono::nanoseconds::zero()
                         ? sync::DeadlineAfter(f->opts.dial.timeout)
                         : Clock::time_point::max();
  // The Feed outlives each dial, so what an earlier one left is cleared here; an old first_error
  // would otherwise hide the new failure.
  f->first_error = Error();
  f->next_endpoint = 0;
  f->self_connects = 0;
  Result<net::dial_internal::Target> t = net::dial_internal::Aim(f->addr);
  if (!t.err.ok()) {
    DialFailed(f, t.err);
    return;
  }
  f->endpoints = std::move(t.value.endpoints);
  // With no host to look up, the endpoints from Aim are already complete.
  if (t.value.host.empty()) {
    TryNext(f);
    return;
  }
  f->phase = Feed::kResolving;
  SetTimer(f.get(), f->dial_deadline);
  // The callback holds the inbox and an id, not the feed or this Impl, because a lookup may finish
  // after both are gone.
  f->lookup = std::make_shared<net::dial_internal::LookupRequest>(
      t.value.host, t.value.port, f->opts.dial.lookup,
      [in = inbox, id = f->id] { in->Resolved(id); });
  if (Error err = resolver.Submit(f->lookup); !err.ok()) {
    f->lookup.reset();
    DialFailed(f, Error::Wrap("dial tcp", err));
  }
}

void FeedSet::Impl::Resolved(const std::shared_ptr<Feed>& f) {
  // The notice names the feed, not the lookup, so it may come after a time-out has already ended
  // that lookup.
  if (f->phase != Feed::kResolving || f->lookup == nullptr) return;
  Result<std::vector<net::dial_internal::Endpoint>> r;
  if (!f->lookup->Take(&r)) return;
  f->lookup.reset();
  if (!r.err.ok()) {
    DialFailed(f, Error::Wrap("dial tcp", r.err));
    return;
  }
  f->endpoints = std::move(r.value);
  TryNext(f);
}

// Connects to the next endpoint, or gives up with the first failure.
void FeedSet::Impl::TryNext(const std::shared_ptr<Feed>& f) {
  while (f->next_endpoint < f->endpoints.size()) {
    // The first endpoint is tried even when the lookup used up the time; only the later ones are
    // subject to this check.
    if (f->next_endpoint > 0 && Clock::now() >= f->dial_deadline) break;
    const net::dial_internal::Endpoint& ep = f->endpoints[f->next_endpoint];
    Result<net::dial_internal::Started> s =
        net::dial_internal::StartConnect(ep);
    if (!s.err.ok()) {
      if (f->first_error.ok()) {
        f->first_error = Error::Wrap("dial tcp " + ep.Text(), s.err);
      }
      ++f->next_endpoint;
      continue;
    }
    f->connecting = s.value;
    if (s.value.connected) {
      Connected(f);
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u64 = f->id;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, s.value.fd, &ev) != 0) {
      StopConnecting(f.get());
      DialFailed(f, Error::FromErrno("dial tcp: epoll_ctl", errno));
      return;
    }
    f->phase = Feed::kConnecting;
    // The count includes the endpoint being tried: with three endpoints and next_endpoint at 1,
    // AttemptDeadline is given 2.
    SetTimer(f.get(),
             net::dial_internal::AttemptDeadline(
                 f->dial_deadline, f->endpoints.size() - f->next_endpoint));
    return;
  }
  // Moving past an endpoint records an error first, so having none here means the list was empty.
  if (f->first_error.ok()) {
    f->first_error = Error::Wrap(
        "dial tcp", net::dial_internal::NoSuchHost(std::string(f->addr)));
  }
  DialFailed(f, f->first_error);
}

void FeedSet::Impl::StopConnecting(Feed* f) {
  if (f->connecting.fd < 0) return;
  if (!f->connecting.connected) {
    (void)epoll_ctl(epfd, EPOLL_CTL_DEL, f->connecting.fd, nullptr);
  }
  close(f->connecting.fd);
  f->connecting = {};
}

// The connect under way is over (or was at once).
void FeedSet::Impl::Connected(const std::shared_ptr<Feed>& f) {
  // Emptying connecting first keeps StopConnecting and ~Feed from closing a descriptor that has
  // gone on to FinishConnect.
  const net::dial_internal::Started s = std::exchange(f->connecting, {});
  // The EPOLLOUT registration has to go before Connect adds the descriptor for EPOLLIN, as a
  // second EPOLL_CTL_ADD of the same one fails with EEXIST.
  if (!s.connected) (void)epoll_ctl(epfd, EPOLL_CTL_DEL, s.fd, nullptr);
  const net::dial_internal::Endpoint& ep = f->endpoints[f->next_endpoint];
  Result<std::unique_ptr<net::Conn>> r;
  // After a few connects to itself the socket is taken as it is, as Dial
  // takes it.
  switch (net::dial_internal::FinishConnect(
      s, ep, f->opts.dial, f->self_connects < kSelfConnects, &r)) {
    case net::dial_internal::Outcome::kConnected:
      Connect(f, std::move(r.value));
      return;
    case net::dial_internal::Outcome::kSelf:
      // next_endpoint stays put, so the same endpoint is tried again. With kSelfConnects at 2,
      // counts 0 and 1 still ask for the check, and a third finish passes false.
      ++f->self_connects;
      break;
    case net::dial_internal::Outcome::kFailed:
      if (f->first_error.ok()) {
        f->first_error = Error::Wrap("dial tcp " + ep.Text(), r.err);
      }
      ++f->next_endpoint;
      break;
  }
  TryNext(f);
}

void FeedSet::Impl::Connect(const std::shared_ptr<Feed>& f,
                            std::unique_ptr<net::Conn> c) {
  f->conn = std::move(c);
  (void)f->conn->Control([&](int fd) { f->fd = fd; });
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = f->id;
  if (epoll_ctl(epfd, EPOLL_CTL_ADD, f->fd, &ev) != 0) {
    f->conn.reset();
    f->fd = -1;
    DialFailed(f, Error::FromErrno("epoll_ctl", errno));
    return;
  }
  // No queued Timer carries this new generation, so the connect's timer is stale when it comes
  // due.
  f->timer = ++timer_gen;  // no time-out while reading
  f->phase = Feed::kReading;
  f->paused = false;
  f->delivered.store(false, std::memory_order_relaxed);
  // This goes ahead of any kData of the connection, since decoding it creates the LineDecoder that
  // the data needs.
  pool.Hand(f, {.kind = Item::kConnected, .remote = f->conn->RemoteAddr()});
}

void FeedSet::Impl::DialFailed(const std::shared_ptr<Feed>& f, Error err) {
  f->endpoints.clear();
  EndConn(f, std::move(err));
}

// A feed has one live timer, so its phase alone tells what ran out.
void FeedSet::Impl::Expire(const std::shared_ptr<Feed>& f) {
  switch (f->phase) {
    case Feed::kWaiting:
      StartDial(f);
      return;
    case Feed::kResolving: {
      f->lookup->Cancel();
      Error err =
          net::dial_internal::LookupError(f->lookup->host(), net::ErrTimeout());
      f->lookup.reset();
      DialFailed(f, Error::Wrap("dial tcp", std::move(err)));
      return;
    }
    case Feed::kConnecting: {
      // The old socket must be closed before TryNext overwrites connecting, or its descriptor
      // would leak.
      StopConnecting(f.get());
      const net::dial_internal::Endpoint& ep = f->endpoints[f->next_endpoint];
      if (f->first_error.ok()) {
        f->first_error =
            Error::Wrap("dial tcp " + ep.Text(), net::ErrTimeout());
      }
      ++f->next_endpoint;
      TryNext(f);
      return;
    }
    default:
      return;
  }
}

}  // namespace feedprobe::vrs
