#include "cmd/feed-watch/watcher.h"

#include <string.h>

#include <utility>

#include "cmd/feed-watch/aclist.h"
#include "feedprobe/io/line_reader.h"
#include "feedprobe/net/backoff.h"
#include "feedprobe/text/space.h"
#include "feedprobe/vrs/decode.h"
#include "support/flags/flags.h"
#include "support/net/dial.h"

namespace feed_watch {
namespace {

// Counts the bytes of the connection as they arrive, and a line over the
// cap as soon as it passes it. The LineReader asks for more only when what
// it holds has no newline, so the bytes since the last newline read are
// the line under way; a load without a newline (memrchr finds one near the
// end of most loads) adds to it.
class CountingReader final : public feedprobe::Reader {
 public:
  CountingReader(feedprobe::Reader* source, FeedMetrics* metrics,
                 size_t max_line_bytes)
      : source_(source), metrics_(metrics), max_line_(max_line_bytes) {}
  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    feedprobe::Result<size_t> r = source_->Read(buf);
    metrics_->Read(r.value);
    if (r.value == 0) return r;
    const void* nl = memrchr(buf.data(), '\n', r.value);
    if (nl != nullptr) {
      pending_ = r.value - 1 -
                 static_cast<size_t>(static_cast<const char*>(nl) - buf.data());
      return r;
    }
    pending_ += r.value;
    // With its newline it would be over the cap, as LineReader counts.
    if (!counted_ && pending_ >= max_line_) {
      metrics_->Skipped(Skip::kOversized);
      counted_ = true;
    }
    return r;
  }
  // Whether the line that LineReader reports oversized was counted here;
  // the next one is not, yet.
  bool TakeCounted() { return std::exchange(counted_, false); }

 private:
  feedprobe::Reader* const source_;
  FeedMetrics* const metrics_;
  const size_t max_line_;
  size_t pending_ = 0;  // bytes of the line under way
  bool counted_ = false;
};

}  // namespace

Watcher::Watcher(FeedMetrics* metrics, WatchOptions options,
                 feedprobe::sync::StopEvent* stop,
                 const feedprobe::log::Logger* log)
    : metrics_(metrics), options_(std::move(options)), stop_(stop), log_(log) {
  if (options_.sky != nullptr) metrics_->JoinSky(options_.sky);
}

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
      metrics_->ConnectFailed(dialed.err.message());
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
      metrics_->Disconnected(eof, eof ? "end of stream" : err.message());
      (void)conn->Close();
      if (stop_->stopped()) break;
      Log(eof ? "disconnected: end of stream"
              : "disconnected: " + std::string(err.message()));
      down = true;
      if (delivered) backoff.Reset();
    }
    if (stop_->WaitFor(backoff.Next())) break;
  }
}

bool Watcher::Read(feedprobe::net::Conn* conn, feedprobe::Error* err) {
  CountingReader counted(conn, metrics_, options_.max_line_bytes);
  feedprobe::LineReader lines(&counted, options_.max_line_bytes);
  const feedprobe::vrs::DecodeLimits limits{options_.max_decoded_bytes};
  feedprobe::vrs::DecodeHints hints;
  // The message decoded into; the metrics keep the last one and give back
  // the one before.
  std::unique_ptr<feedprobe::vrs::VRSMessage> msg;
  bool delivered = false;
  for (;;) {
    feedprobe::Result<feedprobe::LineReader::Line> line = lines.ReadLine();
    if (!line.err.ok()) {
      *err = line.err;
      return delivered;
    }
    if (line.value.oversized) {
      if (!counted.TakeCounted()) metrics_->Skipped(Skip::kOversized);
      continue;
    }
    const std::string_view text = feedprobe::TrimSpace(line.value.text);
    if (text.empty()) {
      metrics_->Skipped(Skip::kBlank);
      continue;
    }
    if (msg == nullptr) msg = std::make_unique<feedprobe::vrs::VRSMessage>();
    const MonoClock::time_point start = MonoClock::now();
    const feedprobe::Error decoded =
        feedprobe::vrs::DecodeMessage(text, msg.get(), limits, &hints);
    const MonoClock::time_point end = MonoClock::now();
    metrics_->Decoded(end - start);
    if (!decoded.ok()) {
      // A failed line may have grown the list far: let its memory go.
      msg->AcList.clear();
      msg->AcList.shrink_to_fit();
      metrics_->Skipped(Skip::kUndecodable);
      continue;
    }
    if (msg->AcList.empty() && !CarriesAcList(text)) {
      metrics_->Skipped(Skip::kNoAcList);
      continue;
    }
    const std::chrono::nanoseconds silence =
        metrics_->Message(&msg, WallClock::now(), end);
    if (silence > std::chrono::nanoseconds(0)) {
      Log("messages again after " +
          feedprobe::flags::FormatDuration(
              std::chrono::duration_cast<std::chrono::milliseconds>(silence)));
    }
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
