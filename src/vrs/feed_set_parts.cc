#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "src/vrs/feed_set_internal.h"

namespace feedprobe::vrs::feed_set_internal {

Result<std::shared_ptr<Waker>> Waker::New() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return {nullptr, Error::FromErrno("eventfd", errno)};
  return {std::shared_ptr<Waker>(new Waker(fd)), Error()};
}

Waker::~Waker() { close(fd_); }

void Waker::Wake(uint64_t n) const {
  // Fails only when the count would overflow, which no waiter needs.
  (void)!write(fd_, &n, sizeof n);
}

bool Waker::Take() const {  // all signals: not a semaphore
  uint64_t n = 0;
  return read(fd_, &n, sizeof n) == sizeof n;
}

EventQueue::Share& EventQueue::ShareOf(uint64_t feed) {
  // Mostly the feed of the last event: its events come in batches.
  if (cached_ == nullptr || cached_feed_ != feed) {
    cached_ = &shares_[feed];
    cached_feed_ = feed;
  }
  return *cached_;
}

bool EventQueue::OverShare(const Share& s, size_t feeds) const {
  return s.events > std::max<size_t>(capacity_ / feeds, 1) ||
         (s.events > 1 && s.bytes * feeds > budget_);
}

// A feed's share: the queue over the feeds with events queued, itself
// among them; a feed with nothing queued takes any one message.
bool EventQueue::Admit(uint64_t feed, const Share& s, size_t cost) {
  // Products, not quotients: no division per event.
  const size_t feeds = busy_ + (s.events == 0 ? 1 : 0);
  if (s.events * feeds >= capacity_) return false;
  if (s.bytes > 0 && (s.bytes + cost) * feeds > budget_) return false;
  while (events_.size() >= capacity_ ||
         (!events_.empty() && held_ + cost > budget_)) {
    if (!Evict(feed, feeds)) return false;
  }
  return true;
}

bool EventQueue::Evict(uint64_t for_feed, size_t feeds) {
  // From the back, passing over the feeds whose never-dropped event comes
  // later: what an evicted kRead held goes with a later event of its feed,
  // which must not be of a later connection.
  ++evictions_;
  for (size_t i = events_.size(); i-- > 0;) {
    Held& h = events_.at(i);
    const uint64_t feed = h.event.feed;
    if (feed == for_feed) continue;
    Share& s = ShareOf(feed);
    if (s.passed == evictions_) continue;
    if (!h.droppable) {
      s.passed = evictions_;
      continue;
    }
    if (!OverShare(s, feeds)) continue;
    if (h.event.kind == FeedEvent::kRead) {
      s.read_bytes += h.event.bytes;
    } else {
      refused_.fetch_add(1, std::memory_order_relaxed);
      ++s.refused;
    }
    s.refused += h.event.refused;
    held_ -= h.cost;
    s.bytes -= h.cost;
    if (--s.events == 0) --busy_;
    events_.erase(i);
    return true;
  }
  return false;
}

void EventQueue::Queue(Share* s, Out* o, size_t cost) {
  o->event.refused = std::exchange(s->refused, 0);
  if (o->droppable) {
    if (s->events++ == 0) ++busy_;
    s->bytes += cost;
  }
  held_ += cost;
  events_.push_back({std::move(o->event), cost, o->droppable});
}

// The waker is signalled when the queue stops being empty and drained
// when it becomes empty again, so it is readable exactly while events wait:
// a system call at each turn, none per event in between.
void EventQueue::PushAll(std::vector<Out>* out) {
  if (out->empty()) return;
  {
    sync::MutexLock lock(&mu_);
    if (closed_) {
      out->clear();
      return;
    }
    const bool was_empty = events_.empty();
    for (Out& o : *out) {
      Share& s = ShareOf(o.event.feed);
      const size_t cost =
          o.event.message != nullptr ? HeldBytes(*o.event.message) : 0;
      const bool read = o.event.kind == FeedEvent::kRead;
      if (o.droppable && !Admit(o.event.feed, s, cost)) {
        if (read) {
          s.read_bytes += o.event.bytes;
        } else {
          refused_.fetch_add(1, std::memory_order_relaxed);
          ++s.refused;
        }
        continue;
      }
      if (read) {
        o.event.bytes += std::exchange(s.read_bytes, 0);
      } else if (!o.droppable && s.read_bytes != 0) {
        // The bytes of the reads dropped, before what ends their
        // connection.
        Out carry{.event = {.kind = FeedEvent::kRead,
                            .feed = o.event.feed,
                            .bytes = std::exchange(s.read_bytes, 0)}};
        Queue(&s, &carry, 0);
      }
      Queue(&s, &o, cost);
    }
    if (was_empty && !events_.empty()) {
      ready_->Wake();
      cv_.Signal();
    }
  }
  // What was refused goes outside the lock.
  out->clear();
}

