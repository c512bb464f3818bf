/*
 * Counts what happens to each feed and turns the counts into the metrics page, the per-feed
 * snapshots and the health answer. Connection events, decoded messages and decode times go into a
 * FeedMetrics: plain counters are relaxed atomics, while the last message, marks, sightings and
 * rate ring share mu_. Readers copy what they need under that lock and compute afterwards, or walk
 * a list from FeedSet that does not change once published. Aircraft figures also need a FleetSky,
 * which JoinSky attaches before the feed is in use. WriteMetrics counts the sky once, then has
 * PageWriter write the families from it and from the feeds.
 */
#include "cmd/feed-watch/metrics.h"

#include <algorithm>
#include <utility>

#include "cmd/feed-watch/exposition.h"
#include "cmd/feed-watch/fleet_sky.h"
#include "cmd/feed-watch/process_metrics.h"
#include "support/flags/flags.h"

namespace feed_watch {
namespace {

using Type = Exposition::Type;
using Feeds = std::span<const std::shared_ptr<FeedMetrics>>;

// Relaxed order is enough because each counter stands alone; two loads may therefore straddle an
// event, and figures that must agree are read once and reused.
uint64_t Load(const std::atomic<uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

// The index of the aircraft's source in kSources.
size_t SourceIndex(const feedprobe::vrs::VRSAircraft& ac) {
  const std::string_view source = ac.GetPositionSource();
  // The search starts at 1 because entry 0 is also the fallback: a source that matches no entry is
  // counted there.
  for (size_t i = 1; i < kSources.size(); ++i) {
    if (source == kSources[i]) return i;
  }
  return 0;
}

constexpr double kNanosPerSecond = 1e9;

// Whole seconds of the monotonic clock, which index the rate ring, so that setting the wall clock
// cannot move counts between slots.
int64_t SecondOf(MonoClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch())
      .count();
}

double EpochSeconds(WallClock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      t.time_since_epoch());
  return static_cast<double>(ns.count()) / kNanosPerSecond;
}

}  // namespace

FeedMetrics::FeedMetrics(std::string name, std::string addr,
                         MonoClock::time_point created)
    : name_(std::move(name)), addr_(std::move(addr)), created_(created) {}

// Gives the id back to the sky, so the FleetSky must outlive each FeedMetrics that joined it.
FeedMetrics::~FeedMetrics() {
  if (sky_ != nullptr) sky_->Release(sky_id_, MonoClock::now());
}

// Writes sky_ and sky_id_ without the lock, and the other methods read them without it, so call
// this once, before another thread can see the feed.
void FeedMetrics::JoinSky(FleetSky* sky) {
  sky_ = sky;
  sky_id_ = sky->Acquire(MonoClock::now());
}

// The counts stay at their initial values for a feed that is down or has no sky. sky_counts should
// be taken at the same now, so that the exclusive part and the feed's own count cover the same
// span.
FeedMetrics::Aircraft FeedMetrics::AircraftAt(
    MonoClock::time_point now,
    const feedprobe::vrs::SkyCounts& sky_counts) const {
  Aircraft out;
  if (sky_ == nullptr || !up_.load(std::memory_order_relaxed)) return out;
  // A feed whose id lies past the end of the counts keeps the initial exclusive figure instead of
  // reading out of range.
  if (sky_id_ < sky_counts.feeds.size()) {
    out.exclusive = sky_counts.feeds[sky_id_].exclusive;
  }
  // The oldest sighting time that still matters, in the sky's time as Message stores it: at 100 s
  // with a time-out of 60 s, the cutoff is 40 s.
  const int64_t cutoff =
      (SkyTimeOf(now) - sky_->options().aircraft_timeout).count();
  Sightings::Counts c;
  {
    feedprobe::sync::MutexLock lock(&mu_);
    c = sightings_.Count(cutoff);
  }
  out.aircraft = c.aircraft;
  out.positioned = c.positioned;
  out.by_source = c.by_source;
  // Feeds that share one id (more feeds than ids) share their count; the
  // part may not exceed the whole.
  out.exclusive = std::min(out.exclusive, out.aircraft);
  return out;
}

