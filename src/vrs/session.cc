/*
 * Runs a background thread that dials an address, parses messages from the connection and hands
 * them to the caller as events. Start() validates the options and the address, then launches
 * State::Run(), which loops over dialling, reading and backing off. Events pass through a bounded
 * queue, filled by Emit() on the thread and drained by Next() or NextUntil() on the caller's side.
 * Stopping works from outside the thread: the stop event, the closed connection and the closed
 * queue each end a different kind of wait, and the destructor then joins.
 */
#include "feedprobe/vrs/session.h"

#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "feedprobe/net/conn.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/parser.h"
#include "src/net/backoff.h"

namespace feedprobe::vrs {
namespace {

Error OptionError(const std::string& what) {
  return Error::New("session options: " + what,
                    std::make_error_code(std::errc::invalid_argument));
}

std::string Nanos(std::chrono::nanoseconds d) {
  return std::to_string(d.count()) + "ns";
}

}  // namespace

// Returns the first violation found, so later checks may rely on earlier ones.
Error CheckSessionOptions(const SessionOptions& opts) {
  if (opts.queue_capacity < 1 ||
      opts.queue_capacity > Session::kMaxQueueCapacity) {
    return OptionError("queue_capacity must be between 1 and " +
                       std::to_string(Session::kMaxQueueCapacity) + ", not " +
                       std::to_string(opts.queue_capacity));
  }
  if (opts.max_queued_bytes < 1) {
    return OptionError("max_queued_bytes must be at least 1, not 0");
  }
  if (opts.backoff_min <= std::chrono::nanoseconds::zero()) {
    return OptionError("backoff_min must be more than 0, not " +
                       Nanos(opts.backoff_min));
  }
  // With backoff_min already positive, this and the next check bound both delays: 0 < min <= max
  // <= kMaxBackoff. A minimum of 100ns with a maximum of 50ns fails here.
  if (opts.backoff_max < opts.backoff_min) {
    return OptionError("backoff_max must be at least backoff_min (" +
                       Nanos(opts.backoff_min) + "), not " +
                       Nanos(opts.backoff_max));
  }
  if (opts.backoff_max > Session::kMaxBackoff) {
    return OptionError("backoff_max must be at most " +
                       Nanos(Session::kMaxBackoff) + ", not " +
                       Nanos(opts.backoff_max));
  }
  if (Error err = net::CheckDialOptions(opts.dial); !err.ok()) {
    return Error::Wrap("session options", err);
  }
  if (Error err = CheckParserOptions(opts.parser); !err.ok()) {
    return Error::Wrap("session options", err);
  }
  return Error();
}

struct Session::State {
  // The queue's limits are read from the member opts, since o has been moved from by then; this
  // needs opts declared before events.
  State(std::string_view a, SessionOptions o)
      : addr(a),
        opts(std::move(o)),
        events(opts.queue_capacity, opts.max_queued_bytes) {}

  void Run();
  // Reads one connection until it ends; returns whether it delivered a
  // message. *err is the read error (EndOfStream() at end of stream).
  bool ReadConn(net::Conn* conn, Error* err);
  // Queues e (a message costing its HeldBytes); false once the queue is
  // closed (the session is stopped).
  bool Emit(SessionEvent e);
  void Stop();