bool EventQueue::PopUntil(Clock::time_point deadline, FeedEvent* e) {
  sync::MutexLock lock(&mu_);
  while (events_.empty() && !closed_) {
    if (!cv_.WaitUntil(&mu_, deadline) && events_.empty() && !closed_) {
      return false;
    }
  }
  if (events_.empty()) {
    *e = FeedEvent{};  // kDone
    return true;
  }
  Held& h = events_.front();
  *e = std::move(h.event);
  held_ -= h.cost;
  if (h.droppable) {
    Share& s = ShareOf(e->feed);
    s.bytes -= h.cost;
    if (--s.events == 0) --busy_;
  }
  if (e->kind == FeedEvent::kRemoved) {
    // Its last event: the feed is gone.
    shares_.erase(e->feed);
    cached_ = nullptr;
    removing_.fetch_sub(1, std::memory_order_relaxed);
  }
  events_.pop_front();
  // Once closed it stays readable: the receiver is to learn of the end.
  if (events_.empty() && !closed_) (void)ready_->Take();
  return true;
}

void EventQueue::Close() {
  sync::MutexLock lock(&mu_);
  if (closed_) return;
  closed_ = true;
  cv_.SignalAll();
  if (events_.empty()) ready_->Wake();
}

Chunk Buffers::Get() {
  {
    sync::MutexLock lock(&mu_);
    if (!free_.empty()) {
      Chunk c = std::move(free_.back());
      free_.pop_back();
      return c;
    }
  }
  return {.bytes = std::make_unique_for_overwrite<char[]>(kReadSize)};
}

void Buffers::Put(Chunk c) {
  // Enough for the reads in flight of a busy set; what is beyond goes.
  constexpr size_t kKeep = 256;
  if (c.bytes == nullptr) return;
  c.size = 0;
  sync::MutexLock lock(&mu_);
  if (free_.size() < kKeep) free_.push_back(std::move(c));
}

std::unique_ptr<VRSMessage> Messages::Get(uint64_t feed) {
  {
    sync::MutexLock lock(&mu_);
    if (auto it = by_feed_.find(feed);
        it != by_feed_.end() && it->second != nullptr) {
      return std::move(it->second);
    }
    if (!free_.empty()) {
      std::unique_ptr<VRSMessage> m = std::move(free_.back());
      free_.pop_back();
      return m;
    }
  }
  return std::make_unique<VRSMessage>();
}

void Messages::PutLocked(std::unique_ptr<VRSMessage>* m) {
  // What is beyond is freed outside the lock, as *m leaves.
  if (*m != nullptr && free_.size() < keep_) free_.push_back(std::move(*m));
}

void Messages::Put(std::unique_ptr<VRSMessage> m) {
  if (m == nullptr) return;
  sync::MutexLock lock(&mu_);
  PutLocked(&m);
}

void Messages::PutFor(uint64_t feed, std::unique_ptr<VRSMessage> m) {
  if (m == nullptr) return;
  sync::MutexLock lock(&mu_);
  std::unique_ptr<VRSMessage>& slot = by_feed_[feed];
  slot.swap(m);
  PutLocked(&m);
}

void Messages::Forget(uint64_t feed) {
  std::unique_ptr<VRSMessage> m;  // freed outside the lock
  sync::MutexLock lock(&mu_);
  if (auto it = by_feed_.find(feed); it != by_feed_.end()) {
    m = std::move(it->second);
    by_feed_.erase(it);
  }
}