void FeedMetrics::AppendSightedKeys(int64_t cutoff_ns, uint32_t tag,
                                    std::vector<uint64_t>* out) const {
  feedprobe::sync::MutexLock lock(&mu_);
  sightings_.AppendKeys(cutoff_ns, tag, out);
}

void FeedMetrics::Connected() {
  Bump(connects_);
  up_.store(true, std::memory_order_relaxed);
  feedprobe::sync::MutexLock lock(&mu_);
  changed_ = WallClock::now();
  // Silence is measured from here until a message comes. last_ survives a reconnect, so without
  // this a feed back after an hour's outage would be judged by its message of an hour ago.
  connected_ = MonoClock::now();
  stale_ = false;
}

void FeedMetrics::ConnectFailed(std::string_view err) {
  Bump(connect_failures_);
  feedprobe::sync::MutexLock lock(&mu_);
  // Each failed attempt replaces the error, but changed_ stays once set, so during an outage the
  // time shown is when it began, not when the last retry failed.
  last_error_.assign(err);
  // Down from the first failed attempt, when it never was up.
  if (changed_ == WallClock::time_point{}) changed_ = WallClock::now();
}

// last_ and marks_ are kept, so a snapshot of a feed that is down can still show its last message
// and positions; the aircraft counts go to zero through up_.
void FeedMetrics::Disconnected(bool eof, std::string_view err) {
  up_.store(false, std::memory_order_relaxed);
  Bump(eof ? eofs_ : errors_);
  feedprobe::sync::MutexLock lock(&mu_);
  last_error_.assign(err);
  changed_ = WallClock::now();
  stale_ = false;
}

namespace {

// The mark of an aircraft with a position, into *mark, whose texts keep
// their memory.
void Mark(const feedprobe::vrs::VRSAircraft& ac, AircraftMark* mark) {
  mark->icao.assign(ac.Icao);
  mark->call.assign(ac.Call);
  mark->lat = ac.Lat;
  mark->lon = ac.Long;
  mark->has_altitude = ac.HasAltitude();
  mark->altitude = ac.GetAltitude();
  mark->speed = ac.Spd;
  mark->track = ac.Trak;
  mark->source = kSources[SourceIndex(ac)];
}

}  // namespace

// Takes in one decoded message and returns the length of the silence it ended, or zero if
// GoneStale had not reported one. The totals are worked out before mu_ is taken, to keep page
// readers waiting as briefly as possible.
std::chrono::nanoseconds FeedMetrics::Message(
    const feedprobe::vrs::VRSMessage& msg, WallClock::time_point wall,
    MonoClock::time_point mono) {
  if (sky_ != nullptr) sky_->sky().Update(msg, SkyTimeOf(mono), sky_id_);
  Last m;
  m.any = true;
  m.aircraft = msg.AcList.size();
  m.wall = wall;
  m.mono = mono;
  for (const feedprobe::vrs::VRSAircraft& ac : msg.AcList) {
    if (!ac.HasPosition()) continue;
    ++m.positioned;
    // Stays 0 when no positioned aircraft carries a time, which LastMessage takes as no sample to
    // write.
    if (ac.PosTime > m.newest_position_ms) m.newest_position_ms = ac.PosTime;
  }
  const int64_t second = SecondOf(mono);
  std::chrono::nanoseconds silence{0};
  {
    feedprobe::sync::MutexLock lock(&mu_);
    if (sky_ != nullptr) {
      const int64_t at = SkyTimeOf(mono).count();
      const int64_t timeout = sky_->options().aircraft_timeout.count();
      sightings_.Update(msg.AcList, at, timeout);
    }
    // Must come before last_ is replaced, as the silence runs from the previous message or the
    // connection, whichever is later. Replacing last_ first would always give zero.
    if (stale_) {
      stale_ = false;
      silence =
          mono - (last_.any ? std::max(last_.mono, connected_) : connected_);
    }
    last_ = m;
    // Shrunk only when far too big, so that a steady feed allocates nothing.
    if (marks_.capacity() > 2 * m.positioned + 16) {
      // Swapping with an empty vector really frees the memory, which clear() would not. With 100
      // positions the limit is 216 slots: a capacity of 300 is given up, one of 200 is kept.
      std::vector<AircraftMark>().swap(marks_);
    }
    // The size was counted with the same HasPosition test as the loop below uses, so i cannot run
    // past the end. Change both tests together.
    marks_.resize(m.positioned);
    size_t i = 0;
    for (const feedprobe::vrs::VRSAircraft& ac : msg.AcList) {
      if (ac.HasPosition()) Mark(ac, &marks_[i++]);
    }
    // Seconds without a message since the last one counted hold none.
    for (int64_t s = rate_second_ + 1;
         s <= second && s <= rate_second_ + static_cast<int64_t>(kRateSeconds);
         ++s) {
      // With the last count in second 100 and this message in 103, the slots of 101, 102 and 103
      // are cleared. After a gap longer than the ring, the second bound stops the loop once each
      // slot has been cleared.
      rate_[static_cast<size_t>(s) % kRateSeconds] = 0;
    }
    // Moved only after the loop, whose bounds depend on the old value, and never backwards, so a
    // message stamped slightly earlier does not cause live slots to be cleared again.
    if (second > rate_second_) rate_second_ = second;
    ++rate_[static_cast<size_t>(second) % kRateSeconds];
  }
  Bump(messages_);
  return silence;
}

