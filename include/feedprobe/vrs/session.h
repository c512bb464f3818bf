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
// exponential backoff: net::Backoff, started over after a connection that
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
#include "feedprobe/net/conn.h"
#include "feedprobe/net/dial.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/message.h"
#include "feedprobe/vrs/parser.h"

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
  /// more while the queue is full. At least 1.
  size_t queue_capacity = 100;
  /// Whether to connect again after end of stream or an error.
  bool reconnect = false;
  /// The first wait before connecting again (see net::Backoff: zero or
  /// less is taken as 1 ms).
  std::chrono::nanoseconds backoff_min = std::chrono::seconds(1);
  /// The longest wait before connecting again.
  std::chrono::nanoseconds backoff_max = std::chrono::seconds(60);
  /// Drives the backoff's jitter; 0 for a seed of the system's choosing.
  uint64_t backoff_seed = 0;
};

/// One live feed on a thread of its own; see the file comment.
class FEEDPROBE_EXPORT Session {
 public:
  /// Starts a session with the feed at addr ("host:port", as net::Dial
  /// takes it). Fails only when its thread cannot be started.
  static Result<std::unique_ptr<Session>> Start(std::string_view addr,
                                                SessionOptions opts = {});

  /// Stop(), then joins the session's thread.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// The next event, waiting for it; kDone once the session has ended and
  /// everything before was taken.
  SessionEvent Next();

  /// As Next(), but waits only until deadline: false, with *event left
  /// alone, when it passed first.
  bool NextUntil(std::chrono::steady_clock::time_point deadline,
                 SessionEvent* event);

  /// Ends the session; see the file comment. Any thread, any time, any
  /// number of times.
  void Stop();

  /// The address the session connects to.
  const std::string& addr() const { return addr_; }

 private:
  Session(std::string_view addr, SessionOptions opts);
  void Run();
  // Reads one connection until it ends; returns whether it delivered a
  // message. *err is the read error (EndOfStream() at end of stream).
  bool ReadConn(net::Conn* conn, Error* err);
  // Queues e; false once the queue is closed (the session is stopped).
  bool Emit(SessionEvent e);

  const std::string addr_;
  const SessionOptions opts_;
  sync::StopEvent stop_;
  sync::Queue<SessionEvent> events_;
  sync::Mutex mu_;
  // The connection being read, for Stop() to close.
  std::shared_ptr<net::Conn> conn_ FP_GUARDED_BY(mu_);
  sync::Thread thread_;
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_SESSION_H_
