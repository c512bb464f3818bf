#include "feedprobe/vrs/feed_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/vrs/feed_set_internal.h"

namespace feedprobe::vrs {

using feed_set_internal::Clock;
using feed_set_internal::DecodePool;
using feed_set_internal::EventQueue;
using feed_set_internal::Feed;
using feed_set_internal::Item;
using feed_set_internal::Waker;

namespace {

constexpr size_t kMaxDecodeThreads = 64;
constexpr size_t kMaxQueueCapacity = size_t{1} << 20;
constexpr auto kMaxBackoff = std::chrono::hours(24);
// The bytes asked of a socket at a time, and the reads of one feed before
// the loop turns to the others.
constexpr size_t kReadSize = 16384;
constexpr int kReadsPerTurn = 8;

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

struct FeedSet::Impl {
  Impl(const FeedSetOptions& o, const std::shared_ptr<Waker>& ready,
       const std::shared_ptr<Waker>& wake, int ep)
      : opts(o),
        ready(ready),
        wake(wake),
        epfd(ep),
        events(o.queue_capacity, o.max_queued_bytes, ready),
        pool(&events, wake, o.max_pending_bytes) {}
  ~Impl() { close(epfd); }

  void Run();
  void StartDial(const std::shared_ptr<Feed>& f);
  void FinishDial(const std::shared_ptr<Feed>& f);
  void Read(const std::shared_ptr<Feed>& f);
  void EndConn(const std::shared_ptr<Feed>& f, Error err);
  void Watch(const Feed& f, uint32_t events) const;
  int Timeout(Clock::time_point now) const;

  const FeedSetOptions opts;
  const std::shared_ptr<Waker> ready;  // the receiver's
  const std::shared_ptr<Waker> wake;   // the loop's
  const int epfd;
  EventQueue events;
  DecodePool pool;

  sync::Mutex mu;  // the commands to the loop
  std::vector<std::shared_ptr<Feed>> adds FP_GUARDED_BY(mu);
  std::vector<uint64_t> removes FP_GUARDED_BY(mu);
  std::set<uint64_t> live FP_GUARDED_BY(mu);
  uint64_t next_id FP_GUARDED_BY(mu) = 1;
  bool closing FP_GUARDED_BY(mu) = false;

  sync::Mutex close_mu;  // one Close at a time
  sync::Thread loop;