void Inbox::Resolved(uint64_t id) {
  {
    sync::MutexLock lock(&mu);
    resolved.push_back(id);
  }
  wake->Wake();
}

void Inbox::Resume(uint64_t id) {
  {
    sync::MutexLock lock(&mu);
    resumed.push_back(id);
  }
  wake->Wake();
}

Feed::~Feed() {
  if (connecting.fd >= 0) close(connecting.fd);
  if (lookup != nullptr) lookup->Cancel();
}

Error DecodePool::Start(size_t threads) {
  for (size_t i = 0; i < threads; ++i) {
    Result<sync::Thread> t = sync::Thread::Start(
        [this] { Run(); }, {.block_signals = true, .name = "feed decode"});
    if (!t.err.ok()) return Error::Wrap("start decode thread", t.err);
    threads_.push_back(std::move(t.value));
  }
  return Error();
}

void DecodePool::Hand(const std::shared_ptr<Feed>& feed, Item item) {
  std::vector<std::shared_ptr<Feed>> later;
  (void)HandLater(feed, std::move(item), &later);
  Schedule(&later);
}

size_t DecodePool::HandLater(const std::shared_ptr<Feed>& feed, Item item,
                             std::vector<std::shared_ptr<Feed>>* later) {
  sync::MutexLock lock(&feed->mu);
  if (item.kind == Item::kData) feed->pending += kReadSize;
  feed->items.push_back(std::move(item));
  if (!std::exchange(feed->scheduled, true)) later->push_back(feed);
  return feed->pending;
}

void DecodePool::Schedule(std::vector<std::shared_ptr<Feed>>* feeds) {
  if (feeds->empty()) return;
  sync::MutexLock lock(&mu_);
  for (std::shared_ptr<Feed>& f : *feeds) ready_.push_back(std::move(f));
  // A thread woken for each feed while any waits; busy ones come back.
  for (size_t i = 0; i < std::min(feeds->size(), idle_); ++i) cv_.Signal();
  feeds->clear();
}

void DecodePool::Stop() {
  {
    sync::MutexLock lock(&mu_);
    stopping_ = true;
    cv_.SignalAll();
  }
  for (sync::Thread& t : threads_) t.Join();
  threads_.clear();
}

bool DecodePool::Take(bool after_work, std::shared_ptr<Feed>* feed) {
  {
    sync::MutexLock lock(&mu_);
    while (ready_.empty() && !stopping_ && !after_work) {
      ++idle_;
      cv_.Wait(&mu_);
      --idle_;
    }
    if (stopping_) return false;
    if (!ready_.empty()) {
      *feed = std::move(ready_.front());
      ready_.pop_front();
      return true;
    }
  }
  // Not counted idle meanwhile, so the loop wakes no one for what comes.
  std::this_thread::sleep_for(kNap);
  return Take(false, feed);
}

void DecodePool::Run() {
  DecodeScratch scratch;
  std::shared_ptr<Feed> feed;
  bool worked = false;
  while (Take(worked, &feed)) {
    Work(std::move(feed), &scratch);
    feed = nullptr;
    worked = true;
  }
}

// A few items at a time, then the feed goes to the back of the line, so
// that a busy feed shares the pool.
void DecodePool::Work(std::shared_ptr<Feed> feed, DecodeScratch* s) {
  constexpr int kTurn = 16;
  for (int i = 0; i < kTurn; ++i) {
    Item item;
    {
      sync::MutexLock lock(&feed->mu);
      if (feed->items.empty()) {
        // Before another thread may take the feed.
        Flush(s);
        feed->scheduled = false;
        return;
      }
      item = std::move(feed->items.front());
      feed->items.pop_front();
      if (item.kind == Item::kData) {
        const size_t before = feed->pending;
        feed->pending -= kReadSize;
        // The loop stopped reading the feed at the bound: it may go on.
        if (before > most_pending_ && feed->pending <= most_pending_) {
          loop_->Resume(feed->id);
        }
      }
    }
    Decode(feed.get(), item, s);
  }
  Flush(s);
  // The feed stays scheduled: queue it behind the others.
  sync::MutexLock lock(&mu_);
  ready_.push_back(std::move(feed));
  if (idle_ > 0) cv_.Signal();
}

