// The data of the status page: what each feed looks like now, for a person
// (the page at /) and for scripts (/api/feeds).
//
// TakeSnapshot() reads every feed's FeedMetrics::Snapshot and keeps, of the
// positions of their aircraft, at most limits.max_marks over all feeds,
// spread evenly and in proportion over the feeds, so that the page's cost
// and the JSON's size stay bounded however many aircraft the feeds carry.
// Positions off the globe are left out; the text of a mark is cut to
// kMaxMarkText bytes at a character boundary. Given the fleet's sky, each
// feed's aircraft are its part of the sky (zero while down) and the
// snapshot has the sky's total. WriteStatusJSON() writes a snapshot as the
// JSON of /api/feeds; WriteAircraftJSON() the sky as that of
// /api/aircraft, an even sample of at most kMaxShownAircraft aircraft. Both
// are valid UTF-8 whatever the feeds sent (a byte that is not part
// of a valid sequence becomes U+FFFD), with <, > and & escaped so that it
// is inert wherever it lands.
#ifndef FEEDPROBE_CMD_FEED_WATCH_STATUS_H_
#define FEEDPROBE_CMD_FEED_WATCH_STATUS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/feed-watch/fleet_sky.h"
#include "cmd/feed-watch/http.h"
#include "cmd/feed-watch/metrics.h"

namespace feed_watch {

// Text from a feed is cut to this many bytes before it is shown (callsigns
// have 8 characters, addresses 7), so that a hostile feed cannot make the
// page large through one field.
inline constexpr size_t kMaxMarkText = 32;

// The most aircraft /api/aircraft lists: with their trails about 4 MB of
// JSON.
inline constexpr size_t kMaxShownAircraft = 10000;

// Cuts *text to at most max bytes, at the start of a UTF-8 character (a
// sequence cut short would show as U+FFFD); bytes that are no valid UTF-8
// are cut at max.
void CutText(std::string* text, size_t max);

struct StatusSnapshot {
  double now_unix = 0;  // when it was taken, seconds since the epoch
  // One per feed, in order; positions hold the feed's part of the sample.
  std::vector<FeedSnapshot> feeds;
  size_t positions = 0;         // positions on the globe over all feeds
  size_t marks = 0;             // of them in the sample
  size_t max_marks = 0;         // the cap of the sample
  uint64_t aircraft = 0;        // distinct over all feeds: the sky's
  double aircraft_timeout = 0;  // seconds; 0 without a sky
};

struct SnapshotLimits {
  // 20,000 marks render in a fifth of a second of script time in the page
  // (scripts/check-status-page measures it) and make about 1.2 MB of JSON.
  size_t max_marks = 20000;
  // Whether to read the positions at all (the HTML page has no use for
  // them).
  bool marks = true;
};

// sky: the fleet's, or null (then no aircraft and a stale age of
// kDefaultStale).
StatusSnapshot TakeSnapshot(std::span<const std::shared_ptr<FeedMetrics>> feeds,
                            WallClock::time_point wall,
                            MonoClock::time_point mono,
                            const SnapshotLimits& limits = {},
                            const FleetSky* sky = nullptr);

// Whether mark g of total is in an even sample of cap of them: when
// floor((g+1)*cap/total) > floor(g*cap/total), which keeps exactly
// min(cap, total).
bool InSample(uint64_t g, uint64_t cap, uint64_t total);

// The JSON of /api/feeds.
void WriteStatusJSON(const StatusSnapshot& s, std::string* out);

// The JSON of /api/aircraft: sky's aircraft at wall and mono, sorted by
// address text, at most max_shown of them (an even sample when there are
// more), with the names of the feeds of the list that saw each. It copies
// the whole sky for the time of the request (Sky::Snapshot, some 800 bytes
// an aircraft: 24 MB and 85 ms at 30,000 aircraft), so it is the page's,
// not a scraper's.
void WriteAircraftJSON(const FleetSky& sky,
                       std::span<const std::shared_ptr<FeedMetrics>> feeds,
                       WallClock::time_point wall, MonoClock::time_point mono,
                       std::string* out, size_t max_shown = kMaxShownAircraft);

// Answers "/api/aircraft" into *r (with the status page's headers) and
// returns true; false for any other path, *r untouched.
bool ServeAircraft(std::string_view path, const FleetSky& sky,
                   std::span<const std::shared_ptr<FeedMetrics>> feeds,
                   HttpResponse* r);

// Appends text as a JSON string, quotes included: ", \ and controls
// escaped, and <, >, & and U+2028/U+2029 too; invalid UTF-8 becomes U+FFFD.
void AppendJSONString(std::string* out, std::string_view text);

// The index of a position source in kSources (ADS-B for any other name).
uint8_t SourceIndex(std::string_view source);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_STATUS_H_