// True once per silence: stale_ then holds further calls at false until a message, a new
// connection or a disconnect clears it. A silence of exactly the limit is not yet stale.
bool FeedMetrics::GoneStale(MonoClock::time_point now,
                            std::chrono::nanoseconds stale) {
  if (!up_.load(std::memory_order_relaxed)) return false;
  feedprobe::sync::MutexLock lock(&mu_);
  if (stale_) return false;
  // With the last message at 100 s and a reconnect at 150 s, the silence at 170 s is 20 s, not 70
  // s.
  const MonoClock::time_point since =
      last_.any ? std::max(last_.mono, connected_) : connected_;
  if (now - since <= stale) return false;
  stale_ = true;
  return true;
}

// Adds to one bucket only, the first whose bound is not below the time; a time equal to a bound
// belongs to that bound. With bounds of 0.001 and 0.01, 0.005 s goes to index 1 and 0.5 s to index
// 2, the slot past the last bound. The time must not be negative, since it is added as unsigned.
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

FeedSnapshot FeedMetrics::Snapshot(MonoClock::time_point now,
                                   bool with_positions,
                                   std::chrono::nanoseconds stale) const {
  FeedSnapshot s;
  s.name = name_;
  s.addr = addr_;
  s.up = up_.load(std::memory_order_relaxed);
  for (const auto& n : skipped_) s.passed_over += Load(n);
  const uint64_t connects = Load(connects_);
  // The first connection is not a reconnect, and the test keeps a feed that never connected from
  // wrapping below zero.
  s.reconnects = connects > 0 ? connects - 1 : 0;
  const int64_t now_second = SecondOf(now);
  feedprobe::sync::MutexLock lock(&mu_);
  s.any_message = last_.any;
  if (last_.any) s.since_last_message = now - last_.mono;
  s.state = "down";
  if (s.up) {
    const MonoClock::time_point since =
        last_.any ? std::max(last_.mono, connected_) : connected_;
    // Worked out afresh rather than read from stale_, which changes only when GoneStale is called,
    // so the state fits the now and the limit passed in.
    s.state = now - since > stale ? "stale" : "up";
  }
  // Not set for a feed that has neither connected nor failed to yet.
  if (changed_ != WallClock::time_point{})
    s.since_unix = EpochSeconds(changed_);
  s.last_error = last_error_;
  uint64_t total = 0;
  for (size_t i = 0; i < kRateSeconds; ++i) {
    // Oldest first: the second kRateSeconds - 1 before now, up to now.
    const int64_t second = now_second - static_cast<int64_t>(kRateSeconds - 1) +
                           static_cast<int64_t>(i);
    // Skips seconds whose slot holds another second's count. Were the ring 60 long with the last
    // message in second 100, then at 103 the slots of 101 to 103 would still hold 41 to 43. If now
    // is 99 because a message came after it was taken, second 40 is skipped, as its slot now holds
    // 100.
    if (second < 0 || second > rate_second_ ||
        rate_second_ - second >= static_cast<int64_t>(kRateSeconds)) {
      continue;
    }
    s.per_second[i] = rate_[static_cast<size_t>(second) % kRateSeconds];
    total += s.per_second[i];
  }
  // In its first minute a feed has been watched for less than the window:
  // the rate is over the time it has, a second at least.
  const double watched = std::chrono::duration<double>(now - created_).count();
  // 50 messages in a feed's first 10 s give 5 a second; after 0.2 s the divisor is 1, so a single
  // early message cannot show as a burst.
  const double window =
      std::clamp(watched, 1.0, static_cast<double>(kRateSeconds));
  s.messages_per_second = static_cast<double>(total) / window;
  // Copied only on request, since the marks hold texts and the copy is made under the lock Message
  // needs.
  if (with_positions) s.positions = marks_;
  return s;
}

