#include "cmd/feed-watch/fleet_sky.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "support/flags/flags.h"

namespace feed_watch {

using feedprobe::vrs::FeedId;

feedprobe::Result<std::unique_ptr<FleetSky>> FleetSky::Start(
    FleetSkyOptions opts, const FeedSet* feeds,
    const feedprobe::log::Logger* log) {
  if (opts.stale <= std::chrono::nanoseconds(0)) {
    return {nullptr, feedprobe::Error::New("fleet sky: stale age must be "
                                           "more than 0")};
  }
  feedprobe::Result<std::unique_ptr<feedprobe::vrs::Sky>> sky =
      feedprobe::vrs::Sky::Create({.timeout = opts.aircraft_timeout,
                                   .max_aircraft = opts.max_aircraft});
  if (!sky.err.ok()) return {nullptr, sky.err};
  std::unique_ptr<FleetSky> f(
      new FleetSky(opts, std::move(sky.value), feeds, log));
  if (feeds != nullptr && log != nullptr) {
    feedprobe::Result<feedprobe::sync::Thread> t =
        feedprobe::sync::Thread::Start([p = f.get()] { p->Keep(); },
                                       {.name = "stale"});
    if (!t.err.ok()) return {nullptr, t.err};
    f->keeper_ = std::move(t.value);
  }
  return {std::move(f), feedprobe::Error()};
}

FleetSky::FleetSky(FleetSkyOptions opts,
                   std::unique_ptr<feedprobe::vrs::Sky> sky,
                   const FeedSet* feeds, const feedprobe::log::Logger* log)
    : opts_(opts), sky_(std::move(sky)), feeds_(feeds), log_(log) {}

FleetSky::~FleetSky() {
  stop_.Stop();
  keeper_.Join();
}

FeedId FleetSky::Acquire(MonoClock::time_point now) {
  feedprobe::sync::MutexLock lock(&mu_);
  // The lowest id past its quarantine; else a new one; else, with every id
  // there is taken or resting, the one that has rested longest.
  size_t oldest = taken_.size();
  for (size_t id = 0; id < taken_.size(); ++id) {
    if (taken_[id]) continue;
    if (now - freed_[id] >= opts_.aircraft_timeout) {
      taken_[id] = true;
      return static_cast<FeedId>(id);
    }
    if (oldest == taken_.size() || freed_[id] < freed_[oldest]) oldest = id;
  }
  if (taken_.size() <= std::numeric_limits<FeedId>::max()) {
    taken_.push_back(true);
    freed_.emplace_back();
    return static_cast<FeedId>(taken_.size() - 1);
  }
  // More feeds than ids at once: the last shares its id; counts blur, no
  // more.
  if (oldest == taken_.size()) return std::numeric_limits<FeedId>::max();
  taken_[oldest] = true;
  return static_cast<FeedId>(oldest);
}

void FleetSky::Release(FeedId id, MonoClock::time_point now) {
  feedprobe::sync::MutexLock lock(&mu_);
  if (id >= taken_.size()) return;
  taken_[id] = false;
  freed_[id] = now;
}

void FleetSky::Counts(MonoClock::time_point now,
                      std::span<const std::shared_ptr<FeedMetrics>> feeds,
                      feedprobe::vrs::SkyCounts* out) const {
  sky_->Expire(SkyTimeOf(now));
  sky_->Counts(out);
  for (feedprobe::vrs::FeedCounts& c : out->feeds) c.exclusive = 0;
  // Each feed's keys tagged with its place in feeds, sorted together: a
  // scrape's work, a few milliseconds for a full sky.
  const int64_t cutoff = (SkyTimeOf(now) - opts_.aircraft_timeout).count();
  std::vector<uint64_t> tagged;
  for (size_t k = 0; k < feeds.size(); ++k) {
    if (feeds[k]->sky() != this) continue;
    feeds[k]->AppendSightedKeys(cutoff, static_cast<uint32_t>(k), &tagged);
  }
  std::vector<uint64_t> alone(feeds.size());
  Sightings::CountAlone(&tagged, alone);
  for (size_t k = 0; k < feeds.size(); ++k) {
    if (feeds[k]->sky() != this) continue;
    const feedprobe::vrs::FeedId id = feeds[k]->sky_id();
    if (id >= out->feeds.size()) out->feeds.resize(id + size_t{1});
    out->feeds[id].exclusive += static_cast<uint32_t>(alone[k]);
  }
}

void FleetSky::CheckStale(
    MonoClock::time_point now,
    std::span<const std::shared_ptr<FeedMetrics>> feeds) const {
  if (log_ == nullptr) return;
  for (const std::shared_ptr<FeedMetrics>& f : feeds) {
    if (!f->GoneStale(now, opts_.stale)) continue;
    log_->Print("feed " + f->name() + ": stale: no message within " +
                feedprobe::flags::FormatDuration(opts_.stale));
  }
}

void FleetSky::Keep() const {
  // A few looks per stale age, so a feed is logged stale soon after it is;
  // at most one a second, at least one every 10 ms.
  const std::chrono::nanoseconds tick = std::clamp<std::chrono::nanoseconds>(
      opts_.stale / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
  while (!stop_.WaitFor(tick)) {
    const std::shared_ptr<const FeedSet::List> feeds = feeds_->Get();
    CheckStale(MonoClock::now(), *feeds);
  }
}

}  // namespace feed_watch
