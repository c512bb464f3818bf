// FeedSet: many live feeds read at once on one event loop, their events
// handed to one receiver through one queue.
//
// Start() starts the set's threads: one event loop (epoll) that reads every
// connected feed without blocking, and a small pool of decode threads.
// Feeds are added (Add) and removed (Remove) at any time from any thread.
// Each feed connects with net::Dial's rules and error texts (DialOptions:
// its time-out bounds name resolution and connecting together, each
// address of a name gets its share, keep-alive as Dial sets it), without a
// thread of its own: an IP literal is connected to without blocking on the
// loop itself, its time-out a timer there, and a name is looked up on a
// small pool of lookup threads (two at most, the other lookups queued, the
// wait counted in the time-out), so that neither a slow lookup nor a
// connect that hangs holds up the loop or any other feed, and ten thousand
// hung connects cost ten thousand sockets, not threads. After end of
// stream or an error a feed waits out a capped, jittered backoff (as
// Session's) and connects again (unless FeedOptions::reconnect is off).
//
// What a feed reads is cut and decoded (LineDecoder, with the bounds of
// FeedOptions::parser) on the decode pool, one feed on one decode thread at
// a time, so that each feed's events keep their order while a busy feed
// delays no other feed's messages beyond the pool's share. Each read (of up
// to 64 KiB) is decoded where it lies; only a line that crosses reads is
// copied, into a buffer the decode thread lends while that line is under
// way. The loop and the decode threads, once out of work, pause for a
// millisecond before they wait to be woken, so that over many quiet feeds
// one wake-up serves many reads: an event may come that much later. Every event
// names its feed: kConnected, then kRead (the bytes of each read, as they
// arrive), kMessage and kPassedOver (a line that yielded no message), then
// kEndOfStream or kError; then, with reconnect, kConnected again and so on.
// kRemoved ends the events of a feed that Remove took out; once Close() has
// run and the queued events are taken, Next returns kDone.
//
// Bounds: per feed at most FeedSetOptions::max_pending_bytes of what was
// read waits to be decoded (the loop stops reading that feed meanwhile; each
// read waiting counts as its whole 64 KiB buffer, however few bytes it
// brought), and over all feeds the queued events are at most
// queue_capacity, their messages holding at most max_queued_bytes
// (HeldBytes summed; an empty queue takes any one message). The queue is
// shared fairly: of the feeds with events queued, each has an equal share
// of both bounds (a feed with nothing queued takes any one message). A
// kMessage or kPassedOver of a feed over its share, or of any feed when
// the queue is full and no feed is over its share, is dropped, never waited
// for, and counted (refused(), and FeedEvent::refused on the feed's next
// event that is queued); a feed under its share that finds the queue full
// takes the room of the newest kMessage, kPassedOver or kRead events of a
// feed over its own. So a feed that floods loses its own messages, not
// another feed's, and a receiver that falls behind costs messages, never
// memory, and never stalls the other feeds. A kRead is never lost: one
// that finds no room (or gives its room up) adds its bytes to the feed's
// next kRead queued, or to a kRead queued just before the feed's next
// event of the kinds below, so that a feed's kRead bytes sum to what it
// read. The events of connecting, ending and removing always queue (a few
// per connection attempt, which the backoff spaces); Add fails once
// queue_capacity removed feeds' kRemoved events wait to be taken, so that
// adding and removing feeds without taking their events costs no more
// memory than that.
//
// Receiving: one thread at a time calls Next or NextUntil; fd() is a
// descriptor, for the caller's own poll or epoll, that is readable while
// events wait (it must not be read or closed by the caller).
//
// Close() (also from the destructor) stops everything within a bounded
// time, also while every feed hangs in a connect or a lookup: a connect is
// closed at once, and a lookup under way is abandoned (its thread ends
// when getaddrinfo returns, touching nothing of the set). Remove ends a
// feed's dial the same way. Events queued before Close may still be taken.
// The FeedSet must outlive every call on it.
// Linux only.
#ifndef FEEDPROBE_VRS_FEED_SET_H_
#define FEEDPROBE_VRS_FEED_SET_H_