// The caller shares ownership of a constant list, so it can walk it without the lock, and its
// feeds stay alive even if Set replaces the list meanwhile.
std::shared_ptr<const FeedSet::List> FeedSet::Get() const {
  feedprobe::sync::MutexLock lock(&mu_);
  return list_;
}

void FeedSet::Set(List feeds) {
  auto list = std::make_shared<const List>(std::move(feeds));
  feedprobe::sync::MutexLock lock(&mu_);
  // The swap leaves the old list in the local pointer, which is destroyed after the lock is
  // released. Feeds dropped here thus run their destructors, which call into the sky, outside mu_.
  list_.swap(list);
}

// Writes the families of the page; a friend of FeedMetrics.
struct PageWriter {
  static void Counters(Exposition& e, Feeds feeds);
  static void Aircraft(Exposition& e, Feeds feeds,
                       const feedprobe::vrs::SkyCounts& counts,
                       MonoClock::time_point now);
  static void LastMessage(Exposition& e, Feeds feeds,
                          WallClock::time_point now);
  static void DecodeTimes(Exposition& e, Feeds feeds);
};

void PageWriter::Counters(Exposition& e, Feeds feeds) {
  // One sample per feed of the value that get(feed) gives.
  const auto family = [&](std::string_view name, Type type,
                          std::string_view help, auto get) {
    // The text format wants a family's samples together under its header, so the loops run over
    // the feeds inside each family and not the other way round.
    e.Family(name, type, help);
    for (const auto& f : feeds) e.Sample({{"feed", f->name()}}, get(*f));
  };
  // The same with one more label, a sample for each of its values.
  const auto by = [&](std::string_view name, Type type, std::string_view help,
                      std::string_view label, auto values, auto get) {
    e.Family(name, type, help);
    for (const auto& f : feeds) {
      for (size_t i = 0; i < values.size(); ++i) {
        e.Sample({{"feed", f->name()}, {label, values[i]}}, get(*f, i));
      }
    }
  };
  using Reasons = std::array<std::string_view, 2>;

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
       // The index follows the order of Reasons: 0 is eof, 1 is error.
       return Load(i == 0 ? f.eofs_ : f.errors_);
     });
  family("feed_bytes_total", Type::kCounter,
         "Bytes read from the feed, counted as they arrive.",
         [](const FeedMetrics& f) { return Load(f.bytes_); });
  // Read once, so that the total is the sum of the parts on the page.
  std::vector<std::array<uint64_t, kSkipReasons.size() + 1>> lines;
  // Row k belongs to feeds[k]: one slot per skip reason in the order of kSkipReasons, then the
  // messages in the last slot. The three families below rely on this layout.
  lines.reserve(feeds.size());
  for (const auto& f : feeds) {
    auto& l = lines.emplace_back();
    for (size_t i = 0; i < kSkipReasons.size(); ++i) {
      l[i] = Load(f->skipped_[i]);
    }
    l[kSkipReasons.size()] = Load(f->messages_);
  }
  e.Family("feed_lines_total", Type::kCounter,
           "Lines read from the feed, whatever became of them: messages plus "
           "lines passed over.");
  for (size_t k = 0; k < feeds.size(); ++k) {
    uint64_t sum = 0;
    for (const uint64_t n : lines[k]) sum += n;
    e.Sample({{"feed", feeds[k]->name()}}, sum);
  }
  e.Family("feed_lines_skipped_total", Type::kCounter,
           "Lines of the feed passed over, by reason: blank, undecodable (not "
           "a feed document, or over the decoding budget), oversized (over the "
           "line cap) or no_aclist (a document without an acList array: {}, "
           "null, {\"acList\":null}).");
  for (size_t k = 0; k < feeds.size(); ++k) {
    for (size_t i = 0; i < kSkipReasons.size(); ++i) {
      e.Sample({{"feed", feeds[k]->name()}, {"reason", kSkipReasons[i]}},
               lines[k][i]);
    }
  }
  e.Family("feed_messages_total", Type::kCounter,
           "Feed documents with an acList array, decoded into messages.");
  for (size_t k = 0; k < feeds.size(); ++k) {
    e.Sample({{"feed", feeds[k]->name()}}, lines[k][kSkipReasons.size()]);
  }
}

