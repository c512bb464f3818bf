// FeedMetrics: what feed-watch knows of one feed, written by the feed's
// watcher thread and read by the HTTP server's thread for /metrics,
// /healthz and the status page.
//
// Counters and the decode-time histogram are atomics with one writer (the
// watcher), so a scrape never waits for a feed and a feed never waits for a
// scrape. Each message updates the fleet's sky (FleetSky, which a
// FeedMetrics joins through JoinSky) and the feed's own Sightings; the
// aircraft counts of a feed are what it told of within the aircraft
// time-out (its sightings; the exclusive ones from all feeds'), zero while the
// feed is down. Every line counts once, when its fate is known
// (a message or one of the reasons to pass it over), and the line total is the
// sum of those counters, so one scrape always shows lines = messages + skipped.
// The figures of the last message, the marks of its aircraft (their positions
// for the map), the last error and the message rate of the last minute sit
// behind a mutex held only to copy them, so that a reader sees them all from
// the same message. A FeedMetrics must outlive every thread that uses it
// (FeedSet hands out shared pointers for that); it is not copyable.
//
// WriteMetrics writes the whole /metrics page, family by family, each with
// one sample (or one histogram) per feed in the order given, then the
// watcher's own and the process's; CheckHealth applies the /healthz rule;
// Snapshot() gives the status page one feed's state.
#ifndef FEEDPROBE_CMD_FEED_WATCH_METRICS_H_
#define FEEDPROBE_CMD_FEED_WATCH_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/feed-watch/sightings.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/message.h"
#include "feedprobe/vrs/sky.h"

namespace feed_watch {

class FleetSky;

using WallClock = std::chrono::system_clock;
using MonoClock = std::chrono::steady_clock;

// Upper bounds of the decode-time histogram's buckets, in seconds: from a
// few aircraft (some microseconds) to the busiest feeds (thousands of
// aircraft, milliseconds) and beyond.
inline constexpr std::array<double, 14> kDecodeBounds = {
    1e-5,   2.5e-5, 5e-5, 1e-4,   2.5e-4, 5e-4, 1e-3,
    2.5e-3, 5e-3,   1e-2, 2.5e-2, 5e-2,   0.1,  0.25};

// The reasons a line is passed over, as the label of
// feed_lines_skipped_total gives them.
enum class Skip { kBlank, kUndecodable, kOversized, kNoAcList };
inline constexpr std::array<std::string_view, 4> kSkipReasons = {
    "blank", "undecodable", "oversized", "no_aclist"};

// The seconds the message rate is taken over.
inline constexpr size_t kRateSeconds = 60;

// Adds n to a counter that has one writer: a plain load and store.
inline void Bump(std::atomic<uint64_t>& counter, uint64_t n = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + n,
                std::memory_order_relaxed);
}

// The last position of one aircraft, for the status page's map.
struct AircraftMark {
  std::string icao;  // as the feed wrote it
  std::string call;
  double lat = 0;
  double lon = 0;
  bool has_altitude = false;
  int64_t altitude = 0;     // feet
  double speed = 0;         // knots
  double track = 0;         // degrees
  std::string_view source;  // one of kSources
};

// The age past which a connected feed without a message is stale, unless
// told otherwise.
inline constexpr std::chrono::seconds kDefaultStale{30};

// One feed's state at one instant, for the status page and /api/feeds.
struct FeedSnapshot {
  std::string name;
  std::string addr;  // HOST:PORT
  bool up = false;
  // "up", "down", or "stale": up, but no message for longer than the stale
  // age (since the connection was made when none came on it).
  std::string_view state = "down";
  // When it last went up or down, seconds since the epoch; 0 before either.
  double since_unix = 0;
  uint64_t passed_over = 0;  // lines passed over, every reason
  uint64_t reconnects = 0;   // connections made after the first
  bool any_message = false;  // whether a message came at all
  // Since the last message; zero while none came.
  std::chrono::nanoseconds since_last_message{0};
  // Messages per second over the last kRateSeconds seconds.
  double messages_per_second = 0;
  // Messages in each of the last kRateSeconds whole seconds, oldest first
  // (the current second, still counting, is the last).
  std::array<uint32_t, kRateSeconds> per_second{};
  // Its part of the sky within the aircraft time-out, zero while down (set
  // by TakeSnapshot: zero in FeedMetrics::Snapshot).
  uint64_t aircraft = 0;
  uint64_t positioned = 0;  // of them, ones it gave a position
  uint64_t exclusive = 0;   // of them, ones no other feed saw
  std::string last_error;   // of the last failed attempt or ended connection
  // The aircraft of the last message that have a position, in its order;
  // empty unless asked for.
  std::vector<AircraftMark> positions;
};