#include "feedprobe/export.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/net/dial.h"
#include "feedprobe/vrs/limits.h"
#include "feedprobe/vrs/lines.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {

/// One thing that happened to one feed of a FeedSet; see the file comment.
struct FeedEvent {
  /// What happened.
  enum Kind {
    /// Connected; `remote` names the server's address.
    kConnected,
    /// A read brought `bytes` bytes.
    kRead,
    /// A line decoded; `message` holds it (never null).
    kMessage,
    /// A line yielded no message: `fate` says why (kBlank, kOversized or
    /// kUndecodable, with `error` and `text`).
    kPassedOver,
    /// The server ended the stream in order.
    kEndOfStream,
    /// Connecting or reading failed; `error` says why.
    kError,
    /// Remove took the feed out; nothing more comes of it.
    kRemoved,
    /// The set was closed and every event before this was taken.
    kDone,
  };
  /// What happened.
  Kind kind = kDone;
  /// The feed, as Add returned it; 0 for kDone.
  uint64_t feed = 0;
  /// The message of a kMessage event; it belongs to the receiver.
  std::unique_ptr<VRSMessage> message{};
  /// For kMessage: whether its document had an "acList" array (a heartbeat
  /// has none; see LineFate::carries_aclist).
  bool carries_aclist = false;
  /// For kPassedOver: what became of the line.
  LineFate::Kind fate = LineFate::kBlank;
  /// For kMessage and kPassedOver: the line's number in its connection,
  /// from 1.
  uint64_t line = 0;
  /// For an undecodable line: its first kMaxText bytes, trimmed.
  std::string text{};
  /// For kError and an undecodable line: why.
  Error error{};
  /// For kConnected: the server's address ("127.0.0.1:33005").
  std::string remote{};
  /// For kRead: the bytes read (with those of the feed's reads whose
  /// kRead found no room since its last kRead queued; see the file
  /// comment).
  uint64_t bytes = 0;
  /// For kMessage and kPassedOver: how long cutting and decoding the line
  /// took on its decode thread (for a histogram of decode times).
  std::chrono::nanoseconds decode_time{0};
  /// The feed's kMessage and kPassedOver events dropped for want of room
  /// just before this one.
  uint64_t refused = 0;

  /// The most bytes of an undecodable line that `text` keeps.
  static constexpr size_t kMaxText = 1024;
};

/// How one feed of a FeedSet connects, reads and reconnects.
struct FeedOptions {
  /// Names the feed in read errors ("VRS parser error from SOURCE_ID:
  /// ..."); empty for the address.
  std::string source_id;
  /// How to connect (its `cancel` is the set's own and is ignored here).
  net::DialOptions dial;
  /// How to read and decode the stream (its stats, when set, must outlive
  /// the set; close_queues is ignored).
  ParserOptions parser;
  /// Whether to connect again after end of stream or an error.
  bool reconnect = true;
  /// The first wait before connecting again: more than zero, at most
  /// backoff_max.
  std::chrono::nanoseconds backoff_min = std::chrono::seconds(1);
  /// The longest wait before connecting again: at most one day.
  std::chrono::nanoseconds backoff_max = std::chrono::seconds(60);
  /// Drives the backoff's jitter; 0 for a seed of the system's choosing.
  uint64_t backoff_seed = 0;
};

/// How a FeedSet runs.
struct FeedSetOptions {
  /// The decode threads: 1 to 64.
  size_t decode_threads = 2;
  /// The most events waiting for the receiver: 1 to 2^20.
  size_t queue_capacity = 4096;
  /// The most HeldBytes of the queued messages: at least 1.
  size_t max_queued_bytes = kDefaultMaxQueuedBytes;
  /// The most bytes of one feed read and not yet decoded: at least 4096.
  size_t max_pending_bytes = size_t{1} << 20;
};

