#include "cmd/feed-watch/metrics.h"

#include <utility>
#include <vector>

#include "cmd/feed-watch/exposition.h"
#include "support/flags/flags.h"

namespace feed_watch {
namespace {

using Type = Exposition::Type;

uint64_t Load(const std::atomic<uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

// The index of the aircraft's source in kSources.
size_t SourceIndex(const feedprobe::vrs::VRSAircraft& ac) {
  const std::string_view source = ac.GetPositionSource();
  for (size_t i = 1; i < kSources.size(); ++i) {
    if (source == kSources[i]) return i;
  }
  return 0;
}

constexpr double kNanosPerSecond = 1e9;

}  // namespace

FeedMetrics::FeedMetrics(std::string name) : name_(std::move(name)) {
  parser_.decode_time = [this](std::chrono::nanoseconds took) {
    Decoded(took);
  };
}

void FeedMetrics::Connected() {
  Bump(connects_);
  up_.store(true, std::memory_order_relaxed);
}

void FeedMetrics::Disconnected(bool eof) {
  up_.store(false, std::memory_order_relaxed);
  Bump(eof ? eofs_ : errors_);
}

void FeedMetrics::Message(const feedprobe::vrs::VRSMessage& msg,
                          WallClock::time_point wall,
                          MonoClock::time_point mono) {
  Last m;
  m.any = true;
  m.aircraft = msg.AcList.size();
  m.wall = wall;
  m.mono = mono;
  for (const feedprobe::vrs::VRSAircraft& ac : msg.AcList) {
    ++m.by_source[SourceIndex(ac)];
    if (!ac.HasPosition()) continue;
    ++m.positioned;
    if (ac.PosTime > m.newest_position_ms) m.newest_position_ms = ac.PosTime;
  }
  {
    feedprobe::sync::MutexLock lock(&mu_);
    last_ = m;
  }
  Bump(messages_);
}

void FeedMetrics::Decoded(std::chrono::nanoseconds took) {
  const double seconds = static_cast<double>(took.count()) / kNanosPerSecond;
  size_t i = 0;
  while (i < kDecodeBounds.size() && seconds > kDecodeBounds[i]) ++i;
  Bump(decode_counts_[i]);
  Bump(decode_nanos_, static_cast<uint64_t>(took.count()));
}

FeedMetrics::Last FeedMetrics::last() const {
  feedprobe::sync::MutexLock lock(&mu_);
  return last_;
}

void WriteMetrics(std::span<FeedMetrics* const> feeds,
                  WallClock::time_point now, std::string* out) {
  Exposition e(out);
  // One sample per feed of the value that get(feed) gives.
  const auto family = [&](std::string_view name, Type type,
                          std::string_view help, auto get) {
    e.Family(name, type, help);
    for (FeedMetrics* f : feeds) e.Sample({{"feed", f->name()}}, get(*f));
  };
  // The same with one more label, a sample for each of its values.
  const auto by = [&](std::string_view name, Type type, std::string_view help,
                      std::string_view label, auto values, auto get) {
    e.Family(name, type, help);
    for (FeedMetrics* f : feeds) {
      for (size_t i = 0; i < values.size(); ++i) {
        e.Sample({{"feed", f->name()}, {label, values[i]}}, get(*f, i));
      }
    }
  };
  using Reasons = std::array<std::string_view, 2>;
  using Skips = std::array<std::string_view, 3>;

  family("feed_up", Type::kGauge,
         "Whether feed-watch is connected to the feed (1) or not (0).",
         [](const FeedMetrics& f) {
           return f.up_.load(std::memory_order_relaxed) ? 1.0 : 0.0;
         });
  family("feed_connects_total", Type::kCounter, "Connections made to the feed.",
         [](const FeedMetrics& f) { return Load(f.connects_); });
  family("feed_connect_failures_total", Type::kCounter,
         "Connection attempts to the feed that failed.",
         [](const FeedMetrics& f) { return Load(f.connect_failures_); });
  by("feed_disconnects_total", Type::kCounter,
     "Connections to the feed that ended, by reason: eof (the server ended "
     "the stream) or error (a read error, a reset among them).",
     "reason", Reasons{"eof", "error"}, [](const FeedMetrics& f, size_t i) {
       return Load(i == 0 ? f.eofs_ : f.errors_);
     });
  family("feed_bytes_total", Type::kCounter, "Bytes read from the feed.",
         [](FeedMetrics& f) { return Load(f.parser_.bytes); });
  family("feed_lines_total", Type::kCounter,
         "Lines read from the feed, whatever became of them.",
         [](FeedMetrics& f) { return Load(f.parser_.lines); });
  by("feed_lines_skipped_total", Type::kCounter,
     "Lines of the feed passed over, by reason: blank, undecodable (not a "
     "feed document) or oversized (over the line cap).",
     "reason", Skips{"blank", "undecodable", "oversized"},
     [](FeedMetrics& f, size_t i) {
       feedprobe::vrs::ParserStats& s = f.parser_;
       return Load(i == 0 ? s.blank : i == 1 ? s.undecodable : s.oversized);
     });
  family("feed_messages_total", Type::kCounter,
         "Feed documents decoded into messages.",
         [](const FeedMetrics& f) { return Load(f.messages_); });

  // The figures of the last message, copied once per feed.
  std::vector<FeedMetrics::Last> last;
  last.reserve(feeds.size());
  for (FeedMetrics* f : feeds) last.push_back(f->last());
  size_t k = 0;
  const auto each = [&](std::string_view name, std::string_view help,
                        auto get) {
    e.Family(name, Type::kGauge, help);
    k = 0;
    for (FeedMetrics* f : feeds) {
      e.Sample({{"feed", f->name()}}, get(last[k++]));
    }
  };
  each("feed_aircraft", "Aircraft in the last message of the feed.",
       [](const FeedMetrics::Last& m) { return m.aircraft; });
  each("feed_aircraft_positioned",
       "Aircraft with a position in the last message of the feed.",
       [](const FeedMetrics::Last& m) { return m.positioned; });
  e.Family("feed_aircraft_by_source", Type::kGauge,
           "Aircraft in the last message of the feed, by the source of "
           "their position (ADS-B when none is flagged).");
  k = 0;
  for (FeedMetrics* f : feeds) {
    const FeedMetrics::Last& m = last[k++];
    for (size_t i = 0; i < kSources.size(); ++i) {
      e.Sample({{"feed", f->name()}, {"source", kSources[i]}}, m.by_source[i]);
    }
  }
  each("feed_last_message_timestamp_seconds",
       "When the last message of the feed came, in seconds since the Unix "
       "epoch; 0 before the first.",
       [](const FeedMetrics::Last& m) {
         if (!m.any) return 0.0;
         const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
             m.wall.time_since_epoch());
         return static_cast<double>(ns.count()) / kNanosPerSecond;
       });
  // No sample for a feed whose last message had no timed position.
  e.Family("feed_position_age_seconds", Type::kGauge,
           "Now minus the newest position time (PosTime) in the last message "
           "of the feed.");
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             now.time_since_epoch())
                             .count();
  k = 0;
  for (FeedMetrics* f : feeds) {
    const FeedMetrics::Last& m = last[k++];
    if (m.newest_position_ms == 0) continue;
    e.Sample({{"feed", f->name()}},
             static_cast<double>(now_ms - m.newest_position_ms) / 1e3);
  }

  e.Family("feed_decode_seconds", Type::kHistogram,
           "Time taken to decode each non-blank line of the feed.");
  for (FeedMetrics* f : feeds) {
    std::array<uint64_t, kDecodeBounds.size() + 1> counts;
    for (size_t i = 0; i < counts.size(); ++i) {
      counts[i] = Load(f->decode_counts_[i]);
    }
    e.Histogram({{"feed", f->name()}}, kDecodeBounds, counts,
                static_cast<double>(Load(f->decode_nanos_)) / kNanosPerSecond);
  }
}

Health CheckHealth(std::span<FeedMetrics* const> feeds,
                   MonoClock::time_point now, std::chrono::nanoseconds stale) {
  std::string names;
  for (FeedMetrics* f : feeds) {
    const FeedMetrics::Last m = f->last();
    if (m.any && now - m.mono <= stale) continue;
    if (!names.empty()) names += ", ";
    names += f->name();
  }
  const std::string within = feedprobe::flags::FormatDuration(stale);
  if (names.empty()) {
    return {true, "ok: every feed delivered a message within " + within};
  }
  return {false, "stale: " + names + " (no message within " + within + ")"};
}

}  // namespace feed_watch
