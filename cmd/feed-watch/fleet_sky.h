// FleetSky: the one picture of the sky that every feed's watcher adds to,
// and the feed ids it names them by.
//
// Each FeedMetrics that joins (FeedMetrics::JoinSky, done by its Watcher)
// takes a FeedId with Acquire and gives it back when it goes (Release, from
// its destructor). An id given back is not handed out again until the
// aircraft time-out has passed, so that a feed started at a reload never
// counts as its own the aircraft that a feed gone before it saw.
//
// Times are the monotonic clock's: a message updates the sky at its receive
// time, and counts are taken at the time of the scrape (Counts expires what
// the time-out says first), so a sky whose feeds all fell silent empties.
//
// Start() with a FeedSet and a logger also runs the keeper, a thread that
// looks at every feed a few times per stale age and logs, once, a feed that
// is connected but has sent no message for longer than the stale age
// ("feed NAME: stale: no message within 30s"); the feed's watcher logs its
// coming back. The destructor stops and joins the keeper.
//
// Thread-safe. The FeedSet and the logger must outlive the FleetSky, which
// must outlive every FeedMetrics that joined it.
#ifndef FEEDPROBE_CMD_FEED_WATCH_FLEET_SKY_H_
#define FEEDPROBE_CMD_FEED_WATCH_FLEET_SKY_H_

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "cmd/feed-watch/metrics.h"
#include "feedprobe/error.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/stop_event.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/sky.h"
#include "support/log/logger.h"

namespace feed_watch {

struct FleetSkyOptions {
  // How long an aircraft, and a feed's sight of it, counts without a line.
  std::chrono::nanoseconds aircraft_timeout = std::chrono::seconds(60);
  // A connected feed without a message for longer than this is stale.
  std::chrono::nanoseconds stale = std::chrono::seconds(30);
  // The most aircraft the sky holds (SkyOptions::max_aircraft).
  size_t max_aircraft = 100'000;
};

class FleetSky {
 public:
  // A sky with opts (aircraft_timeout and stale more than zero); with feeds
  // and log, the keeper too.
  static feedprobe::Result<std::unique_ptr<FleetSky>> Start(
      FleetSkyOptions opts, const FeedSet* feeds = nullptr,
      const feedprobe::log::Logger* log = nullptr);
  ~FleetSky();
  FleetSky(const FleetSky&) = delete;
  FleetSky& operator=(const FleetSky&) = delete;

  const FleetSkyOptions& options() const { return opts_; }
  feedprobe::vrs::Sky& sky() const { return *sky_; }

  // A feed id free since the time-out at now, the lowest such.
  feedprobe::vrs::FeedId Acquire(MonoClock::time_point now) FP_EXCLUDES(mu_);
  void Release(feedprobe::vrs::FeedId id, MonoClock::time_point now)
      FP_EXCLUDES(mu_);

  // The sky's counts at now, what is past the time-out dropped first, but
  // each feed's exclusive aircraft from the sightings of feeds (every one
  // that joined this sky, down or not): the sky holds at most
  // max_aircraft and drops the least recently updated past it, so that an
  // aircraft it dropped and took again would seem seen by only the feed
  // that told of it next, while the sightings of each feed keep all it
  // told of. Feeds that share an id (more than there are) sum theirs.
  void Counts(MonoClock::time_point now,
              std::span<const std::shared_ptr<FeedMetrics>> feeds,
              feedprobe::vrs::SkyCounts* out) const;

  // Logs each of feeds that went stale by now (FeedMetrics::GoneStale),
  // when there is a log: the keeper's round, and what a status snapshot
  // does first, so that no feed shows stale before it is logged so.
  void CheckStale(MonoClock::time_point now,
                  std::span<const std::shared_ptr<FeedMetrics>> feeds) const;

 private:
  FleetSky(FleetSkyOptions opts, std::unique_ptr<feedprobe::vrs::Sky> sky,
           const FeedSet* feeds, const feedprobe::log::Logger* log);
  void Keep() const;

  const FleetSkyOptions opts_;
  const std::unique_ptr<feedprobe::vrs::Sky> sky_;
  const FeedSet* const feeds_;
  const feedprobe::log::Logger* const log_;

  feedprobe::sync::Mutex mu_;
  // By id: whether it is taken, and when it was given back.
  std::vector<bool> taken_ FP_GUARDED_BY(mu_);
  std::vector<MonoClock::time_point> freed_ FP_GUARDED_BY(mu_);

  mutable feedprobe::sync::StopEvent stop_;
  feedprobe::sync::Thread keeper_;  // last: joined before the rest goes
};

// The sky time of a monotonic time point.
inline feedprobe::vrs::SkyTime SkyTimeOf(MonoClock::time_point t) {
  return std::chrono::duration_cast<feedprobe::vrs::SkyTime>(
      t.time_since_epoch());
}

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_FLEET_SKY_H_
