/*
 * Runs a set of TCP feeds on one epoll loop thread and passes their bytes to a pool of decoding
 * threads. Add, Remove and Close leave their requests under mu and wake the loop. Run takes them
 * up, fires timers, reads ready sockets and hands the chunks to the pool; callers take events with
 * Next or NextUntil. Epoll data, timers and the inbox name a feed by id and not by pointer, so a
 * late mention of a removed feed is just not found.
 */
#include "feedprobe/vrs/feed_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "feedprobe/sync/deadline.h"
#include "src/vrs/feed_set_impl.h"

namespace feedprobe::vrs {

using feed_set_internal::Clock;
using feed_set_internal::Feed;
using feed_set_internal::Item;
using feed_set_internal::kNap;
using feed_set_internal::kReadSize;
using feed_set_internal::kReadsPerTurn;
using feed_set_internal::Waker;

namespace {

constexpr size_t kMaxDecodeThreads = 64;
constexpr size_t kMaxQueueCapacity = size_t{1} << 20;
constexpr auto kMaxBackoff = std::chrono::hours(24);
// Feeds read in one turn of the loop past which it does not pause.
constexpr int kBusyTurn = 64;

// A finished message reads, for example, "feed options: backoff_min must be more than 0, not 0ns".
Error OptionError(const char* of, const std::string& what) {
  return Error::New(std::string(of) + " options: " + what,
                    std::make_error_code(std::errc::invalid_argument));
}

std::string Nanos(std::chrono::nanoseconds d) {
  return std::to_string(d.count()) + "ns";
}

}  // namespace

Error CheckFeedSetOptions(const FeedSetOptions& opts) {
  if (opts.decode_threads < 1 || opts.decode_threads > kMaxDecodeThreads) {
    return OptionError("feed set", "decode_threads must be between 1 and " +
                                       std::to_string(kMaxDecodeThreads) +
                                       ", not " +
                                       std::to_string(opts.decode_threads));
  }
  if (opts.queue_capacity < 1 || opts.queue_capacity > kMaxQueueCapacity) {
    return OptionError("feed set", "queue_capacity must be between 1 and " +
                                       std::to_string(kMaxQueueCapacity) +
                                       ", not " +
                                       std::to_string(opts.queue_capacity));
  }
  if (opts.max_queued_bytes < 1) {
    return OptionError("feed set",
                       "max_queued_bytes must be at least 1, not 0");
  }
  if (opts.max_pending_bytes < 4096) {
    return OptionError("feed set",
                       "max_pending_bytes must be at least 4096, not " +
                           std::to_string(opts.max_pending_bytes));
  }
  return Error();
}

// The order counts: backoff_min is known to be positive before backoff_max is compared with it,
// and the 24-hour cap on backoff_max then bounds both.
Error CheckFeedOptions(const FeedOptions& opts) {
  if (opts.backoff_min <= std::chrono::nanoseconds::zero()) {
    return OptionError("feed", "backoff_min must be more than 0, not " +
                                   Nanos(opts.backoff_min));
  }
  if (opts.backoff_max < opts.backoff_min) {
    return OptionError("feed", "backoff_max must be at least backoff_min (" +
                                   Nanos(opts.backoff_min) + "), not " +
                                   Nanos(opts.backoff_max));
  }
  if (opts.backoff_max > kMaxBackoff) {
    return OptionError("feed", "backoff_max must be at most " +
                                   Nanos(kMaxBackoff) + ", not " +
                                   Nanos(opts.backoff_max));
  }
  if (Error err = net::CheckDialOptions(opts.dial); !err.ok()) {
    return Error::Wrap("feed options", err);
  }
  if (Error err = CheckParserOptions(opts.parser); !err.ok()) {
    return Error::Wrap("feed options", err);
  }
  return Error();
}

// Replaces what epoll watches for on a registered socket: a mask of 0 stops the reports of
// incoming data, EPOLLIN brings them back. The id is given again because EPOLL_CTL_MOD replaces
// the data along with the mask.
void FeedSet::Impl::Watch(const Feed& f, uint32_t mask) const {
  epoll_event ev{};
  ev.events = mask;
  ev.data.u64 = f.id;
  (void)epoll_ctl(epfd, EPOLL_CTL_MOD, f.fd, &ev);
}

// A new generation makes the feed's earlier timers stale, and Timeout discards them when they
// reach the top, so nothing has to be taken out of the middle of the queue. A time of max() queues
// nothing and so only cancels.
void FeedSet::Impl::SetTimer(Feed* f, Clock::time_point at) {
  f->timer = ++timer_gen;
  if (at != Clock::time_point::max()) timers.push({at, f->id, f->timer});
}

// Closes the connection, if any, hands on why it ended, and waits to
// connect again or is over.
void FeedSet::Impl::EndConn(const std::shared_ptr<Feed>& f, Error err) {
  // The socket is taken out of epoll before it is closed, while its descriptor still names it.
  if (f->conn != nullptr) {
    (void)epoll_ctl(epfd, EPOLL_CTL_DEL, f->fd, nullptr);
    (void)f->conn->Close();
    f->conn.reset();
    f->fd = -1;
  }
  pool.Hand(f, {.kind = Item::kEnd, .error = std::move(err)});
  // Without reconnect the feed stays in the map as over until it is removed; the new generation
  // disarms any timer it still has.
  if (!f->opts.reconnect) {
    f->phase = Feed::kOver;
    f->timer = ++timer_gen;
    return;
  }
  // A feed that has delivered starts its waits afresh, so that delays built up by earlier failures
  // do not hold it back.
  if (f->delivered.load(std::memory_order_relaxed)) f->backoff.Reset();
  f->phase = Feed::kWaiting;
  SetTimer(f.get(), Clock::now() + f->backoff.Next());
}

// Returns false only when all kReadsPerTurn reads filled their buffers, so that more may be
// waiting; Run then skips its pause. The cap on reads keeps one busy feed from holding up the
// others.
bool FeedSet::Impl::Read(const std::shared_ptr<Feed>& f) {
  if (f->phase != Feed::kReading || f->paused) return true;
  for (int i = 0; i < kReadsPerTurn; ++i) {
    // Straight into a buffer handed back by the decoding: no copy, and no
    // allocation once warm.
    if (spare.bytes == nullptr) spare = pool.buffers()->Get();
    Result<size_t> r =
        f->conn->TryRead(std::span(spare.bytes.get(), kReadSize));
    if (!r.err.ok()) {
      EndConn(f, r.err);
      return true;
    }
    // Nothing was read and nothing failed: the connection stays, and spare keeps its buffer for
    // the next read, of this feed or another.
    if (r.value == 0) return true;
    spare.size = r.value;
    // The exchange leaves spare empty, so the next round fetches another buffer and does not write
    // into the one handed over.
    const size_t pending = pool.HandLater(
        f, {.kind = Item::kData, .chunk = std::exchange(spare, {})},
        &to_decode);
    // Tested after the hand-over, so the chunk that crosses the limit is still decoded and pending
    // can exceed it by up to one read. The feed then goes unwatched until TakeInbox resumes it.
    if (pending > opts.max_pending_bytes) {
      f->paused = true;
      Watch(*f, 0);
      return true;
    }
    if (r.value < kReadSize) return true;  // drained: spare a read
  }
  return false;
}

// Takes feed out of the loop: its dial or connection ends here.
void FeedSet::Impl::Drop(const std::shared_ptr<Feed>& f) {
  if (f->lookup != nullptr) {
    f->lookup->Cancel();
    f->lookup.reset();
  }
  StopConnecting(f.get());
  if (f->conn != nullptr) {
    (void)epoll_ctl(epfd, EPOLL_CTL_DEL, f->fd, nullptr);
    (void)f->conn->Close();
    f->conn.reset();
  }
  f->phase = Feed::kOver;
  pool.Hand(f, {.kind = Item::kRemoved});
}

// Gives the wait for epoll_wait: -1 without timers, 0 when one is due, otherwise at most 60000 ms.
// Stale entries are dropped from the top first, so after a 0 the top belongs to a feed still in
// the map, which Run relies on when it calls feeds.at.
int FeedSet::Impl::Timeout(Clock::time_point now) {
  while (!timers.empty()) {
    const Timer& t = timers.top();
    auto it = feeds.find(t.feed);
    if (it != feeds.end() && it->second->timer == t.gen) break;
    timers.pop();  // stale
  }
  if (timers.empty()) return -1;
  const Clock::time_point next = timers.top().at;
  if (next <= now) return 0;
  // Rounded up, so 0.3 ms left gives 1. Rounding down would give 0, which Run takes as due, and
  // the timer would fire early.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(std::min<int64_t>(ms.count(), 60000));
}

void FeedSet::Impl::TakeCommands(bool* stop) {
  std::vector<std::shared_ptr<Feed>> added;
  std::vector<uint64_t> removed;
  {
    sync::MutexLock lock(&mu);
    *stop = closing;
    // When closing, requests still queued are left where they are and Run ends.
    if (closing) return;
    added.swap(adds);
    removed.swap(removes);
  }
  // Adds come before removes, so a feed added and removed between two turns is found below and
  // still gets its kRemoved item.
  for (std::shared_ptr<Feed>& f : added) {
    feeds[f->id] = f;
    StartDial(f);
  }
  for (uint64_t id : removed) {
    auto it = feeds.find(id);
    if (it == feeds.end()) continue;
    // Moved out before the erase, so that the map's reference lives on for Drop.
    std::shared_ptr<Feed> f = std::move(it->second);
    feeds.erase(it);
    Drop(f);
  }
}

void FeedSet::Impl::TakeInbox() {
  std::vector<uint64_t> resolved;
  std::vector<uint64_t> resumed;
  {
    // Swapping the lists out keeps the lock short: Resolved and the resuming below run without it.
    sync::MutexLock lock(&inbox->mu);
    resolved.swap(inbox->resolved);
    resumed.swap(inbox->resumed);
  }
  for (uint64_t id : resolved) {
    if (auto it = feeds.find(id); it != feeds.end()) Resolved(it->second);
  }
  for (uint64_t id : resumed) {
    auto it = feeds.find(id);
    if (it == feeds.end()) continue;
    Feed& f = *it->second;
    // The request may be out of date: the connection can have ended since, or the feed may not be
    // paused.
    if (f.phase != Feed::kReading || !f.paused) continue;
    sync::MutexLock lock(&f.mu);
    // The same bound as in Read: a feed holding exactly max_pending_bytes is neither paused there
    // nor kept paused here.
    if (f.pending <= opts.max_pending_bytes) {
      f.paused = false;
      Watch(f, EPOLLIN);
    }
  }
}

void FeedSet::Impl::Run() {
  epoll_event got[256];
  for (;;) {
    bool stop = false;
    TakeCommands(&stop);
    if (stop) break;
    TakeInbox();
    Clock::time_point now = Clock::now();
    // What is due, and what a due timer sets anew at once, in turn.
    while (Timeout(now) == 0) {
      // Copied and popped before Expire, which may push a new timer and so change the top.
      const Timer t = timers.top();
      timers.pop();
      Expire(feeds.at(t.feed));
      now = Clock::now();
    }
    // If the wait fails, as when a signal interrupts it, n is -1 and the turn goes on without
    // events.
    const int n = epoll_wait(epfd, got, 256, Timeout(now));
    int reads = 0;
    bool drained = true;
    for (int i = 0; i < n; ++i) {
      // A copy: epoll_event is packed, its member misaligned for a
      // reference.
      const uint64_t id = got[i].data.u64;
      // Start registers the waker under 0. It only ends the wait; the requests behind it are
      // picked up at the top of the next turn.
      if (id == 0) {
        (void)wake->Take();
        continue;
      }
      auto it = feeds.find(id);
      if (it == feeds.end()) continue;
      if (it->second->phase == Feed::kConnecting) {
        Connected(it->second);
      } else {
        // Read stands left of the && so that it still runs once drained is false; the other way
        // round, later feeds would be skipped.
        drained = Read(it->second) && drained;
        ++reads;
      }
    }
    pool.Schedule(&to_decode);
    // A turn of a few reads: a pause, so that the next turn takes what
    // came meanwhile at once, one wake-up of the loop and the pool for
    // many feeds rather than one each. A busy set never pauses, nor a feed
    // with more to read.
    if (reads > 0 && reads < kBusyTurn && drained) {
      std::this_thread::sleep_for(kNap);
    }
  }
  resolver.Close();
  // What is still open is closed without handing on kEnd or kRemoved from here.
  for (auto& [id, f] : feeds) {
    if (f->lookup != nullptr) f->lookup->Cancel();
    StopConnecting(f.get());
    if (f->conn != nullptr) (void)f->conn->Close();
  }
}

FeedSet::FeedSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FeedSet::~FeedSet() { Close(); }

Result<std::unique_ptr<FeedSet>> FeedSet::Start(const FeedSetOptions& opts) {
  if (Error err = CheckFeedSetOptions(opts); !err.ok()) return {nullptr, err};
  Result<std::shared_ptr<Waker>> ready = Waker::New();
  if (!ready.err.ok())
    return {nullptr, Error::Wrap("start feed set", ready.err)};
  Result<std::shared_ptr<Waker>> wake = Waker::New();
  if (!wake.err.ok()) return {nullptr, Error::Wrap("start feed set", wake.err)};
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    return {nullptr, Error::Wrap("start feed set",
                                 Error::FromErrno("epoll_create1", errno))};
  }
  auto impl = std::make_unique<Impl>(opts, ready.value, wake.value, ep);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  if (epoll_ctl(ep, EPOLL_CTL_ADD, wake.value->fd(), &ev) != 0) {
    return {nullptr, Error::Wrap("start feed set",
                                 Error::FromErrno("epoll_ctl", errno))};
  }
  // The pool starts before the loop, which hands it items as soon as it runs.
  if (Error err = impl->pool.Start(opts.decode_threads); !err.ok()) {
    return {nullptr, Error::Wrap("start feed set", err)};
  }
  // The thread keeps a plain pointer, which stays good when impl is moved into the FeedSet, as the
  // object itself does not move.
  Impl* p = impl.get();
  Result<sync::Thread> t = sync::Thread::Start(
      [p] { p->Run(); }, {.block_signals = true, .name = "feed loop"});
  if (!t.err.ok()) return {nullptr, Error::Wrap("start feed set", t.err)};
  impl->loop = std::move(t.value);
  return {std::unique_ptr<FeedSet>(new FeedSet(std::move(impl))), Error()};
}

