// Sky: the current picture of the sky, kept from the messages of one or more
// feeds.
//
// A feed line reports only what changed, so a Sky keeps one entry per
// aircraft and merges each line's aircraft into it: a field the line set
// (VRSAircraft::set_fields) takes the line's value, a field it did not set
// (left out or null) keeps the entry's earlier value, and the entry's
// set_fields is the union of what its lines set.
//
// Addresses: an entry's key is the 24-bit address of its Icao (as
// VRSAircraft::GetICAO24 reads it: hexadecimal, either case, leading zeros
// allowed), plus kNonIcaoKey when the text begins with "~". "~ABC123" is an
// address that a TIS-B or non-ICAO source made up, and so another aircraft
// than "ABC123": they are two entries. An aircraft whose Icao is no address
// is counted (SkyStats::invalid_addresses) and left out.
//
// Time is the caller's: every Update and Expire is given one, as nanoseconds
// since an epoch that the caller chooses (a receive time from
// std::chrono::steady_clock, system_clock, or a capture's own time when it
// is replayed), and one Sky must be given times of one clock. The Sky's time
// is the latest it was given: a time before it is taken as it, so time
// never goes back. An entry that no line updated for `timeout` is dropped:
// updated at t, it is there up to t + timeout - 1ns and gone at t + timeout,
// by the next Update or Expire. Nothing drops entries in between: a caller
// whose feeds may all fall silent calls Expire(now) now and then (before
// reading counts, say).
//
// Bound: at most `max_aircraft` entries; a new aircraft beyond it drops the
// least recently updated entry first (SkyStats::evicted).
//
// Feeds: Update names the feed the message came from by a FeedId, a small
// index that the caller chooses (0, 1, ... for its feeds; ids may be
// reused). Each entry remembers, for up to kMaxFeedsPerAircraft feeds, when
// each last saw it and last gave it a position; a feed that has not seen it
// for the time-out no longer counts. Past that many feeds at once, a new
// feed takes the slot of the feed that saw it least recently
// (SkyStats::feed_slots_reused), so an aircraft is undercounted only for
// feeds beyond the eighth that see it at the same time. An entry's memory is
// fixed, whatever the number of feeds.
//
// Positions: a line that set Lat or Long gives its aircraft (and the feed) a
// position at that time; an aircraft "has a position" while its last one is
// within the time-out. Each entry keeps a trail of its last kTrailSize
// positions that differ, with their times.
//
// Threads: every method may be called from any thread; one mutex guards the
// Sky, so calls do not overlap, and each sees the Sky between two of them.
// It is meant for one thread updating and others reading (an HTTP
// thread's metrics and map): Update holds the mutex for one message, Counts
// for one pass over the entries without copying them (about 6 µs for 1,000
// entries, 5 ms for 100,000, bench/README.md), and Snapshot for a copy of
// every entry into the caller's vector, whose elements are reused, so that
// a snapshot of a steady sky allocates nothing (about 40 µs for 1,000
// entries, 5 ms for 100,000): an Update waits that long at most. The Sky
// must outlive every call on it.
//
// Memory: an entry is sizeof(SkyAircraft) (792 bytes on x86-64: the record
// of 376 bytes, a trail of 192, feed slots of 192) and 16 bytes of order
// links, plus the texts of its record longer than a string's own buffer
// (15 bytes with libstdc++: most fields are shorter, a model or an
// operator often not: 86 bytes an aircraft in the benchmark's traffic),
// plus 16 to 32 bytes of the hash table (8 a slot, a quarter to half
// full): some 930 bytes an aircraft. The entries' storage grows with the
// most aircraft held at once and is kept, so that a sky in its steady
// state allocates nothing on Update; max_aircraft bounds it (the default,
// 100,000, several times the aircraft in the air worldwide at once: about
// 95 MB at most).
//
//   auto [sky, err] = Sky::Create({.timeout = std::chrono::seconds(60)});
//   sky->Update(msg, receive_time.time_since_epoch(), feed_index);
//   SkyCounts counts;
//   sky->Counts(&counts);  // counts.feeds[feed_index].aircraft, ...
#ifndef FEEDPROBE_VRS_SKY_H_
#define FEEDPROBE_VRS_SKY_H_

#include "feedprobe/export.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {

/// A point in the caller's time: nanoseconds since the caller's epoch.
using SkyTime = std::chrono::nanoseconds;

/// The caller's name for a feed: a small index.
using FeedId = uint16_t;

/// The bit of a key that marks a "~" address, beside the 24 of the address.
inline constexpr uint32_t kNonIcaoKey = uint32_t{1} << 24;

/// The key of a's entry (its address, plus kNonIcaoKey for "~"), or
/// nothing when Icao is no address. Allocates nothing.
FEEDPROBE_EXPORT std::optional<uint32_t> SkyKey(const VRSAircraft& a);

/// How a Sky drops entries.
struct SkyOptions {
  /// How long an entry, and a feed's sight of it, lasts without an update:
  /// more than zero.
  SkyTime timeout = std::chrono::seconds(60);
  /// The most entries held: 1 to Sky::kMaxAircraft.
  size_t max_aircraft = 100'000;
};

/// Whether a Sky can run with opts: an error naming the first option out of
/// range ("sky options: timeout must be more than 0, not 0ns"; code()
/// std::errc::invalid_argument), else the empty error.
FEEDPROBE_EXPORT Error CheckSkyOptions(const SkyOptions& opts);

/// One of an entry's last positions.
struct SkyPosition {
  double Lat = 0;   ///< degrees, as the line set it
  double Long = 0;  ///< degrees, as the line set it
  SkyTime at{};     ///< the time of the line that gave it
};

