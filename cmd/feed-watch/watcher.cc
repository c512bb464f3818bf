#include "cmd/feed-watch/watcher.h"

#include <utility>

#include "feedprobe/net/backoff.h"
#include "feedprobe/vrs/parser.h"
#include "support/net/dial.h"

namespace feed_watch {

Watcher::Watcher(FeedMetrics* metrics, WatchOptions options,
                 feedprobe::sync::StopEvent* stop,
                 const feedprobe::log::Logger* log)
    : metrics_(metrics), options_(std::move(options)), stop_(stop), log_(log) {}

void Watcher::Log(const std::string& what) const {
  log_->Print("feed " + metrics_->name() + ": " + what);
}

void Watcher::Run() {
  feedprobe::net::Backoff backoff(options_.backoff_min, options_.backoff_max,
                                  options_.seed);
  // Whether the feed is known to be down and that was logged.
  bool down = false;
  while (!stop_->stopped()) {
    feedprobe::Result<std::unique_ptr<feedprobe::net::Conn>> dialed =
        feedprobe::net::Dial(options_.addr, options_.connect_timeout);
    if (!dialed.err.ok()) {
      metrics_->ConnectFailed();
      if (!down) Log("cannot connect: " + std::string(dialed.err.message()));
      down = true;
    } else {
      std::shared_ptr<feedprobe::net::Conn> conn = std::move(dialed.value);
      {
        // Stop() either finds the connection here or has already set the
        // stop event, which is checked under the same lock.
        feedprobe::sync::MutexLock lock(&mu_);
        if (stop_->stopped()) break;
        conn_ = conn;
      }
      metrics_->Connected();
      Log("connected to " + conn->RemoteAddr());
      feedprobe::Error err;
      const bool delivered = Read(conn.get(), &err);
      {
        feedprobe::sync::MutexLock lock(&mu_);
        conn_.reset();
      }
      const bool eof = err.IsEndOfStream();
      metrics_->Disconnected(eof);
      (void)conn->Close();
      if (stop_->stopped()) break;
      Log(eof ? "disconnected: end of stream"
              : "disconnected: " + std::string(err.message()));
      down = true;
      if (delivered) backoff.Reset();
    }
    if (stop_->WaitUntil(MonoClock::now() + backoff.Next())) break;
  }
}

bool Watcher::Read(feedprobe::net::Conn* conn, feedprobe::Error* err) {
  feedprobe::vrs::ParserOptions opts;
  opts.max_line_bytes = options_.max_line_bytes;
  opts.decode.max_decoded_bytes = options_.max_decoded_bytes;
  opts.stats = &metrics_->parser_stats();
  std::unique_ptr<feedprobe::vrs::Parser> parser =
      feedprobe::vrs::NewParser(conn, metrics_->name(), opts);
  bool delivered = false;
  for (;;) {
    feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
        parser->ReadMessage();
    if (!r.err.ok()) {
      *err = r.err;
      return delivered;
    }
    metrics_->Message(*r.value, WallClock::now(), MonoClock::now());
    delivered = true;
  }
}

void Watcher::Stop() {
  std::shared_ptr<feedprobe::net::Conn> conn;
  {
    feedprobe::sync::MutexLock lock(&mu_);
    conn = conn_;
  }
  if (conn != nullptr) (void)conn->Close();
}

}  // namespace feed_watch