// Success means that the options and the address passed their checks and the request is queued;
// the loop dials later.
Result<uint64_t> FeedSet::Add(std::string_view addr, FeedOptions opts) {
  if (Error err = CheckFeedOptions(opts); !err.ok()) return {0, err};
  if (Result<net::HostPort> hp = net::SplitHostPort(addr); !hp.err.ok()) {
    return {0, Error::Wrap("dial tcp", hp.err)};
  }
  // A given seed makes the waits repeatable, while 0 asks for a random one.
  const uint64_t seed =
      opts.backoff_seed != 0 ? opts.backoff_seed : std::random_device{}();
  uint64_t id = 0;
  {
    sync::MutexLock lock(&impl_->mu);
    if (impl_->closing) {
      return {0,
              Error::New("add feed: the feed set is closed",
                         std::make_error_code(std::errc::bad_file_descriptor))};
    }
    // Each removed feed's kRemoved always queues: the feeds taken out and
    // not yet told of are bounded, so that adding and removing without
    // taking the events costs no memory beyond the queue's.
    if (const size_t waiting = impl_->events.removing();
        waiting >= impl_->opts.queue_capacity) {
      return {0, Error::New("add feed: " + std::to_string(waiting) +
                                " removed feeds' events wait to be taken",
                            std::make_error_code(std::errc::no_buffer_space))};
    }
    id = impl_->next_id++;
    impl_->adds.push_back(
        std::make_shared<Feed>(id, std::string(addr), std::move(opts), seed));
    // Entered at once, ahead of the loop's own map, so that Remove knows the id as soon as Add
    // returns.
    impl_->live.insert(id);
  }
  impl_->wake->Wake();
  return {id, Error()};
}