  // The address and options are const, so both threads read them without the lock.
  const std::string addr;
  const SessionOptions opts;
  sync::StopEvent stop;
  sync::Queue<SessionEvent> events;
  sync::Mutex mu;
  // The connection being read, for Stop() to close.
  std::shared_ptr<net::Conn> conn FP_GUARDED_BY(mu);
  sync::Thread thread;
};

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Session>> Session::Start(std::string_view addr,
                                                SessionOptions opts) {
  // Must precede the construction of State, which sizes its queue from these options.
  if (Error err = CheckSessionOptions(opts); !err.ok()) return {nullptr, err};
  // Refused at once: dialling it again and again could never succeed.
  if (Result<net::HostPort> hp = net::SplitHostPort(addr); !hp.err.ok()) {
    return {nullptr, Error::Wrap("dial tcp", hp.err)};
  }
  std::unique_ptr<Session> s(
      new Session(std::make_unique<State>(addr, std::move(opts))));
  // The thread holds a bare pointer to State, which stays valid because ~Session() joins before
  // state_ is freed.
  Result<sync::Thread> t =
      sync::Thread::Start([p = s->state_.get()] { p->Run(); },
                          {.block_signals = true, .name = "session"});
  if (!t.err.ok()) return {nullptr, Error::Wrap("start session", t.err)};
  // Run() may already be executing here, so it must not touch this member.
  s->state_->thread = std::move(t.value);
  return {std::move(s), Error()};
}

Session::~Session() {
  state_->Stop();
  state_->thread.Join();
}

void Session::Stop() { state_->Stop(); }

const std::string& Session::addr() const { return state_->addr; }

void Session::State::Stop() {
  // Set before the connection and queue are closed, so that when Run() sees either fail it finds
  // the stop event set and reports no error.
  stop.Stop();
  std::shared_ptr<net::Conn> c;
  {
    // The copy keeps the connection alive after the lock is released, even if Run() drops its own
    // reference meanwhile.
    sync::MutexLock lock(&mu);
    c = conn;
  }
  // Wakes a read in progress; a send waiting for room wakes on the close of
  // the queue, a dial and a backoff on the stop event.
  if (c != nullptr) (void)c->Close();
  events.Close();
}

SessionEvent Session::Next() {
  SessionEvent e;
  (void)NextUntil(std::chrono::steady_clock::time_point::max(), &e);
  return e;
}

// False means only that the deadline passed; the end of the session counts as an event and returns
// true.
bool Session::NextUntil(std::chrono::steady_clock::time_point deadline,
                        SessionEvent* event) {
  switch (state_->events.ReceiveUntil(deadline, event)) {
    case sync::ReceiveStatus::kReceived:
      return true;
    case sync::ReceiveStatus::kClosed:
      *event = SessionEvent{};  // kDone
      return true;
    case sync::ReceiveStatus::kTimedOut:
      break;
  }
  return false;
}

bool Session::State::Emit(SessionEvent e) {
  // Computed in its own statement because e is moved from in the next, and argument evaluation
  // order is unspecified.
  const size_t cost = e.message != nullptr ? HeldBytes(*e.message) : 0;
  return events.Send(std::move(e), cost);
}

void Session::State::Run() {
  // A nonzero seed makes the backoff repeatable; 0 asks for a random one.
  const uint64_t seed =
      opts.backoff_seed != 0 ? opts.backoff_seed : std::random_device{}();
  net::Backoff backoff(opts.backoff_min, opts.backoff_max, seed);
  net::DialOptions dial = opts.dial;
  dial.cancel = &stop;
  while (!stop.stopped()) {
    bool delivered = false;
    Result<std::unique_ptr<net::Conn>> dialed = net::Dial(addr, dial);
    if (!dialed.err.ok()) {
      // A dial cancelled by Stop() ends the loop without an error event.
      if (stop.stopped()) break;
      if (!Emit({.kind = SessionEvent::kError, .error = dialed.err})) break;
    } else {
      std::shared_ptr<net::Conn> c = std::move(dialed.value);
      {
        // Stop() either finds the connection here or has already set the
        // stop event, which is looked at under the same lock.
        sync::MutexLock lock(&mu);
        if (stop.stopped()) break;
        conn = c;
      }
      // Stays unset if Emit() fails, but then the stop check below leaves the loop before it is
      // read.
      Error err;
      if (Emit({.kind = SessionEvent::kConnected, .remote = c->RemoteAddr()})) {
        delivered = ReadConn(c.get(), &err);
      }
      {
        sync::MutexLock lock(&mu);
        conn.reset();
      }
      (void)c->Close();
      if (stop.stopped()) break;
      const bool sent =
          err.IsEndOfStream()
              ? Emit({.kind = SessionEvent::kEndOfStream})
              : Emit({.kind = SessionEvent::kError, .error = err});
      if (!sent) break;
    }
    if (!opts.reconnect) break;
    // Only a delivered message resets the delays, so a peer that accepts and hangs up at once is
    // not redialled at the initial pace.
    if (delivered) backoff.Reset();
    if (stop.WaitFor(backoff.Next())) break;
  }
  // Also reached without Stop(), when reconnect is off; closing the queue is what lets the caller
  // receive kDone.
  events.Close();
}

bool Session::State::ReadConn(net::Conn* c, Error* err) {
  const std::string& id = opts.source_id.empty() ? addr : opts.source_id;
  // A new parser for each connection, so no partial input carries over from the last one.
  std::unique_ptr<Parser> parser = NewParser(c, id, opts.parser);
  bool delivered = false;
  for (;;) {
    Result<std::unique_ptr<VRSMessage>> r = parser->ReadMessage();
    // End of stream is passed on unwrapped, for Run() to tell it from a failure; any other error
    // ends the connection too.
    if (!r.err.ok()) {
      *err = r.err.IsEndOfStream()
                 ? r.err
                 : Error::Wrap("VRS parser error from " + id, r.err);
      return delivered;
    }
    if (!Emit(
            {.kind = SessionEvent::kMessage, .message = std::move(r.value)})) {
      return delivered;  // stopped
    }
    delivered = true;
  }
}

}  // namespace feedprobe::vrs
