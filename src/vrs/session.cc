#include "feedprobe/vrs/session.h"

#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "feedprobe/net/backoff.h"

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

Session::Session(std::string_view addr, SessionOptions opts)
    : addr_(addr),
      opts_(std::move(opts)),
      events_(opts_.queue_capacity, opts_.max_queued_bytes) {}

Result<std::unique_ptr<Session>> Session::Start(std::string_view addr,
                                                SessionOptions opts) {
  if (Error err = CheckSessionOptions(opts); !err.ok()) return {nullptr, err};
  // Refused at once: dialling it again and again could never succeed.
  if (Result<net::HostPort> hp = net::SplitHostPort(addr); !hp.err.ok()) {
    return {nullptr, Error::Wrap("dial tcp", hp.err)};
  }
  std::unique_ptr<Session> s(new Session(addr, std::move(opts)));
  Result<sync::Thread> t = sync::Thread::Start(
      [p = s.get()] { p->Run(); }, {.block_signals = true, .name = "session"});
  if (!t.err.ok()) return {nullptr, Error::Wrap("start session", t.err)};
  s->thread_ = std::move(t.value);
  return {std::move(s), Error()};
}

Session::~Session() {
  Stop();
  thread_.Join();
}

void Session::Stop() {
  stop_.Stop();
  std::shared_ptr<net::Conn> conn;
  {
    sync::MutexLock lock(&mu_);
    conn = conn_;
  }
  // Wakes a read in progress; a send waiting for room wakes on the close of
  // the queue, a dial and a backoff on the stop event.
  if (conn != nullptr) (void)conn->Close();
  events_.Close();
}

SessionEvent Session::Next() {
  SessionEvent e;
  (void)NextUntil(std::chrono::steady_clock::time_point::max(), &e);
  return e;
}

bool Session::NextUntil(std::chrono::steady_clock::time_point deadline,
                        SessionEvent* event) {
  switch (events_.ReceiveUntil(deadline, event)) {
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

bool Session::Emit(SessionEvent e) {
  const size_t cost = e.message != nullptr ? HeldBytes(*e.message) : 0;
  return events_.Send(std::move(e), cost);
}

void Session::Run() {
  const uint64_t seed =
      opts_.backoff_seed != 0 ? opts_.backoff_seed : std::random_device{}();
  net::Backoff backoff(opts_.backoff_min, opts_.backoff_max, seed);
  net::DialOptions dial = opts_.dial;
  dial.cancel = &stop_;
  while (!stop_.stopped()) {
    bool delivered = false;
    Result<std::unique_ptr<net::Conn>> dialed = net::Dial(addr_, dial);
    if (!dialed.err.ok()) {
      if (stop_.stopped()) break;
      if (!Emit({.kind = SessionEvent::kError, .error = dialed.err})) break;
    } else {
      std::shared_ptr<net::Conn> conn = std::move(dialed.value);
      {
        // Stop() either finds the connection here or has already set the
        // stop event, which is looked at under the same lock.
        sync::MutexLock lock(&mu_);
        if (stop_.stopped()) break;
        conn_ = conn;
      }
      Error err;
      if (Emit({.kind = SessionEvent::kConnected,
                .remote = conn->RemoteAddr()})) {
        delivered = ReadConn(conn.get(), &err);
      }
      {
        sync::MutexLock lock(&mu_);
        conn_.reset();
      }
      (void)conn->Close();
      if (stop_.stopped()) break;
      const bool sent =
          err.IsEndOfStream()
              ? Emit({.kind = SessionEvent::kEndOfStream})
              : Emit({.kind = SessionEvent::kError, .error = err});
      if (!sent) break;
    }
    if (!opts_.reconnect) break;
    if (delivered) backoff.Reset();
    if (stop_.WaitFor(backoff.Next())) break;
  }
  events_.Close();
}

bool Session::ReadConn(net::Conn* conn, Error* err) {
  const std::string& id = opts_.source_id.empty() ? addr_ : opts_.source_id;
  std::unique_ptr<Parser> parser = NewParser(conn, id, opts_.parser);
  bool delivered = false;
  for (;;) {
    Result<std::unique_ptr<VRSMessage>> r = parser->ReadMessage();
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