Error FeedSet::Remove(uint64_t feed) {
  {
    sync::MutexLock lock(&impl_->mu);
    if (impl_->closing) {
      return Error::New(
          "remove feed " + std::to_string(feed) + ": the feed set is closed",
          std::make_error_code(std::errc::bad_file_descriptor));
    }
    // The erase is also the check: a second Remove of the same id finds nothing and fails, so
    // ExpectRemoved is called once per feed.
    if (impl_->live.erase(feed) == 0) {
      return Error::New(
          "remove feed " + std::to_string(feed) + ": no such feed",
          std::make_error_code(std::errc::invalid_argument));
    }
    impl_->removes.push_back(feed);
    impl_->events.ExpectRemoved();
  }
  impl_->wake->Wake();
  return Error();
}

FeedEvent FeedSet::Next() {
  FeedEvent e;
  (void)NextUntil(Clock::time_point::max(), &e);
  return e;
}

bool FeedSet::NextUntil(std::chrono::steady_clock::time_point deadline,
                        FeedEvent* event) {
  return impl_->events.PopUntil(deadline, event);
}

int FeedSet::fd() const { return impl_->ready->fd(); }

uint64_t FeedSet::refused() const { return impl_->events.refused(); }

void FeedSet::Recycle(std::unique_ptr<VRSMessage> message) {
  impl_->pool.messages()->Put(std::move(message));
}

void FeedSet::Recycle(uint64_t feed, std::unique_ptr<VRSMessage> message) {
  if (message == nullptr) return;
  // Under the lock that Remove takes: a feed's message is kept only before
  // its removal, which the decoding then follows by letting it go.
  sync::MutexLock lock(&impl_->mu);
  // For a feed that is removed or was never added, the message goes to the shared stock.
  if (impl_->live.count(feed) == 0) {
    impl_->pool.messages()->Put(std::move(message));
    return;
  }
  impl_->pool.messages()->PutFor(feed, std::move(message));
}

// The order matters. The loop is woken to see closing and joined first, because it hands items to
// the pool; then the pool is stopped, and the events are closed last. close_mu makes a second
// caller wait until the first is done.
void FeedSet::Close() {
  sync::MutexLock once(&impl_->close_mu);
  {
    sync::MutexLock lock(&impl_->mu);
    impl_->closing = true;
  }
  impl_->wake->Wake();
  impl_->loop.Join();
  impl_->pool.Stop();
  impl_->events.Close();
}

}  // namespace feedprobe::vrs
