// Session: one live feed, read on a thread of its own, handed to its
// receiver as a sequence of events.
//
// Start() starts the session's thread and returns at once; the thread
// connects to the address (net::Dial, with the session's DialOptions), reads
// the connection with a Parser and queues what happens as SessionEvents, in
// the order it happens: kConnected, then a kMessage for each message that
// decodes, then either kEndOfStream (the server closed the stream in order)
// or kError (connecting or reading failed, the error wrapped as "VRS parser
// error from <source_id>: <read error>", or as Dial's own error). Without
// reconnect the session then ends; with it, it waits (capped, jittered
// exponential backoff: the k-th wait is drawn from [b/2, b], where b =
// min(backoff_min * 2^k, backoff_max), started over after a connection that
// delivered a message) and connects again, and so on until stopped. Once
// the session has ended and its queued events are taken, Next() returns
// kDone, and goes on returning it.
//
// Stop() ends the session from any thread at any time, also while its
// thread is blocked connecting, reading, waiting out a backoff or waiting
// for room in a full event queue: it closes the connection and the queue,
// so the thread ends within milliseconds. Events queued before Stop() may
// still be taken; after them Next() returns kDone. No error is reported for
// what Stop() interrupts. The destructor stops the session and joins its
// thread, so nothing of it outlives the Session.
//
// One thread at a time takes events (Next, NextUntil); Stop() may be called
// from any thread, including while another is blocked in Next(), and from a
// SignalForwarder's function (sync/signal.h), though not from a signal
// handler. The Session must outlive every call on it: destroy it only once
// no thread is inside Next() or Stop(). The session's thread blocks every
// signal. Linux only.
//
// Bounds: the session's Parser has the bounds of ParserOptions (by default
// kDefaultMaxLineBytes per line, kDefaultMaxDecodedBytes per message), and
// the messages waiting for the receiver hold at most max_queued_bytes
// (kDefaultMaxQueuedBytes) of HeldBytes, so a receiver that falls behind
// stops the reading, not the memory. Start() checks every option and the
// address's form before it starts anything (CheckSessionOptions); what
// stays undefined is destroying the Session while a thread is in one of its
// calls.
//
//   auto [session, err] = Session::Start("localhost:33005");
//   for (SessionEvent e = session->Next(); e.kind != SessionEvent::kDone;
//        e = session->Next()) { ... }
#ifndef FEEDPROBE_VRS_SESSION_H_
#define FEEDPROBE_VRS_SESSION_H_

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

/// One thing that happened to a session; see the file comment.
struct SessionEvent {
  /// What happened.
  enum Kind {
    /// Connected; `remote` names the server's address.
    kConnected,
    /// A message decoded; `message` holds it (never null).
    kMessage,
    /// The server ended the stream in order.
    kEndOfStream,
    /// Connecting or reading failed; `error` says why (its code() is the
    /// system's, std::errc::connection_reset and so on).
    kError,
    /// The session has ended (stopped, or over without reconnect) and
    /// every event before this was taken; nothing more will come.
    kDone,
  };
  /// What happened.
  Kind kind = kDone;
  /// The message of a kMessage event; it belongs to the receiver.
  std::unique_ptr<VRSMessage> message{};
  /// The error of a kError event; empty otherwise.
  Error error{};
  /// The server's address ("127.0.0.1:33005") of a kConnected event.
  std::string remote{};
};

/// How a Session connects, reads and reconnects.
struct SessionOptions {
  /// Names the feed in read errors ("VRS parser error from SOURCE_ID:
  /// ..."); empty for the address.
  std::string source_id;
  /// How to connect: the time-out and keep-alive. Its `cancel` is the
  /// session's own and is ignored here.
  net::DialOptions dial;
  /// How to read and decode the stream.
  ParserOptions parser;
  /// How many events may wait for the receiver; the thread reads nothing
  /// more while the queue is full. 1 to kMaxQueueCapacity.
  size_t queue_capacity = 100;
  /// The most memory that the queued messages may hold, their HeldBytes
  /// summed; the thread reads nothing more while the next message would
  /// pass it (but an empty queue takes any one message). At least 1.
  size_t max_queued_bytes = kDefaultMaxQueuedBytes;
  /// Whether to connect again after end of stream or an error.
  bool reconnect = false;
  /// The first wait before connecting again (see the file comment): more
  /// than zero, at most backoff_max.
  std::chrono::nanoseconds backoff_min = std::chrono::seconds(1);
  /// The longest wait before connecting again: at most kMaxBackoff.
  std::chrono::nanoseconds backoff_max = std::chrono::seconds(60);
  /// Drives the backoff's jitter; 0 for a seed of the system's choosing.
  uint64_t backoff_seed = 0;
};

/// Whether a session can run with opts: an error naming the first option
/// out of range ("session options: queue_capacity must be between 1 and
/// 1048576, not 0"; code() std::errc::invalid_argument), else the empty
/// error. Besides its own fields, opts.parser is checked
/// (CheckParserOptions) and opts.dial as net::Dial checks it
/// (net::CheckDialOptions).
FEEDPROBE_EXPORT Error CheckSessionOptions(const SessionOptions& opts);

/// One live feed on a thread of its own; see the file comment.
class Session {
 public:
  /// The largest SessionOptions::queue_capacity: 2^20 events.
  static constexpr size_t kMaxQueueCapacity = size_t{1} << 20;
  /// The largest SessionOptions::backoff_max: one day.
  static constexpr std::chrono::nanoseconds kMaxBackoff =
      std::chrono::hours(24);

  /// Starts a session with the feed at addr ("host:port", as net::Dial
  /// takes it). Fails, starting nothing, when opts are out of range
  /// (CheckSessionOptions' error) or addr does not split into a host and a
  /// port (net::Dial's error: "dial tcp: address 127.0.0.1:70000: invalid
  /// port"), with or without reconnect; otherwise only when its thread
  /// cannot be started.
  FEEDPROBE_EXPORT static Result<std::unique_ptr<Session>> Start(
      std::string_view addr, SessionOptions opts = {});

  /// Stop(), then joins the session's thread.
  FEEDPROBE_EXPORT ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// The next event, waiting for it; kDone once the session has ended and
  /// everything before was taken.
  FEEDPROBE_EXPORT SessionEvent Next();

  /// As Next(), but waits only until deadline: false, with *event left
  /// alone, when it passed first.
  FEEDPROBE_EXPORT bool NextUntil(
      std::chrono::steady_clock::time_point deadline, SessionEvent* event);

  /// Ends the session; see the file comment. Any thread, any time, any
  /// number of times.
  FEEDPROBE_EXPORT void Stop();

  /// The address the session connects to.
  FEEDPROBE_EXPORT const std::string& addr() const;

 private:
  // The state the session's thread shares with its receiver; its own file,
  // so that this header pulls in no threads, locks or queues.
  struct State;
  explicit Session(std::unique_ptr<State> state);

  // Shared with the thread, which the destructor joins first.
  std::unique_ptr<State> state_;
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_SESSION_H_