void PageWriter::Aircraft(Exposition& e, Feeds feeds,
                          const feedprobe::vrs::SkyCounts& counts,
                          MonoClock::time_point now) {
  std::vector<FeedMetrics::Aircraft> of;
  of.reserve(feeds.size());
  // Taken once per feed, so that the aircraft families on one page agree with each other; of[k]
  // belongs to feeds[k].
  for (const auto& f : feeds) of.push_back(f->AircraftAt(now, counts));
  using Of = FeedMetrics::Aircraft;
  const auto each = [&](std::string_view name, std::string_view help,
                        auto get) {
    e.Family(name, Type::kGauge, help);
    for (size_t k = 0; k < feeds.size(); ++k) {
      e.Sample({{"feed", feeds[k]->name()}}, get(of[k]));
    }
  };
  each("feed_aircraft",
       "Aircraft the feed told of within the aircraft time-out, whatever "
       "each of its lines carried; 0 while the feed is down.",
       [](const Of& c) { return c.aircraft; });
  each("feed_aircraft_positioned",
       "Of feed_aircraft, those the feed gave a position within the "
       "aircraft time-out.",
       [](const Of& c) { return c.positioned; });
  e.Family("feed_aircraft_by_source", Type::kGauge,
           "Aircraft the feed gave a position within the aircraft time-out, "
           "by the source of their position as its lines last flagged it "
           "(ADS-B when none is flagged); 0 while the feed is down.");
  for (size_t k = 0; k < feeds.size(); ++k) {
    for (size_t i = 0; i < kSources.size(); ++i) {
      e.Sample({{"feed", feeds[k]->name()}, {"source", kSources[i]}},
               of[k].by_source[i]);
    }
  }
  each("feed_aircraft_exclusive",
       "Of feed_aircraft, those no other feed told of within the aircraft "
       "time-out.",
       [](const Of& c) { return c.exclusive; });
}

