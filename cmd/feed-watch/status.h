// The data of the status page: what each feed looks like now, for a person
// (the page at /) and for scripts (/api/feeds).
//
// TakeSnapshot() reads every feed's FeedMetrics::Snapshot and keeps, of the
// positions of their aircraft, at most limits.max_marks over all feeds,
// spread evenly and in proportion over the feeds, so that the page's cost
// and the JSON's size stay bounded however many aircraft the feeds carry.
// Positions off the globe are left out; the text of a mark is cut to
// kMaxMarkText bytes. WriteStatusJSON() writes a snapshot as the JSON of
// /api/feeds: valid UTF-8 whatever the feeds sent (a byte that is not part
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

#include "cmd/feed-watch/metrics.h"

namespace feed_watch {

// Text from a feed is cut to this many bytes before it is shown (callsigns
// have 8 characters, addresses 7), so that a hostile feed cannot make the
// page large through one field.
inline constexpr size_t kMaxMarkText = 32;

struct StatusSnapshot {
  double now_unix = 0;  // when it was taken, seconds since the epoch
  // One per feed, in order; positions hold the feed's part of the sample.
  std::vector<FeedSnapshot> feeds;
  size_t positions = 0;  // positions on the globe over all feeds
  size_t marks = 0;      // of them in the sample
  size_t max_marks = 0;  // the cap of the sample
};

struct SnapshotLimits {
  // 20,000 marks render in a fifth of a second of script time in the page
  // (scripts/check-status-page measures it) and make about 1.2 MB of JSON.
  size_t max_marks = 20000;
  // Whether to read the positions at all (the HTML page has no use for
  // them).
  bool marks = true;
};

StatusSnapshot TakeSnapshot(std::span<const std::shared_ptr<FeedMetrics>> feeds,
                            WallClock::time_point wall,
                            MonoClock::time_point mono,
                            const SnapshotLimits& limits = {});

// Whether mark g of total is in an even sample of cap of them: when
// floor((g+1)*cap/total) > floor(g*cap/total), which keeps exactly
// min(cap, total).
bool InSample(uint64_t g, uint64_t cap, uint64_t total);

// The JSON of /api/feeds.
void WriteStatusJSON(const StatusSnapshot& s, std::string* out);

// Appends text as a JSON string, quotes included: ", \ and controls
// escaped, and <, >, & and U+2028/U+2029 too; invalid UTF-8 becomes U+FFFD.
void AppendJSONString(std::string* out, std::string_view text);

// The index of a position source in kSources (ADS-B for any other name).
uint8_t SourceIndex(std::string_view source);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_STATUS_H_
