// The parts of FeedSet: the event queue with its descriptor, a feed's
// state as the loop and the decode pool share it, and the pool.
#ifndef FEEDPROBE_SRC_VRS_FEED_SET_INTERNAL_H_
#define FEEDPROBE_SRC_VRS_FEED_SET_INTERNAL_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/io/reader.h"
#include "feedprobe/net/conn.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/feed_set.h"
#include "feedprobe/vrs/lines.h"
#include "src/net/backoff.h"
#include "src/net/dial_internal.h"

namespace feedprobe::vrs::feed_set_internal {

using Clock = std::chrono::steady_clock;

// A queue in one growing array, for the hot hand-overs: a deque takes a
// block from the heap every few entries and gives it back as they go; this
// grows to the most entries it held and then allocates nothing. What is
// popped is left moved-from in its slot.
template <typename T>
class Ring {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& front() { return slots_[head_]; }
  void push_back(T v) {
    if (size_ == slots_.size()) Grow();
    slots_[(head_ + size_) % slots_.size()] = std::move(v);
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) % slots_.size();
    --size_;
  }
  T& at(size_t i) { return slots_[(head_ + i) % slots_.size()]; }
  // Takes out the i-th from the front, the later ones moving up: O(size).
  void erase(size_t i) {
    for (; i + 1 < size_; ++i) at(i) = std::move(at(i + 1));
    at(size_ - 1) = T{};
    --size_;
  }
  void clear() {
    while (!empty()) {
      front() = T{};
      pop_front();
    }
  }

 private:
  void Grow() {
    std::vector<T> bigger(std::max<size_t>(8, 2 * slots_.size()));
    for (size_t i = 0; i < size_; ++i) {
      bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    }
    slots_ = std::move(bigger);
    head_ = 0;
  }
  std::vector<T> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
};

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

// The events waiting for the receiver, bounded by count and held bytes,
// and shared out fairly among the feeds that have events queued: a feed
// over its share (queue_capacity and max_queued_bytes over those feeds) has
// its droppable events refused, and a feed under its share that finds the
// queue full takes the room of the newest droppable events of feeds over
// theirs. Its waker is readable exactly while events wait (or once closed).
class EventQueue {
 public:
  EventQueue(size_t capacity, size_t budget, std::shared_ptr<Waker> ready)
      : capacity_(capacity), budget_(budget), ready_(std::move(ready)) {}
  // An event to queue, and whether it may be dropped for want of room.
  struct Out {
    FeedEvent event;
    bool droppable = false;
  };
  // Queues each of *out (the events of one feed) in order, or drops it
  // (counted) when droppable and there is no room for it, under one lock
  // and with one wake-up. A dropped kRead is not lost: its bytes go with
  // the feed's next kRead queued, or before its next event that is never
  // dropped. Empties *out.
  void PushAll(std::vector<Out>* out) FP_EXCLUDES(mu_);
  bool PopUntil(Clock::time_point deadline, FeedEvent* e) FP_EXCLUDES(mu_);
  void Close() FP_EXCLUDES(mu_);
  uint64_t refused() const { return refused_.load(); }
  // Remove's, for a feed's kRemoved to come; once taken it is no longer
  // counted.
  void ExpectRemoved() { removing_.fetch_add(1, std::memory_order_relaxed); }
  // The kRemoved events to come or waiting to be taken.
  size_t removing() const { return removing_.load(std::memory_order_relaxed); }

 private:
  // A feed's part of the queue.
  struct Share {
    size_t events = 0;        // droppable, queued
    size_t bytes = 0;         // their HeldBytes
    uint64_t refused = 0;     // dropped since its last event queued
    uint64_t read_bytes = 0;  // of kReads dropped, for its next one
    uint64_t passed = 0;      // Evict's: the eviction that passed it over
  };
  // Each with its HeldBytes, counted once.
  struct Held {
    FeedEvent event;
    size_t cost = 0;
    bool droppable = false;
  };
  // The feed's share, made when it has none (references stay valid until
  // its kRemoved is taken).
  Share& ShareOf(uint64_t feed) FP_REQUIRES(mu_);
  void Queue(Share* s, Out* o, size_t cost) FP_REQUIRES(mu_);
  bool Admit(uint64_t feed, const Share& s, size_t cost) FP_REQUIRES(mu_);
  // Drops the newest droppable event of a feed other than `for_feed` that
  // holds more than its share (among `feeds`), after which that feed has
  // nothing never-dropped queued; false when there is none.
  bool Evict(uint64_t for_feed, size_t feeds) FP_REQUIRES(mu_);
  // Whether s holds more than a share of the queue among `feeds` feeds.
  bool OverShare(const Share& s, size_t feeds) const FP_REQUIRES(mu_);

