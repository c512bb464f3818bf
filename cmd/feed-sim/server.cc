#include "cmd/feed-sim/server.h"

#include <algorithm>
#include <array>
#include <random>
#include <span>
#include <string_view>

namespace feed_sim {

namespace {

using Clock = std::chrono::steady_clock;

// Lines a client must pass over: blank, blanks only, and documents that are
// not valid or do not fit the record (each fails as a whole).
constexpr std::array<std::string_view, 10> kGarbage = {
    "",
    " \t ",
    "not a document",
    "{\"acList\":[{\"Icao\":\"4CA2D1\",\"Lat\":53.4",
    "{\"acList\":[{\"Icao\":\"4CA2D1\",\"Alt\":1.5}]}",
    "{\"acList\":[{\"Icao\":\"4CA2D1\",\"Gnd\":\"true\"}]}",
    "{\"acList\":{\"Icao\":\"4CA2D1\"}}",
    "[{\"Icao\":\"4CA2D1\"}]",
    "{\"acList\":[]} {\"acList\":[]}",
    "\xEF\xBB\xBF{\"acList\":[]}",  // a byte-order mark is no white space
};

}  // namespace

// ---- Server -----------------------------------------------------------------

Server::Server(std::unique_ptr<feedprobe::net::Listener> listener,
               SourceFactory sources, StreamOptions options,
               int64_t max_clients, const feedprobe::log::Logger* log)
    : listener_(std::move(listener)),
      sources_(std::move(sources)),
      options_(options),
      max_clients_(max_clients),
      log_(log) {}

Server::~Server() {
  Stop();
  EndAll();
  StopReaping();
}

void Server::EndAll() {
  std::list<Session> ending;
  {
    feedprobe::sync::MutexLock lock(&mu_);
    // Wakes every stream, also one blocked in a write to a client that
    // does not read.
    for (Session& s : sessions_) (void)s.conn->Close();
    ending.splice(ending.end(), sessions_);
  }
  // Joined here, outside the lock that the ending threads take.
}

void Server::Stop() {
  stop_.Stop();
  (void)listener_->Close();
}

void Server::Serve() {
  feedprobe::Result<feedprobe::sync::Thread> reaper =
      feedprobe::sync::Thread::Start([this] { Reap(); }, {.name = "reaper"});
  if (!reaper.err.ok()) {
    // Not fatal: the threads of ended streams then wait for the next
    // connection to be joined.
    log_->Print("feed-sim: " + std::string(reaper.err.message()));
  }
  reaper_ = std::move(reaper.value);
  for (;;) {
    feedprobe::Result<std::unique_ptr<feedprobe::net::Conn>> accepted =
        listener_->Accept();
    if (!accepted.err.ok()) {
      if (stop_.stopped()) break;
      // Out of descriptors and the like: say so, and try again shortly.
      log_->Print("feed-sim: " + std::string(accepted.err.message()));
      if (stop_.WaitUntil(Clock::now() + std::chrono::milliseconds(100))) {
        break;
      }
      continue;
    }
    JoinFinished();  // all the reaping there is if the reaper did not start
    Admit(std::move(accepted.value));
  }
  EndAll();
  StopReaping();
}

void Server::Admit(std::unique_ptr<feedprobe::net::Conn> conn) {
  const std::string peer = conn->RemoteAddr();
  Session* session = nullptr;
  {
    feedprobe::sync::MutexLock lock(&mu_);
    if (streaming_ < max_clients_) {
      session = &sessions_.emplace_back();
      session->conn = std::move(conn);
      ++streaming_;
    }
  }
  if (session == nullptr) {
    log_->Print("feed-sim: client " + peer + " refused: " +
                std::to_string(max_clients_) + " clients served already");
    // Moved from only when a session took it.
    (void)conn->Close();  // NOLINT(bugprone-use-after-move)
    return;
  }
  (void)session->conn->SetNoDelay(true);
  log_->Print("feed-sim: client " + peer + " connected");
  feedprobe::Result<feedprobe::sync::Thread> t =
      feedprobe::sync::Thread::Start([this, session] { Stream(session); });
  {
    feedprobe::sync::MutexLock lock(&mu_);
    if (t.err.ok()) {
      session->thread = std::move(t.value);
      session->started = true;
      // A stream that ended at once waited for its thread to be known.
      if (session->done) {
        ended_ = true;
        reap_cv_.Signal();
      }
      return;
    }
    sessions_.remove_if([session](const Session& s) { return &s == session; });
    --streaming_;
  }
  log_->Print("feed-sim: client " + peer + ": " + std::string(t.err.message()));
}

void Server::JoinFinished() {
  std::list<Session> finished;
  {
    feedprobe::sync::MutexLock lock(&mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      auto next = std::next(it);
      // Not before Admit() has handed the session its thread.
      if (it->done && it->started) {
        finished.splice(finished.end(), sessions_, it);
      }
      it = next;
    }
  }
  // The threads are joined here, outside the lock.
}

void Server::Reap() {
  for (;;) {
    {
      feedprobe::sync::MutexLock lock(&mu_);
      while (!ended_ && reaping_) reap_cv_.Wait(&mu_);
      if (!reaping_) return;
      ended_ = false;
    }
    JoinFinished();
  }
}

void Server::StopReaping() {
  {
    feedprobe::sync::MutexLock lock(&mu_);
    reaping_ = false;
  }
  reap_cv_.SignalAll();
  reaper_.Join();
}

bool Server::Send(feedprobe::net::Conn* conn, const std::string& data,
                  bool* first_piece, feedprobe::Error* err) {
  const size_t piece =
      options_.chunk > 0 ? static_cast<size_t>(options_.chunk) : data.size();
  for (size_t at = 0; at < data.size(); at += piece) {
    if (!*first_piece && options_.chunk > 0 &&
        options_.delay > std::chrono::nanoseconds::zero() &&
        stop_.WaitFor(options_.delay)) {
      return false;
    }
    *first_piece = false;
    const size_t n = std::min(piece, data.size() - at);
    feedprobe::Result<size_t> w = conn->Write(std::span(data.data() + at, n));
    if (!w.err.ok()) {
      *err = w.err;
      return false;
    }
  }
  return true;
}

void Server::Stream(Session* session) {
  feedprobe::net::Conn* conn = session->conn.get();
  const std::string peer = conn->RemoteAddr();
  std::unique_ptr<DocumentSource> source = sources_();
  std::mt19937_64 rng(options_.seed);
  const std::string_view eol = options_.crlf ? "\r\n" : "\n";
  std::string line;
  bool first_piece = true;
  feedprobe::Error err;
  std::string end = "stopped";
  Clock::time_point next = Clock::now();
  uint64_t sent = 0;  // counted once written, before any pause after it
  for (;;) {
    const auto count = static_cast<int64_t>(sent);
    if (options_.close_after > 0 && count == options_.close_after &&
        (options_.reset_after == 0 ||
         options_.close_after <= options_.reset_after)) {
      end = "closed";
      break;
    }
    if (options_.reset_after > 0 && count == options_.reset_after) {
      (void)conn->SetResetOnClose();
      end = "reset";
      break;
    }
    line.clear();
    if (options_.garbage > 0 &&
        static_cast<double>(rng() >> 11) * 0x1p-53 < options_.garbage) {
      line.append(kGarbage[rng() % kGarbage.size()]);
      line.append(eol);
    }
    const size_t doc_begin = line.size();
    if (!source->Append(sent, &line)) {
      end = "closed at the end of the capture";
      break;
    }
    // A captured line's own CR gives way to the CRLF asked for.
    if (options_.crlf && line.size() > doc_begin && line.back() == '\r') {
      line.pop_back();
    }
    line.append(eol);
    if (!Send(conn, line, &first_piece, &err)) {
      end = !err.ok() && !stop_.stopped()
                ? "gone: " + std::string(err.message())
                : "stopped";
      break;
    }
    ++sent;
    if (options_.pause > std::chrono::nanoseconds::zero()) {
      next += options_.pause;
      const Clock::time_point now = Clock::now();
      if (next < now) next = now;  // a slow client gets no burst
      if (stop_.WaitUntil(next)) break;
    } else if (stop_.stopped()) {
      break;
    }
  }
  (void)conn->Close();
  log_->Print("feed-sim: client " + peer + ": " + std::to_string(sent) +
              " documents, " + end);
  feedprobe::sync::MutexLock lock(&mu_);
  session->done = true;
  --streaming_;
  if (session->started) {
    ended_ = true;
    reap_cv_.Signal();
  }
}

}  // namespace feed_sim