void DecodePool::Emit(Feed* feed, FeedEvent e, bool droppable,
                      DecodeScratch* s) {
  // A chunk of short lines makes many events: a bounded batch.
  constexpr size_t kBatch = 64;
  e.feed = feed->id;
  s->out.push_back({std::move(e), droppable});
  if (s->out.size() >= kBatch) Flush(s);
}

void DecodePool::Flush(DecodeScratch* s) { events_->PushAll(&s->out); }

void DecodePool::Decode(Feed* feed, Item& item, DecodeScratch* s) {
  if (feed->removed) {
    buffers_.Put(std::move(item.chunk));
    return;
  }
  switch (item.kind) {
    case Item::kConnected:
      feed->lines = std::make_unique<LineDecoder>(feed->opts.parser);
      Emit(feed,
           {.kind = FeedEvent::kConnected, .remote = std::move(item.remote)},
           false, s);
      return;
    case Item::kRemoved:
      feed->removed = true;
      feed->lines.reset();
      messages_.Forget(feed->id);
      Emit(feed, {.kind = FeedEvent::kRemoved}, false, s);
      return;
    case Item::kData:
      if (feed->lines != nullptr) {
        Emit(feed, {.kind = FeedEvent::kRead, .bytes = item.chunk.size}, true,
             s);
        // The thread's gather buffer, lent for a line that crosses into the
        // next chunk and taken back once this one is cut: only a feed with
        // a line under way keeps one.
        if (s->gather.capacity() != 0) {
          (void)feed->lines->SwapGatherBuffer(&s->gather);
        }
        feed->lines->Give({item.chunk.bytes.get(), item.chunk.size});
        if (DecodeGiven(feed, s)) {
          std::string taken;
          if (feed->lines->SwapGatherBuffer(&taken) &&
              taken.capacity() > s->gather.capacity()) {
            s->gather.swap(taken);
          }
        }
      }
      buffers_.Put(std::move(item.chunk));
      return;
    case Item::kEnd:
      if (feed->lines == nullptr) {  // a failed dial
        Emit(feed, {.kind = FeedEvent::kError, .error = item.error}, false, s);
        return;
      }
      feed->lines->End(item.error);
      (void)DecodeGiven(feed, s);
      return;
  }
}

bool DecodePool::DecodeGiven(Feed* feed, DecodeScratch* s) {
  for (;;) {
    if (feed->msg == nullptr) feed->msg = messages_.Get(feed->id);
    LineFate fate;
    const Clock::time_point start = Clock::now();
    const Error err = feed->lines->Next(feed->msg.get(), &fate, Wait::kNoWait);
    const std::chrono::nanoseconds took = Clock::now() - start;
    if (!err.ok()) {
      // Only the end that kEnd marked: what is given cannot fail.
      feed->lines.reset();
      if (err.IsEndOfStream()) {
        Emit(feed, {.kind = FeedEvent::kEndOfStream}, false, s);
      } else {
        Emit(feed,
             {.kind = FeedEvent::kError,
              .error =
                  Error::Wrap("VRS parser error from " + feed->source_id, err)},
             false, s);
      }
      return false;
    }
    if (fate.kind == LineFate::kNothingAtHand) {
      // Unused, it goes back for the feed's next line.
      messages_.PutFor(feed->id, std::move(feed->msg));
      return true;
    }
    if (fate.kind == LineFate::kMessage) {
      feed->delivered.store(true, std::memory_order_relaxed);
      Emit(feed,
           {.kind = FeedEvent::kMessage,
            .message = std::move(feed->msg),
            .carries_aclist = fate.carries_aclist,
            .line = fate.line,
            .decode_time = took},
           true, s);
      continue;
    }
    Emit(feed,
         {.kind = FeedEvent::kPassedOver,
          .fate = fate.kind,
          .line = fate.line,
          .text = std::string(fate.text.substr(0, FeedEvent::kMaxText)),
          .error = std::move(fate.error),
          .decode_time = took},
         true, s);
  }
}

}  // namespace feedprobe::vrs::feed_set_internal