  const size_t capacity_;
  const size_t budget_;
  const std::shared_ptr<Waker> ready_;
  std::atomic<uint64_t> refused_{0};
  std::atomic<size_t> removing_{0};
  sync::Mutex mu_;
  sync::CondVar cv_;
  Ring<Held> events_ FP_GUARDED_BY(mu_);
  size_t held_ FP_GUARDED_BY(mu_) = 0;
  // Every feed that had events, until its kRemoved is taken.
  std::unordered_map<uint64_t, Share> shares_ FP_GUARDED_BY(mu_);
  size_t busy_ FP_GUARDED_BY(mu_) = 0;  // feeds with droppable events queued
  uint64_t cached_feed_ FP_GUARDED_BY(mu_) = 0;  // ShareOf's last
  Share* cached_ FP_GUARDED_BY(mu_) = nullptr;
  uint64_t evictions_ FP_GUARDED_BY(mu_) = 0;
  bool closed_ FP_GUARDED_BY(mu_) = false;
};

// The bytes asked of a socket at a time: a whole document of some
// hundred aircraft, so that most lines lie in one read and are decoded
// where they lie.
constexpr size_t kReadSize = 65536;

// One read's bytes, in a buffer of kReadSize bytes that nothing clears
// before a read fills it (a string would be, as it grew).
struct Chunk {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// Read buffers handed back once decoded, so that a socket read costs no
// allocation once the set runs: a few kept, the rest freed.
class Buffers {
 public:
  // A buffer of kReadSize bytes, one handed back if any; size 0.
  Chunk Get() FP_EXCLUDES(mu_);
  void Put(Chunk c) FP_EXCLUDES(mu_);

 private:
  sync::Mutex mu_;
  std::vector<Chunk> free_ FP_GUARDED_BY(mu_);
};

// Messages given back by the receiver, for the decoding to reuse: a few
// for any feed (their memory is what a large message grew to), and one per
// feed for that feed's next line.
class Messages {
 public:
  explicit Messages(size_t keep) : keep_(keep) {}
  // The feed's message, else one given back for any, else a new one.
  std::unique_ptr<VRSMessage> Get(uint64_t feed) FP_EXCLUDES(mu_);
  // For any feed; null is ignored.
  void Put(std::unique_ptr<VRSMessage> m) FP_EXCLUDES(mu_);
  // For feed's next line; the one it held before goes to any.
  void PutFor(uint64_t feed, std::unique_ptr<VRSMessage> m) FP_EXCLUDES(mu_);
  // The feed's message, if any, freed: the feed is gone.
  void Forget(uint64_t feed) FP_EXCLUDES(mu_);

 private:
  void PutLocked(std::unique_ptr<VRSMessage>* m) FP_REQUIRES(mu_);
  const size_t keep_;
  sync::Mutex mu_;
  std::vector<std::unique_ptr<VRSMessage>> free_ FP_GUARDED_BY(mu_);
  std::unordered_map<uint64_t, std::unique_ptr<VRSMessage>> by_feed_
      FP_GUARDED_BY(mu_);
};

// What the decode pool and the resolver tell the loop: feeds whose lookup
// is in, and feeds read no longer for their backlog that may read again.
// Owned by whoever lets go last, as a lookup thread may outlive the set.
struct Inbox {
  explicit Inbox(std::shared_ptr<Waker> w) : wake(std::move(w)) {}
  void Resolved(uint64_t id) FP_EXCLUDES(mu);
  void Resume(uint64_t id) FP_EXCLUDES(mu);
  const std::shared_ptr<Waker> wake;
  sync::Mutex mu;
  std::vector<uint64_t> resolved FP_GUARDED_BY(mu);
  std::vector<uint64_t> resumed FP_GUARDED_BY(mu);
};

// What the loop hands a feed's decoding, in order.
struct Item {
  enum Kind { kConnected, kData, kEnd, kRemoved } kind = kData;
  Chunk chunk = {};         // kData: the bytes
  std::string remote = {};  // kConnected: the remote address
  Error error = {};         // kEnd: EndOfStream() or the read error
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
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  const uint64_t id;
  const std::string addr;
  const FeedOptions opts;
  const std::string source_id;