  // The loop's: the feeds, and removed ones whose dial is ending.
  std::unordered_map<uint64_t, std::shared_ptr<Feed>> feeds;
  std::vector<std::shared_ptr<Feed>> dying;
};

void FeedSet::Impl::Watch(const Feed& f, uint32_t mask) const {
  epoll_event ev{};
  ev.events = mask;
  ev.data.u64 = f.id;
  (void)epoll_ctl(epfd, EPOLL_CTL_MOD, f.fd, &ev);
}

void FeedSet::Impl::StartDial(const std::shared_ptr<Feed>& f) {
  f->phase = Feed::kDialing;
  {
    sync::MutexLock lock(&f->dial_mu);
    f->dial_done = false;
  }
  Result<sync::Thread> t = sync::Thread::Start(
      [f, w = wake] {
        net::DialOptions dial = f->opts.dial;
        dial.cancel = &f->cancel;
        Result<std::unique_ptr<net::Conn>> r = net::Dial(f->addr, dial);
        {
          sync::MutexLock lock(&f->dial_mu);
          f->dialed = std::move(r);
          f->dial_done = true;
        }
        w->Wake();
      },
      {.block_signals = true, .name = "feed dial"});
  if (!t.err.ok()) {
    sync::MutexLock lock(&f->dial_mu);
    f->dialed = {nullptr, Error::Wrap("dial tcp", t.err)};
    f->dial_done = true;
    return;
  }
  f->dialer = std::move(t.value);
}

void FeedSet::Impl::FinishDial(const std::shared_ptr<Feed>& f) {
  f->dialer.Join();
  Result<std::unique_ptr<net::Conn>> r;
  {
    sync::MutexLock lock(&f->dial_mu);
    r = std::move(f->dialed);
  }
  if (!r.err.ok()) {
    EndConn(f, r.err);
    return;
  }
  f->conn = std::move(r.value);
  (void)f->conn->Control([&](int fd) { f->fd = fd; });
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = f->id;
  if (epoll_ctl(epfd, EPOLL_CTL_ADD, f->fd, &ev) != 0) {
    f->conn.reset();
    f->fd = -1;
    EndConn(f, Error::FromErrno("epoll_ctl", errno));
    return;
  }
  f->phase = Feed::kReading;
  f->paused = false;
  f->delivered.store(false, std::memory_order_relaxed);
  pool.Hand(f, {.kind = Item::kConnected, .data = f->conn->RemoteAddr()});
}

// Closes the connection, if any, hands on why it ended, and waits to
// connect again or is over.
void FeedSet::Impl::EndConn(const std::shared_ptr<Feed>& f, Error err) {
  if (f->conn != nullptr) {
    (void)epoll_ctl(epfd, EPOLL_CTL_DEL, f->fd, nullptr);
    (void)f->conn->Close();
    f->conn.reset();
    f->fd = -1;
  }
  pool.Hand(f, {.kind = Item::kEnd, .error = std::move(err)});
  if (!f->opts.reconnect) {
    f->phase = Feed::kOver;
    return;
  }
  if (f->delivered.load(std::memory_order_relaxed)) f->backoff.Reset();
  f->retry_at = Clock::now() + f->backoff.Next();
  f->phase = Feed::kWaiting;
}

void FeedSet::Impl::Read(const std::shared_ptr<Feed>& f) {
  if (f->phase != Feed::kReading || f->paused) return;
  for (int i = 0; i < kReadsPerTurn; ++i) {
    std::string chunk(kReadSize, '\0');
    Result<size_t> r = f->conn->TryRead(std::span(chunk.data(), chunk.size()));
    if (!r.err.ok()) {
      EndConn(f, r.err);
      return;
    }
    if (r.value == 0) return;
    chunk.resize(r.value);
    pool.Hand(f, {.kind = Item::kData, .data = std::move(chunk)});
    sync::MutexLock lock(&f->mu);
    if (f->pending > opts.max_pending_bytes) {
      f->paused = true;
      Watch(*f, 0);
      return;
    }
  }
}

int FeedSet::Impl::Timeout(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [id, f] : feeds) {
    if (f->phase == Feed::kWaiting) next = std::min(next, f->retry_at);
  }
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return static_cast<int>(std::min<int64_t>(ms.count(), 60000));
}

void FeedSet::Impl::Run() {
  epoll_event got[64];
  for (;;) {
    std::vector<std::shared_ptr<Feed>> added;
    std::vector<uint64_t> removed;
    {
      sync::MutexLock lock(&mu);
      if (closing) break;
      added.swap(adds);
      removed.swap(removes);
    }
    for (std::shared_ptr<Feed>& f : added) {
      feeds[f->id] = f;
      StartDial(f);
    }
    for (uint64_t id : removed) {
      auto it = feeds.find(id);
      if (it == feeds.end()) continue;
      std::shared_ptr<Feed> f = std::move(it->second);
      feeds.erase(it);
      f->cancel.Stop();
      if (f->conn != nullptr) {
        (void)epoll_ctl(epfd, EPOLL_CTL_DEL, f->fd, nullptr);
        (void)f->conn->Close();
        f->conn.reset();
      }
      pool.Hand(f, {.kind = Item::kRemoved});
      if (f->phase == Feed::kDialing) dying.push_back(std::move(f));
    }
    std::erase_if(dying, [](const std::shared_ptr<Feed>& f) {
      sync::MutexLock lock(&f->dial_mu);
      if (!f->dial_done) return false;
      f->dialer.Join();
      return true;
    });
    const Clock::time_point now = Clock::now();
    for (auto& [id, f] : feeds) {
      if (f->phase == Feed::kDialing) {
        bool done = false;
        {
          sync::MutexLock lock(&f->dial_mu);
          done = f->dial_done;
        }
        if (done) FinishDial(f);
      } else if (f->phase == Feed::kWaiting && f->retry_at <= now) {
        StartDial(f);
      } else if (f->phase == Feed::kReading && f->paused) {
        sync::MutexLock lock(&f->mu);
        if (f->pending <= opts.max_pending_bytes) {
          f->paused = false;
          Watch(*f, EPOLLIN);
        }
      }
    }
    const int n = epoll_wait(epfd, got, 64, Timeout(now));
    for (int i = 0; i < n; ++i) {
      // A copy: epoll_event is packed, its member misaligned for a
      // reference.
      const uint64_t id = got[i].data.u64;
      if (id == 0) {
        (void)wake->Take();
        continue;
      }
      auto it = feeds.find(id);
      if (it != feeds.end()) Read(it->second);
    }
  }
  // Every dial is told to give up before any is waited for.
  for (auto& [id, f] : feeds) f->cancel.Stop();
  for (auto& f : dying) f->dialer.Join();
  for (auto& [id, f] : feeds) {
    f->dialer.Join();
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
  if (Error err = impl->pool.Start(opts.decode_threads); !err.ok()) {
    return {nullptr, Error::Wrap("start feed set", err)};
  }
  Impl* p = impl.get();
  Result<sync::Thread> t = sync::Thread::Start(
      [p] { p->Run(); }, {.block_signals = true, .name = "feed loop"});
  if (!t.err.ok()) return {nullptr, Error::Wrap("start feed set", t.err)};
  impl->loop = std::move(t.value);
  return {std::unique_ptr<FeedSet>(new FeedSet(std::move(impl))), Error()};
}

Result<uint64_t> FeedSet::Add(std::string_view addr, FeedOptions opts) {
  if (Error err = CheckFeedOptions(opts); !err.ok()) return {0, err};
  if (Result<net::HostPort> hp = net::SplitHostPort(addr); !hp.err.ok()) {
    return {0, Error::Wrap("dial tcp", hp.err)};
  }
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
    id = impl_->next_id++;
    impl_->adds.push_back(
        std::make_shared<Feed>(id, std::string(addr), std::move(opts), seed));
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
    if (impl_->live.erase(feed) == 0) {
      return Error::New(
          "remove feed " + std::to_string(feed) + ": no such feed",
          std::make_error_code(std::errc::invalid_argument));
    }
    impl_->removes.push_back(feed);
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
