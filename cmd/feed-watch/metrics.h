// FeedMetrics: what feed-watch knows of one feed, written by the feed's
// watcher thread and read by the HTTP server's thread for /metrics and
// /healthz.
//
// Counters and the decode-time histogram are atomics with one writer (the
// watcher), so a scrape never waits for a feed and a feed never waits for a
// scrape; the figures of the last message sit behind a mutex held only to
// copy them, so that a scrape sees them all from the same message. A
// FeedMetrics must outlive every thread that uses it; it is not copyable.
//
// WriteMetrics writes the whole /metrics page, family by family, each with
// one sample (or one histogram) per feed in the order given; CheckHealth
// applies the /healthz rule.
#ifndef FEEDPROBE_CMD_FEED_WATCH_METRICS_H_
#define FEEDPROBE_CMD_FEED_WATCH_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/message.h"
#include "feedprobe/vrs/parser.h"

namespace feed_watch {

using WallClock = std::chrono::system_clock;
using MonoClock = std::chrono::steady_clock;

// The position sources as GetPositionSource names them.
inline constexpr std::array<std::string_view, 4> kSources = {
    "ADS-B", "MLAT", "TIS-B", "Satellite"};

// Upper bounds of the decode-time histogram's buckets, in seconds: from a
// few aircraft (some microseconds) to the busiest feeds (thousands of
// aircraft, milliseconds) and beyond.
inline constexpr std::array<double, 14> kDecodeBounds = {
    1e-5,   2.5e-5, 5e-5, 1e-4,   2.5e-4, 5e-4, 1e-3,
    2.5e-3, 5e-3,   1e-2, 2.5e-2, 5e-2,   0.1,  0.25};

// Adds n to a counter that has one writer: a plain load and store.
inline void Bump(std::atomic<uint64_t>& counter, uint64_t n = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + n,
                std::memory_order_relaxed);
}

class FeedMetrics {
 public:
  explicit FeedMetrics(std::string name);
  FeedMetrics(const FeedMetrics&) = delete;
  FeedMetrics& operator=(const FeedMetrics&) = delete;

  const std::string& name() const { return name_; }
  // Whether the feed is connected now.
  bool up() const { return up_.load(std::memory_order_relaxed); }

  // For the feed's parsers (ParserOptions::stats): bytes, lines and skipped
  // lines, and the decode times into the histogram.
  feedprobe::vrs::ParserStats& parser_stats() { return parser_; }

  // Connection events, on the watcher's thread.
  void Connected();
  void ConnectFailed() { Bump(connect_failures_); }
  void Disconnected(bool eof);

  // A decoded message, received at wall and mono.
  void Message(const feedprobe::vrs::VRSMessage& msg,
               WallClock::time_point wall, MonoClock::time_point mono);

  // One decode time into the histogram.
  void Decoded(std::chrono::nanoseconds took);

  // What the last message held.
  struct Last {
    bool any = false;  // whether a message came at all
    uint64_t aircraft = 0;
    uint64_t positioned = 0;
    std::array<uint64_t, kSources.size()> by_source{};
    WallClock::time_point wall{};
    MonoClock::time_point mono{};
    // The newest PosTime (ms since the epoch) among the aircraft with a
    // position; 0 when none has one.
    int64_t newest_position_ms = 0;
  };
  Last last() const;

  friend void WriteMetrics(std::span<FeedMetrics* const> feeds,
                           WallClock::time_point now, std::string* out);

 private:
  const std::string name_;
  feedprobe::vrs::ParserStats parser_;
  std::atomic<bool> up_{false};
  std::atomic<uint64_t> connects_{0};
  std::atomic<uint64_t> connect_failures_{0};
  std::atomic<uint64_t> eofs_{0};
  std::atomic<uint64_t> errors_{0};
  std::atomic<uint64_t> messages_{0};
  std::array<std::atomic<uint64_t>, kDecodeBounds.size() + 1> decode_counts_{};
  std::atomic<uint64_t> decode_nanos_{0};

  mutable feedprobe::sync::Mutex mu_;
  Last last_ FP_GUARDED_BY(mu_);
};

// The whole /metrics page for feeds, at the wall-clock time now (for the
// position age).
void WriteMetrics(std::span<FeedMetrics* const> feeds,
                  WallClock::time_point now, std::string* out);

// /healthz: healthy when every feed delivered a message within stale of now
// (a feed that delivered none yet is stale). The text is one line:
// "ok: every feed delivered a message within 30s" or
// "stale: a, b (no message within 30s)".
struct Health {
  bool ok = false;
  std::string text;
};
Health CheckHealth(std::span<FeedMetrics* const> feeds,
                   MonoClock::time_point now, std::chrono::nanoseconds stale);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_METRICS_H_