class FeedMetrics {
 public:
  // created: when it started being watched, for the rate's first minute.
  explicit FeedMetrics(std::string name, std::string addr = "",
                       MonoClock::time_point created = MonoClock::now());
  ~FeedMetrics();
  FeedMetrics(const FeedMetrics&) = delete;
  FeedMetrics& operator=(const FeedMetrics&) = delete;

  const std::string& name() const { return name_; }
  const std::string& addr() const { return addr_; }
  // Whether it is connected.
  bool up() const { return up_.load(std::memory_order_relaxed); }

  // Takes a feed id of sky, which every message from now on updates; once,
  // before the feed's thread starts and before the feed is published. The
  // sky must outlive this FeedMetrics, which gives the id back when it goes.
  void JoinSky(FleetSky* sky);
  // The sky joined, or null; the feed's id in it.
  const FleetSky* sky() const { return sky_; }
  feedprobe::vrs::FeedId sky_id() const { return sky_id_; }
  // Its aircraft within the sky's time-out at now, all zero while it is
  // down: those it told of, gave a position and by source from its own
  // sightings (exact however many feeds see an aircraft), the exclusive
  // ones from sky_counts (FleetSky::Counts', which takes them from the
  // feeds' sightings too).
  struct Aircraft {
    uint64_t aircraft = 0;
    uint64_t positioned = 0;
    uint64_t exclusive = 0;
    std::array<uint64_t, kSources.size()> by_source{};
  };
  Aircraft AircraftAt(MonoClock::time_point now,
                      const feedprobe::vrs::SkyCounts& sky_counts) const
      FP_EXCLUDES(mu_);
  // Sightings::AppendKeys of its sightings, for FleetSky::Counts.
  void AppendSightedKeys(int64_t cutoff_ns, uint32_t tag,
                         std::vector<uint64_t>* out) const FP_EXCLUDES(mu_);

  // Connection events, on the watcher's thread; err is the error's text.
  void Connected();
  void ConnectFailed(std::string_view err);
  void Disconnected(bool eof, std::string_view err);

  // Bytes as they are read from the connection, lines or not.
  void Read(size_t n) { Bump(bytes_, n); }
  // A line passed over.
  void Skipped(Skip reason) { Bump(skipped_[static_cast<size_t>(reason)]); }
  // A decoded message with an "acList", received at wall and mono: into
  // the sky, if joined, and the figures. Nothing of msg is kept but its
  // figures and the marks of its aircraft with a position (for the page),
  // so that the caller may decode the next line into it at once. When the
  // feed was stale (GoneStale), the silence this message ended; else zero.
  std::chrono::nanoseconds Message(const feedprobe::vrs::VRSMessage& msg,
                                   WallClock::time_point wall,
                                   MonoClock::time_point mono) FP_EXCLUDES(mu_);

  // Whether the feed went stale at now: up, not stale before, and without a
  // message (since it connected, when none came) for longer than stale.
  // True once for each time it goes stale.
  bool GoneStale(MonoClock::time_point now, std::chrono::nanoseconds stale)
      FP_EXCLUDES(mu_);

  // One decode time into the histogram.
  void Decoded(std::chrono::nanoseconds took);

  // What the last message held.
  struct Last {
    bool any = false;  // whether a message came at all
    uint64_t aircraft = 0;
    uint64_t positioned = 0;
    WallClock::time_point wall{};
    MonoClock::time_point mono{};
    // The newest PosTime (ms since the epoch) among the aircraft with a
    // position; 0 when none has one.
    int64_t newest_position_ms = 0;
  };
  Last last() const FP_EXCLUDES(mu_);

