// The data of the status page: what each feed looks like now, for a person
// (the page at /) and for scripts (/api/feeds).
//
// FeedTrack keeps, for one feed, what FeedMetrics does not: the last
// positions of its aircraft (from its last message), a count of messages per
// second over the last minute and per ten seconds over the last ten
// minutes, and the last error. The feed's watcher thread writes it; the HTTP
// thread copies it out under a mutex held only for the copy, so neither
// waits long for the other. A FeedTrack must outlive every thread that uses
// it; it is not copyable.
//
// TakeSnapshot() puts a StatusSnapshot together from the FeedMetrics and
// FeedTrack of every feed: one row per feed and a sample of the positions,
// at most limits.max_marks of them over all feeds, spread evenly, so that
// the page's cost stays bounded however many aircraft the feeds carry.
// WriteStatusJSON() writes it as the JSON of /api/feeds (valid UTF-8 whatever
// the feeds sent: a byte that is not part of a valid sequence becomes
// U+FFFD).
#ifndef FEEDPROBE_CMD_FEED_WATCH_STATUS_H_
#define FEEDPROBE_CMD_FEED_WATCH_STATUS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/feed-watch/metrics.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/message.h"

namespace feed_watch {

// One aircraft on the map.
struct AircraftMark {
  std::string icao;
  std::string call;
  double lat = 0;
  double lon = 0;
  int64_t alt = 0;     // feet; 0 when unknown
  uint8_t source = 0;  // index into kSources
};

// Text from a feed is cut to this many bytes before it is kept, so that a
// hostile feed cannot make the page large through one field.
inline constexpr size_t kMaxMarkText = 32;

// Sparkline buckets: kRateBuckets of kRateBucketSeconds each.
inline constexpr size_t kRateBuckets = 60;
inline constexpr int64_t kRateBucketSeconds = 10;

class FeedTrack {
 public:
  FeedTrack();
  FeedTrack(const FeedTrack&) = delete;
  FeedTrack& operator=(const FeedTrack&) = delete;

  // A decoded message, received at mono: its positioned aircraft replace
  // the marks of the one before.
  void Message(const feedprobe::vrs::VRSMessage& msg,
               MonoClock::time_point mono) FP_EXCLUDES(mu_);
  // Why the feed is down: a failed connection attempt or a connection that
  // ended with an error.
  void Failed(std::string_view error) FP_EXCLUDES(mu_);

  struct Copy {
    double messages_per_second = 0;  // over the last minute
    // Messages per second in each ten-second bucket, oldest first; the
    // last one is the bucket now being filled.
    std::array<double, kRateBuckets> rate{};
    std::string last_error;
    std::vector<AircraftMark> marks;
  };
  // Which marks a Read keeps: of `total` marks over all feeds, of which
  // this feed's come after the first `offset`, `cap` spread evenly (mark g
  // of all is kept when floor((g+1)*cap/total) > floor(g*cap/total)); all
  // of them when total <= cap.
  struct Sample {
    uint64_t offset = 0;
    uint64_t cap = 0;
    uint64_t total = 0;
    bool Keeps(uint64_t i) const;
  };
  // Copies what is kept as of now, the marks that sample keeps.
  Copy Read(MonoClock::time_point now, const Sample& sample) const
      FP_EXCLUDES(mu_);
  // The marks held: the positioned aircraft of the last message.
  size_t positions() const FP_EXCLUDES(mu_);

 private:
  void Count(MonoClock::time_point mono) FP_REQUIRES(mu_);

  mutable feedprobe::sync::Mutex mu_;
  std::vector<AircraftMark> marks_ FP_GUARDED_BY(mu_);
  // Built outside the lock, then swapped in: the vector of the message
  // before is reused.
  std::vector<AircraftMark> spare_;
  // Messages per second of the last minute: seconds_[s % 60] counts second
  // s (of MonoClock), when second_of_[s % 60] == s.
  std::array<uint32_t, 60> seconds_ FP_GUARDED_BY(mu_){};
  std::array<int64_t, 60> second_of_ FP_GUARDED_BY(mu_){};
  std::array<uint32_t, kRateBuckets> buckets_ FP_GUARDED_BY(mu_){};
  std::array<int64_t, kRateBuckets> bucket_of_ FP_GUARDED_BY(mu_){};
  bool counting_ FP_GUARDED_BY(mu_) = false;
  int64_t first_second_ FP_GUARDED_BY(mu_) = 0;
  std::string last_error_ FP_GUARDED_BY(mu_);
};

// One row of the table.
struct FeedStatus {
  std::string name;
  bool up = false;
  bool any = false;                         // whether a message came at all
  double last_message_age = 0;              // seconds; meaningful when any
  double last_message_unix = 0;             // seconds since the epoch; 0 before
  double messages_per_second = 0;           // over the last minute
  std::array<double, kRateBuckets> rate{};  // see FeedTrack::Copy
  uint64_t aircraft = 0;
  uint64_t positioned = 0;
  std::string last_error;
  std::vector<AircraftMark> marks;  // the sample of this feed's positions
};

struct StatusSnapshot {
  double now_unix = 0;  // when it was taken, seconds since the epoch
  std::vector<FeedStatus> feeds;
  size_t positions = 0;  // positions held over all feeds
  size_t marks = 0;      // of them in the sample
  size_t max_marks = 0;  // the cap of the sample
};

// What TakeSnapshot reads for one feed; both must live while it runs.
struct StatusSource {
  const FeedMetrics* metrics;
  const FeedTrack* track;
};

struct SnapshotLimits {
  // 20,000 marks render in well under a second of script time in the page
  // (the browser test measures it) and make about 1.2 MB of JSON.
  size_t max_marks = 20000;
};

StatusSnapshot TakeSnapshot(std::span<const StatusSource> feeds,
                            WallClock::time_point wall,
                            MonoClock::time_point mono,
                            const SnapshotLimits& limits = {});

// The JSON of /api/feeds.
void WriteStatusJSON(const StatusSnapshot& s, std::string* out);

// Appends text as the body of a JSON string, quotes included: ", \ and
// controls escaped, and <, >, & and U+2028/U+2029 too so that the text is
// inert wherever the JSON is embedded; invalid UTF-8 becomes U+FFFD.
void AppendJSONString(std::string* out, std::string_view text);

// The code point that starts at text[i] and its length in bytes; U+FFFD
// and 1 for a byte that does not start a valid UTF-8 sequence (overlong
// forms, surrogates and values over U+10FFFF included).
struct CodePoint {
  char32_t cp;
  size_t len;
};
CodePoint DecodeUTF8(std::string_view text, size_t i);

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_STATUS_H_