void PageWriter::LastMessage(Exposition& e, Feeds feeds,
                             WallClock::time_point now) {
  // The figures of the last message, copied once per feed.
  std::vector<FeedMetrics::Last> last;
  last.reserve(feeds.size());
  for (const auto& f : feeds) last.push_back(f->last());
  const auto each = [&](std::string_view name, std::string_view help,
                        auto get) {
    e.Family(name, Type::kGauge, help);
    for (size_t k = 0; k < feeds.size(); ++k) {
      e.Sample({{"feed", feeds[k]->name()}}, get(last[k]));
    }
  };
  each("feed_last_message_timestamp_seconds",
       "When the last message of the feed came, in seconds since the Unix "
       "epoch; 0 before the first.",
       [](const FeedMetrics::Last& m) {
         return m.any ? EpochSeconds(m.wall) : 0.0;
       });
  // No sample for a feed whose last message had no timed position.
  e.Family("feed_position_age_seconds", Type::kGauge,
           "Now minus the newest position time (PosTime) in the last message "
           "of the feed.");
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             now.time_since_epoch())
                             .count();
  for (size_t k = 0; k < feeds.size(); ++k) {
    if (last[k].newest_position_ms == 0) continue;
    // Milliseconds to seconds: a position 1500 ms old gives 1.5. The result is negative if the
    // position's time is ahead of this host's clock.
    e.Sample({{"feed", feeds[k]->name()}},
             static_cast<double>(now_ms - last[k].newest_position_ms) / 1e3);
  }
}

void PageWriter::DecodeTimes(Exposition& e, Feeds feeds) {
  e.Family("feed_decode_seconds", Type::kHistogram,
           "Time taken to decode each non-blank line of the feed.");
  for (const auto& f : feeds) {
    // One slot more than the bounds, for times above the last of them, matching the index Decoded
    // picks.
    std::array<uint64_t, kDecodeBounds.size() + 1> counts;
    for (size_t i = 0; i < counts.size(); ++i) {
      counts[i] = Load(f->decode_counts_[i]);
    }
    e.Histogram({{"feed", f->name()}}, kDecodeBounds, counts,
                static_cast<double>(Load(f->decode_nanos_)) / kNanosPerSecond);
  }
}

void WriteMetrics(Feeds feeds, WallClock::time_point now,
                  const WatcherFigures& watcher, std::string* out,
                  const FleetSky* sky) {
  Exposition e(out);
  // One count of the sky for the page, so that its figures agree.
  const MonoClock::time_point mono = MonoClock::now();
  feedprobe::vrs::SkyCounts counts;
  // Has to run before PageWriter::Aircraft, which reads each feed's exclusive count from the
  // result and is given the same mono, so that both apply the time-out from the same moment.
  if (sky != nullptr) sky->Counts(mono, feeds, &counts);
  PageWriter::Counters(e, feeds);
  PageWriter::Aircraft(e, feeds, counts, mono);
  PageWriter::LastMessage(e, feeds, now);
  PageWriter::DecodeTimes(e, feeds);
  e.Family("feed_watch_build_info", Type::kGauge,
           "Always 1; the version label is feed-watch's.");
  e.Sample({{"version", watcher.version}}, uint64_t{1});
  e.Family("feed_watch_log_write_failures_total", Type::kCounter,
           "Log lines that could not be written to standard error (a closed "
           "pipe, say).");
  e.Sample({}, watcher.log_write_failures);
  e.Family("feed_watch_config_reload_failures_total", Type::kCounter,
           "Reloads of the feeds file (SIGHUP) refused for an error; the "
           "feeds watched stay as they were.");
  e.Sample({}, watcher.config_reload_failures);
  e.Family("feed_watch_aircraft", Type::kGauge,
           "Distinct aircraft that any feed told of within the aircraft "
           "time-out (a feed that went down since among them).");
  e.Sample({}, uint64_t{counts.aircraft});
  e.Family("feed_watch_events_dropped_total", Type::kCounter,
           "Lines of the feeds not counted because their feed held more "
           "than its share of the lines waiting to be counted.");
  e.Sample({}, watcher.events_dropped);
  WriteProcessMetrics(&e);
}

// Judges by the last message alone, not by the connection: a feed that just dropped passes until
// its last message is too old, while one that just connected fails until its first message. With
// no feeds at all the answer is ok.
Health CheckHealth(Feeds feeds, MonoClock::time_point now,
                   std::chrono::nanoseconds stale) {
  std::string names;
  for (const auto& f : feeds) {
    const FeedMetrics::Last m = f->last();
    // An age equal to the limit still passes, as does a message that came after now was taken,
    // whose age is negative.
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