/// When one feed last saw an aircraft.
struct SkyFeedSight {
  SkyTime seen{};  ///< its last line of the aircraft
  /// Its last line that set Lat or Long; SkyTime::min() for none.
  SkyTime positioned = SkyTime::min();
  FeedId feed = 0;  ///< the feed, as Update named it
};

/// One aircraft of the sky, as Snapshot and Find copy it.
struct SkyAircraft {
  /// The most positions a trail keeps.
  static constexpr size_t kTrailSize = 8;
  /// The most feeds an entry tracks at once.
  static constexpr size_t kMaxFeedsPerAircraft = 8;

  /// Its key: SkyKey(aircraft).
  uint32_t key = 0;
  /// Every field as the last line that set it left it; set_fields the union
  /// of what the lines set. Icao is the last line's text and always set,
  /// since the key comes from it.
  VRSAircraft aircraft;
  /// The time of its last line.
  SkyTime updated{};
  /// The time of its last line that set Lat or Long; SkyTime::min() for
  /// none.
  SkyTime positioned = SkyTime::min();

  /// The number of positions in the trail.
  size_t trail_size() const { return trail_count_; }
  /// Position i of the trail, 0 the oldest, trail_size() - 1 the newest.
  const SkyPosition& trail(size_t i) const {
    return trail_[(trail_next_ + kTrailSize - trail_count_ + i) % kTrailSize];
  }

  /// The feeds that saw it: in a snapshot only those within the time-out,
  /// in no particular order.
  size_t feed_count() const { return feed_count_; }
  /// The i-th of them, i below feed_count().
  const SkyFeedSight& feed(size_t i) const { return feeds_[i]; }

 private:
  friend class Sky;
  std::array<SkyPosition, kTrailSize> trail_{};
  std::array<SkyFeedSight, kMaxFeedsPerAircraft> feeds_{};
  uint8_t trail_next_ = 0;  // where the next position goes
  uint8_t trail_count_ = 0;
  uint8_t feed_count_ = 0;
};

/// One feed's share of the sky, within the time-out.
struct FeedCounts {
  uint32_t aircraft = 0;    ///< aircraft it saw
  uint32_t positioned = 0;  ///< of those, ones it gave a position
  uint32_t exclusive = 0;   ///< aircraft that it alone saw
};

/// The whole sky's counts, as Counts gives them.
struct SkyCounts {
  SkyTime at{};           ///< the Sky's time they are for
  size_t aircraft = 0;    ///< entries: size()
  size_t positioned = 0;  ///< entries with a position
  /// By FeedId: feeds[id] for every id up to the highest that sees an
  /// aircraft; zero for the others.
  std::vector<FeedCounts> feeds;
};

/// What a Sky did since it was made.
struct SkyStats {
  uint64_t aircraft_updates = 0;   ///< aircraft merged into entries
  uint64_t invalid_addresses = 0;  ///< aircraft left out: Icao no address
  uint64_t expired = 0;            ///< entries dropped after the time-out
  uint64_t evicted = 0;            ///< entries dropped for max_aircraft
  uint64_t feed_slots_reused = 0;  ///< feeds that took another's slot
};

/// The picture of the sky; see the file comment.
class Sky {
 public:
  /// The largest SkyOptions::max_aircraft: every key there is.
  static constexpr size_t kMaxAircraft = size_t{2} << 24;

  /// A Sky with opts, or CheckSkyOptions' error.
  FEEDPROBE_EXPORT static Result<std::unique_ptr<Sky>> Create(
      SkyOptions opts = {});

  Sky(const Sky&) = delete;
  Sky& operator=(const Sky&) = delete;
  FEEDPROBE_EXPORT ~Sky();

  /// Merges every aircraft of msg, seen by feed at time at, and drops what
  /// the time-out and the bound say.
  FEEDPROBE_EXPORT void Update(const VRSMessage& msg, SkyTime at, FeedId feed);
  /// As Update, for one aircraft.
  FEEDPROBE_EXPORT void UpdateAircraft(const VRSAircraft& a, SkyTime at,
                                       FeedId feed);

  /// Drops the entries not updated for the time-out at now (the Sky's time
  /// if later).
  FEEDPROBE_EXPORT void Expire(SkyTime now);

  /// The number of entries.
  FEEDPROBE_EXPORT size_t size() const;
  /// Counts every feed's aircraft in one pass over the entries; out->feeds
  /// keeps its capacity.
  FEEDPROBE_EXPORT void Counts(SkyCounts* out) const;
  /// One feed's counts (a pass over the entries too).
  FEEDPROBE_EXPORT FeedCounts CountsOf(FeedId feed) const;

  /// Copies every entry into *out, in no particular order, reusing its
  /// elements; returns the Sky's time.
  FEEDPROBE_EXPORT SkyTime Snapshot(std::vector<SkyAircraft>* out) const;
  /// Copies the entry of key into *out: false, *out left alone, for none.
  FEEDPROBE_EXPORT bool Find(uint32_t key, SkyAircraft* out) const;

  /// The Sky's time: the latest it was given (SkyTime::min() before any).
  FEEDPROBE_EXPORT SkyTime now() const;
  /// What the Sky has counted since it was created.
  FEEDPROBE_EXPORT SkyStats stats() const;
  /// The options it was created with.
  FEEDPROBE_EXPORT const SkyOptions& options() const;

 private:
  // The entries, their table and the mutex that guards them, in sky.cc, so
  // that this header pulls in no lock.
  struct Impl;
  explicit Sky(std::unique_ptr<Impl> impl);
  const std::unique_ptr<Impl> impl_;
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_SKY_H_