  // The feed's state at now; with_positions adds the aircraft marks; a
  // connected feed silent for longer than stale is "stale".
  FeedSnapshot Snapshot(MonoClock::time_point now, bool with_positions,
                        std::chrono::nanoseconds stale = kDefaultStale) const
      FP_EXCLUDES(mu_);

  friend struct PageWriter;

 private:
  const std::string name_;
  const std::string addr_;
  const MonoClock::time_point created_;
  FleetSky* sky_ = nullptr;
  feedprobe::vrs::FeedId sky_id_ = 0;
  std::atomic<bool> up_{false};
  std::atomic<uint64_t> connects_{0};
  std::atomic<uint64_t> connect_failures_{0};
  std::atomic<uint64_t> eofs_{0};
  std::atomic<uint64_t> errors_{0};
  std::atomic<uint64_t> bytes_{0};
  std::array<std::atomic<uint64_t>, kSkipReasons.size()> skipped_{};
  std::atomic<uint64_t> messages_{0};
  std::array<std::atomic<uint64_t>, kDecodeBounds.size() + 1> decode_counts_{};
  std::atomic<uint64_t> decode_nanos_{0};

  mutable feedprobe::sync::Mutex mu_;
  Last last_ FP_GUARDED_BY(mu_);
  // The marks of the last message, in its order: a tenth of the memory of
  // the message itself, which over many feeds would be most of the heap.
  // Its entries keep their texts' memory from message to message.
  std::vector<AircraftMark> marks_ FP_GUARDED_BY(mu_);
  std::string last_error_ FP_GUARDED_BY(mu_);
  // When it last went up or down (wall), and connected (mono).
  WallClock::time_point changed_ FP_GUARDED_BY(mu_){};
  MonoClock::time_point connected_ FP_GUARDED_BY(mu_){};
  bool stale_ FP_GUARDED_BY(mu_) = false;
  Sightings sightings_ FP_GUARDED_BY(mu_);
  // Messages per second of the monotonic clock, by second modulo
  // kRateSeconds; rate_second_ is the latest second counted.
  std::array<uint32_t, kRateSeconds> rate_ FP_GUARDED_BY(mu_) = {};
  int64_t rate_second_ FP_GUARDED_BY(mu_) = 0;
};

// The feeds being watched, for the HTTP side: replaced as a whole when the
// set changes (a reload), read by any thread. A reader keeps the list it
// got, and the feeds in it, alive for as long as it holds it.
class FeedSet {
 public:
  using List = std::vector<std::shared_ptr<FeedMetrics>>;

  std::shared_ptr<const List> Get() const FP_EXCLUDES(mu_);
  void Set(List feeds) FP_EXCLUDES(mu_);

 private:
  mutable feedprobe::sync::Mutex mu_;
  std::shared_ptr<const List> list_ FP_GUARDED_BY(mu_) =
      std::make_shared<const List>();
};

// What the page says of feed-watch itself.
struct WatcherFigures {
  std::string_view version;
  uint64_t log_write_failures = 0;
  uint64_t config_reload_failures = 0;
  // Messages and lines passed over that the set's queue refused, each
  // feed's beyond its share of it (vrs::FeedSet::refused).
  uint64_t events_dropped = 0;
};

// The whole /metrics page for feeds, at the wall-clock time now (for the
// position age): the feeds' families, feed-watch's own and the process's.
// The aircraft counts are sky's (null: none) at its own time of the scrape.
void WriteMetrics(std::span<const std::shared_ptr<FeedMetrics>> feeds,
                  WallClock::time_point now, const WatcherFigures& watcher,
                  std::string* out, const FleetSky* sky = nullptr);

// /healthz: healthy when every feed delivered a message within stale of now
// (a feed that delivered none yet is stale). The text is one line:
// "ok: every feed delivered a message within 30s" or
// "stale: a, b (no message within 30s)".
struct Health {
  bool ok = false;
  std::string text;
};
Health CheckHealth(std::span<const std::shared_ptr<FeedMetrics>> feeds,
                   MonoClock::time_point now, std::chrono::nanoseconds stale);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_METRICS_H_