/// Whether a set can run with opts: an error naming the first option out
/// of range ("feed set options: decode_threads must be between 1 and 64,
/// not 0"; code() std::errc::invalid_argument), else the empty error.
FEEDPROBE_EXPORT Error CheckFeedSetOptions(const FeedSetOptions& opts);

/// Whether a feed can be read with opts, as CheckFeedSetOptions says it
/// ("feed options: ..."), opts.dial and opts.parser checked too.
FEEDPROBE_EXPORT Error CheckFeedOptions(const FeedOptions& opts);

/// Many live feeds on one event loop; see the file comment.
class FeedSet {
 public:
  /// Starts a set with no feed. Fails, starting nothing, when opts are out
  /// of range (CheckFeedSetOptions) or a thread or descriptor cannot be had.
  FEEDPROBE_EXPORT static Result<std::unique_ptr<FeedSet>> Start(
      const FeedSetOptions& opts = {});

  /// Close().
  FEEDPROBE_EXPORT ~FeedSet();
  FeedSet(const FeedSet&) = delete;
  FeedSet& operator=(const FeedSet&) = delete;

  /// Adds the feed at addr ("host:port", as net::Dial takes it) and starts
  /// connecting it; returns its number (from 1, never reused). Fails, adding
  /// nothing, when opts are out of range (CheckFeedOptions), addr does not
  /// split into a host and a port (net::Dial's error), the set is closed,
  /// or queue_capacity removed feeds' kRemoved events wait to be taken
  /// (std::errc::no_buffer_space: "add feed: 4096 removed feeds' events
  /// wait to be taken"; Next makes room). Any thread.
  FEEDPROBE_EXPORT Result<uint64_t> Add(std::string_view addr,
                                        FeedOptions opts = {});

  /// Takes feed out: its connection is closed (or its dial cancelled), what
  /// it read and did not decode is dropped, and its last event is kRemoved.
  /// Fails for a feed that this set does not hold (std::errc::
  /// invalid_argument: "remove feed 7: no such feed"), and once the set is
  /// closed ("remove feed 7: the feed set is closed"). Any thread.
  FEEDPROBE_EXPORT Error Remove(uint64_t feed);

  /// The next event, waiting for it; kDone once the set is closed and every
  /// event before was taken.
  FEEDPROBE_EXPORT FeedEvent Next();

  /// As Next(), but waits only until deadline: false, with *event left
  /// alone, when it passed first.
  FEEDPROBE_EXPORT bool NextUntil(
      std::chrono::steady_clock::time_point deadline, FeedEvent* event);

  /// Readable while events wait (or once the set is closed); see the file
  /// comment. Valid until the set is destroyed.
  FEEDPROBE_EXPORT int fd() const;

  /// The kMessage and kPassedOver events dropped for want of room, over all
  /// feeds, so far.
  FEEDPROBE_EXPORT uint64_t refused() const;

  /// Gives back a message taken from a kMessage event (null is ignored),
  /// for a later line of any feed to be decoded into: its aircraft list
  /// and texts keep their memory, so that a steady feed costs no
  /// allocation per message. A few are kept (some per decode thread), the
  /// rest freed. Optional; any thread.
  FEEDPROBE_EXPORT void Recycle(std::unique_ptr<VRSMessage> message);

  /// As Recycle(message), but for the next line of feed, the feed the
  /// message came from: a feed's aircraft are mostly the same from line to
  /// line, so their texts fit the memory they had and decoding allocates
  /// nothing. One message is kept per feed (the last given), until the
  /// feed is removed; for a feed that the set does not hold (or no longer),
  /// as Recycle(message). Optional; any thread.
  FEEDPROBE_EXPORT void Recycle(uint64_t feed,
                                std::unique_ptr<VRSMessage> message);

  /// Stops every feed and the set's threads; see the file comment. Any
  /// thread, any number of times (also while another waits in Next, which
  /// then gets what was queued and kDone); not from a signal handler.
  FEEDPROBE_EXPORT void Close();

 private:
  struct Impl;
  explicit FeedSet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_FEED_SET_H_
