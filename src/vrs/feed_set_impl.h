// FeedSet's state, shared by its loop's parts: feed_set.cc (the loop, the
// reads, the commands) and feed_set_dial.cc (the dials).
#ifndef FEEDPROBE_SRC_VRS_FEED_SET_IMPL_H_
#define FEEDPROBE_SRC_VRS_FEED_SET_IMPL_H_

#include <sys/epoll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "feedprobe/vrs/feed_set.h"
#include "src/vrs/feed_set_internal.h"

namespace feedprobe::vrs {
namespace feed_set_internal {

// The reads of one feed before the loop turns to the others.
constexpr int kReadsPerTurn = 8;
// Lookups at once; the others wait their turn.
constexpr size_t kLookupThreads = 2;
// Connects of a socket to itself before it is taken (as Dial does).
constexpr int kSelfConnects = 2;

// A feed's time-out or retry, due at `at`; `gen` tells a live one from
// one that was set again since.
struct Timer {
  Clock::time_point at;
  uint64_t feed = 0;
  uint64_t gen = 0;
  bool operator>(const Timer& o) const { return at > o.at; }
};

}  // namespace feed_set_internal

struct FeedSet::Impl {
  using Clock = feed_set_internal::Clock;
  using DecodePool = feed_set_internal::DecodePool;
  using EventQueue = feed_set_internal::EventQueue;
  using Feed = feed_set_internal::Feed;
  using Inbox = feed_set_internal::Inbox;
  using Timer = feed_set_internal::Timer;
  using Waker = feed_set_internal::Waker;

  Impl(const FeedSetOptions& o, const std::shared_ptr<Waker>& ready,
       const std::shared_ptr<Waker>& wake, int ep)
      : opts(o),
        ready(ready),
        wake(wake),
        inbox(std::make_shared<Inbox>(wake)),
        epfd(ep),
        events(o.queue_capacity, o.max_queued_bytes, ready),
        pool(&events, inbox, o.max_pending_bytes, o.decode_threads),
        resolver(feed_set_internal::kLookupThreads) {}
  ~Impl() { close(epfd); }

  void Run();
  void TakeCommands(bool* closing);
  void TakeInbox();
  void StartDial(const std::shared_ptr<Feed>& f);
  void Resolved(const std::shared_ptr<Feed>& f);
  void TryNext(const std::shared_ptr<Feed>& f);
  void Connected(const std::shared_ptr<Feed>& f);
  void Connect(const std::shared_ptr<Feed>& f, std::unique_ptr<net::Conn> c);
  void DialFailed(const std::shared_ptr<Feed>& f, Error err);
  void StopConnecting(Feed* f);
  // False when the feed may have more to read at once (its turn ran out).
  bool Read(const std::shared_ptr<Feed>& f);
  void EndConn(const std::shared_ptr<Feed>& f, Error err);
  void Drop(const std::shared_ptr<Feed>& f);
  void Watch(const Feed& f, uint32_t events) const;
  void SetTimer(Feed* f, Clock::time_point at);
  void Expire(const std::shared_ptr<Feed>& f);
  int Timeout(Clock::time_point now);

  const FeedSetOptions opts;
  const std::shared_ptr<Waker> ready;  // the receiver's
  const std::shared_ptr<Waker> wake;   // the loop's
  const std::shared_ptr<Inbox> inbox;  // the loop's, from other threads
  const int epfd;
  EventQueue events;
  DecodePool pool;
  net::dial_internal::Resolver resolver;

  sync::Mutex mu;  // the commands to the loop
  std::vector<std::shared_ptr<Feed>> adds FP_GUARDED_BY(mu);
  std::vector<uint64_t> removes FP_GUARDED_BY(mu);
  std::set<uint64_t> live FP_GUARDED_BY(mu);
  uint64_t next_id FP_GUARDED_BY(mu) = 1;
  bool closing FP_GUARDED_BY(mu) = false;

  sync::Mutex close_mu;  // one Close at a time
  sync::Thread loop;

  // The loop's: the feeds, and their timers (one live a feed, the others
  // stale: a generation behind, passed over when due).
  std::unordered_map<uint64_t, std::shared_ptr<Feed>> feeds;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers;
  uint64_t timer_gen = 0;
  std::vector<std::shared_ptr<Feed>> to_decode;  // read this turn
  feed_set_internal::Chunk spare;                // for the next read
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_FEED_SET_IMPL_H_
