// The parts of FeedSet: the event queue with its descriptor, a feed's
// state as the loop and the decode pool share it, and the pool.
#ifndef FEEDPROBE_SRC_VRS_FEED_SET_INTERNAL_H_
#define FEEDPROBE_SRC_VRS_FEED_SET_INTERNAL_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/io/reader.h"
#include "feedprobe/net/backoff.h"
#include "feedprobe/net/conn.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/feed_set.h"
#include "feedprobe/vrs/lines.h"

namespace feedprobe::vrs::feed_set_internal {

using Clock = std::chrono::steady_clock;

// An eventfd that any thread may signal, owned by whoever holds it last:
// a dial thread that outlives the loop may still signal it harmlessly.
class Waker {
 public:
  static Result<std::shared_ptr<Waker>> New();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void Wake(uint64_t n = 1) const;
  // Takes every signal; false when there were none.
  bool Take() const;
  int fd() const { return fd_; }

 private:
  explicit Waker(int fd) : fd_(fd) {}
  const int fd_;
};

// The events waiting for the receiver, bounded by count and held bytes;
// its waker is readable exactly while events wait (or once closed).
class EventQueue {
 public:
  EventQueue(size_t capacity, size_t budget, std::shared_ptr<Waker> ready)
      : capacity_(capacity), budget_(budget), ready_(std::move(ready)) {}
  // Queues e, or drops it (counted) when droppable and there is no room;
  // false when not queued.
  bool Push(FeedEvent e, bool droppable) FP_EXCLUDES(mu_);
  bool PopUntil(Clock::time_point deadline, FeedEvent* e) FP_EXCLUDES(mu_);
  void Close() FP_EXCLUDES(mu_);
  uint64_t refused() const { return refused_.load(); }

 private:
  const size_t capacity_;
  const size_t budget_;
  const std::shared_ptr<Waker> ready_;
  std::atomic<uint64_t> refused_{0};
  sync::Mutex mu_;
  sync::CondVar cv_;
  std::deque<FeedEvent> events_ FP_GUARDED_BY(mu_);
  size_t held_ FP_GUARDED_BY(mu_) = 0;
  bool closed_ FP_GUARDED_BY(mu_) = false;
};

// What the loop hands a feed's decoding, in order.
struct Item {
  enum Kind { kConnected, kData, kEnd, kRemoved } kind = kData;
  std::string data = {};  // kData: the bytes; kConnected: the remote address
  Error error = {};       // kEnd: EndOfStream() or the read error
};

// A Reader over the bytes handed to one connection's decoding: never
// waits; end of stream once End() was called and all is read.
class ChunkReader final : public Reader {
 public:
  Result<size_t> Read(std::span<char> buf) override { return TryRead(buf); }
  Result<size_t> TryRead(std::span<char> buf) override;
  void Append(std::string data) { chunks_.push_back(std::move(data)); }
  void End() { ended_ = true; }

 private:
  std::deque<std::string> chunks_;
  size_t offset_ = 0;  // into chunks_.front()
  bool ended_ = false;
};

// One feed: what the loop owns, what the loop and the decode pool share
// under mu, and what only the decode thread that holds it touches.
struct Feed {
  Feed(uint64_t id, std::string addr, FeedOptions opts, uint64_t seed)
      : id(id),
        addr(std::move(addr)),
        opts(std::move(opts)),
        source_id(this->opts.source_id.empty() ? this->addr
                                               : this->opts.source_id),
        backoff(this->opts.backoff_min, this->opts.backoff_max, seed) {}

  const uint64_t id;
  const std::string addr;
  const FeedOptions opts;
  const std::string source_id;

  // The loop's.
  enum Phase { kIdle, kDialing, kReading, kWaiting, kOver } phase = kIdle;
  net::Backoff backoff;
  Clock::time_point retry_at{};
  std::unique_ptr<net::Conn> conn;
  int fd = -1;
  bool paused = false;  // not read while too much waits to be decoded
  sync::Thread dialer;

  // The dial's, handed to the loop.
  sync::StopEvent cancel;
  sync::Mutex dial_mu;
  bool dial_done FP_GUARDED_BY(dial_mu) = false;
  Result<std::unique_ptr<net::Conn>> dialed FP_GUARDED_BY(dial_mu);

  // Shared by the loop and the decode pool.
  sync::Mutex mu;
  std::deque<Item> items FP_GUARDED_BY(mu);
  size_t pending FP_GUARDED_BY(mu) = 0;  // bytes of kData items
  bool scheduled FP_GUARDED_BY(mu) = false;
  std::atomic<bool> delivered{false};  // a message since the last connect

  // The decode thread's that holds the feed (scheduled).
  std::unique_ptr<ChunkReader> reader;
  std::unique_ptr<LineDecoder> lines;
  std::unique_ptr<VRSMessage> msg;
  uint64_t refused = 0;  // dropped since the last event queued
  bool removed = false;
};

// The decode threads and the feeds they are to work on.
class DecodePool {
 public:
  DecodePool(EventQueue* events, std::shared_ptr<Waker> loop, size_t most)
      : events_(events), loop_(std::move(loop)), most_pending_(most) {}
  ~DecodePool() { Stop(); }
  Error Start(size_t threads);
  // Queues item for feed, and the feed for a decode thread.
  void Hand(const std::shared_ptr<Feed>& feed, Item item) FP_EXCLUDES(mu_);
  void Stop() FP_EXCLUDES(mu_);

 private:
  void Run() FP_EXCLUDES(mu_);
  void Work(std::shared_ptr<Feed> feed);
  void Decode(Feed* feed, const Item& item);
  void Emit(Feed* feed, FeedEvent e, bool droppable);

  EventQueue* const events_;
  const std::shared_ptr<Waker> loop_;
  const size_t most_pending_;
  std::vector<sync::Thread> threads_;
  sync::Mutex mu_;
  sync::CondVar cv_;
  std::deque<std::shared_ptr<Feed>> ready_ FP_GUARDED_BY(mu_);
  bool stopping_ FP_GUARDED_BY(mu_) = false;
};

}  // namespace feedprobe::vrs::feed_set_internal

#endif  // FEEDPROBE_SRC_VRS_FEED_SET_INTERNAL_H_
