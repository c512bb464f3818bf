// Sightings: what one feed told of each aircraft within the aircraft
// time-out, for that feed's counts.
//
// The fleet's Sky follows at most eight feeds per aircraft, so an aircraft
// that many feeds see is counted for only the last eight of them; each feed
// keeps its own sightings instead: by aircraft (the Sky's key), when the
// feed last told of it, when it last gave it a position (a line that set
// Lat or Long), and its source flags (Mlat, Tisb, Sat) as the feed's lines
// last set them, so that a feed that sends only what changed keeps its
// aircraft's sources too.
//
// Cost: a feed lists its aircraft in much the same order line after line,
// so Update first tries the entry that the same place of the line before
// found, and the entries lie in one array in the order they came: most
// aircraft cost their key and one look at the next entry of the array, no
// hashing. Entries past the time-out are dropped when the array has grown
// to twice what was kept the last time, so memory follows the aircraft of
// one time-out (about 24 bytes each, and 16 of index), and at most
// kMaxEntries of them, as many as the fleet's sky holds: past that, a new
// aircraft is not counted until some expire. No allocation once the feed's
// traffic is steady. One thread at a time.
#ifndef FEEDPROBE_CMD_FEED_WATCH_SIGHTINGS_H_
#define FEEDPROBE_CMD_FEED_WATCH_SIGHTINGS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "feedprobe/vrs/message.h"

namespace feed_watch {

// The position sources as GetPositionSource names them.
inline constexpr std::array<std::string_view, 4> kSources = {
    "ADS-B", "MLAT", "TIS-B", "Satellite"};

class Sightings {
 public:
  struct Counts {
    uint64_t aircraft = 0;    // told of after the cut-off
    uint64_t positioned = 0;  // of them, given a position after it
    // The positioned ones by kSources.
    std::array<uint64_t, kSources.size()> by_source{};
  };

  // Merges the aircraft of one line, received at at_ns (never before the
  // line before); entries not told of within timeout_ns may go.
  void Update(std::span<const feedprobe::vrs::VRSAircraft> aircraft,
              int64_t at_ns, int64_t timeout_ns);
  // What was told of after cutoff_ns.
  Counts Count(int64_t cutoff_ns) const;
  // Appends to *out, for each aircraft told of after cutoff_ns, its key in
  // the top 32 bits and tag in the low ones (each key once).
  void AppendKeys(int64_t cutoff_ns, uint32_t tag,
                  std::vector<uint64_t>* out) const;
  // Adds to alone[tag], for each key of *tagged (AppendKeys' of several
  // feeds, each tag below alone.size()) that no other tag holds, one: the
  // aircraft that only that feed told of. Sorts *tagged.
  static void CountAlone(std::vector<uint64_t>* tagged,
                         std::span<uint64_t> alone);
  // The most entries held.
  static constexpr size_t kMaxEntries = 100'000;
  // Entries held, some of them perhaps past the time-out.
  size_t size() const { return entries_.size(); }

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  struct Entry {
    uint32_t key = 0;
    uint8_t flags = 0;  // Mlat, Tisb, Sat as bits 0, 1, 2
    int64_t seen = 0;
    int64_t positioned = std::numeric_limits<int64_t>::min();
  };
  // The entry of key, a new one if need be; kNone when full.
  uint32_t FindOrAdd(uint32_t key, int64_t at_ns, int64_t timeout_ns);
  void Reindex();

  std::vector<Entry> entries_;  // in the order they came
  // Open addressing over entry indices (kNone for empty), a power of two
  // of slots, at most half full.
  std::vector<uint32_t> index_;
  // By place in the line: the entry found there in the line before.
  std::vector<uint32_t> hints_;
  size_t drop_at_ = 64;  // the size at which expired entries go
  int64_t dropped_ns_ = std::numeric_limits<int64_t>::min();  // last time
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_SIGHTINGS_H_