  // The loop's.
  enum Phase {
    kIdle,
    kResolving,   // lookup: a request to the resolver
    kConnecting,  // a connect under way on `connecting`
    kReading,
    kWaiting,  // the backoff, till retry_at
    kOver,
  } phase = kIdle;
  net::Backoff backoff;
  std::unique_ptr<net::Conn> conn;
  int fd = -1;
  bool paused = false;  // not read while too much waits to be decoded
  uint64_t timer = 0;   // the generation of its one live timer
  // A dial: its endpoints, the next to try, the deadline of it all
  // (time_point::max(): none), the first failure, and what is under way.
  std::vector<net::dial_internal::Endpoint> endpoints;
  size_t next_endpoint = 0;
  int self_connects = 0;
  Clock::time_point dial_deadline{};
  Error first_error;
  net::dial_internal::Started connecting{};
  std::shared_ptr<net::dial_internal::LookupRequest> lookup;

  // Shared by the loop and the decode pool.
  sync::Mutex mu;
  Ring<Item> items FP_GUARDED_BY(mu);
  // Of the kData items: kReadSize each, the memory they hold.
  size_t pending FP_GUARDED_BY(mu) = 0;
  bool scheduled FP_GUARDED_BY(mu) = false;
  std::atomic<bool> delivered{false};  // a message since the last connect

  // The decode thread's that holds the feed (scheduled): the decoder of
  // the connection, given each chunk in turn.
  std::unique_ptr<LineDecoder> lines;
  std::unique_ptr<VRSMessage> msg;
  bool removed = false;
};

// What a decode thread keeps from one feed to the next: the buffer it
// lends each for a line that crosses chunks, and the events of the feed at
// hand, queued together.
struct DecodeScratch {
  std::string gather;
  std::vector<EventQueue::Out> out;
};

// A thread of the set that ran out of work pauses this long before it
// waits to be woken, so that with many quiet feeds one wake-up serves
// many of them (at the cost of this much latency at most).
constexpr auto kNap = std::chrono::milliseconds(1);

// The decode threads and the feeds they are to work on.
class DecodePool {
 public:
  DecodePool(EventQueue* events, std::shared_ptr<Inbox> loop, size_t most,
             size_t threads)
      : events_(events),
        loop_(std::move(loop)),
        most_pending_(most),
        messages_(4 * threads + 4) {}
  ~DecodePool() { Stop(); }
  Error Start(size_t threads);
  // Queues item for feed, and the feed for a decode thread.
  void Hand(const std::shared_ptr<Feed>& feed, Item item) FP_EXCLUDES(mu_);
  // As Hand, but a feed to be scheduled goes to *later, for Schedule to
  // queue all at once (one lock and a wake-up for a loop's turn, not one
  // per read); returns the feed's pending bytes.
  size_t HandLater(const std::shared_ptr<Feed>& feed, Item item,
                   std::vector<std::shared_ptr<Feed>>* later);
  void Schedule(std::vector<std::shared_ptr<Feed>>* feeds) FP_EXCLUDES(mu_);
  void Stop() FP_EXCLUDES(mu_);
  Buffers* buffers() { return &buffers_; }
  Messages* messages() { return &messages_; }

 private:
  void Run() FP_EXCLUDES(mu_);
  // The next feed to work on, into *feed; after_work: pause first when
  // there is none (kNap). False once stopping.
  bool Take(bool after_work, std::shared_ptr<Feed>* feed) FP_EXCLUDES(mu_);
  void Work(std::shared_ptr<Feed> feed, DecodeScratch* s);
  void Decode(Feed* feed, Item& item, DecodeScratch* s);
  // Cuts and decodes what the feed's decoder was given, to events; false
  // once its connection ended (the decoder gone).
  bool DecodeGiven(Feed* feed, DecodeScratch* s);
  // Adds e to the feed's events in s, queued by Flush (at the latest when
  // the thread lets go of the feed, so that each feed's events keep their
  // order).
  void Emit(Feed* feed, FeedEvent e, bool droppable, DecodeScratch* s);
  void Flush(DecodeScratch* s);

  EventQueue* const events_;
  const std::shared_ptr<Inbox> loop_;
  const size_t most_pending_;
  Buffers buffers_;
  Messages messages_;
  std::vector<sync::Thread> threads_;
  sync::Mutex mu_;
  sync::CondVar cv_;
  std::deque<std::shared_ptr<Feed>> ready_ FP_GUARDED_BY(mu_);
  size_t idle_ FP_GUARDED_BY(mu_) = 0;  // threads waiting for a feed
  bool stopping_ FP_GUARDED_BY(mu_) = false;
};

}  // namespace feedprobe::vrs::feed_set_internal

#endif  // FEEDPROBE_SRC_VRS_FEED_SET_INTERNAL_H_
