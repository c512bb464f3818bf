// The status page's data: what a FeedTrack keeps of a feed's messages, the
// even sample of the marks, and the JSON of /api/feeds, hostile text
// included.
#include "cmd/feed-watch/status.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace feed_watch {
namespace {

using feedprobe::vrs::VRSAircraft;
using feedprobe::vrs::VRSMessage;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string JSON(std::string_view text) {
  std::string out;
  AppendJSONString(&out, text);
  return out;
}

TEST(StatusJSONTest, StringsAreValidInertJSON) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"RYR12AB", R"("RYR12AB")"},
      {"", R"("")"},
      {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
      {"\t\x01\x1f", R"("\u0009\u0001\u001f")"},
      // Markup is inert even where the JSON lands in a page.
      {"</script><img src=x onerror=alert(1)>&",
       R"("\u003c/script\u003e\u003cimg src=x onerror=alert(1)\u003e\u0026")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"Z\xC3\xBCrich \xF0\x9F\x9B\xAB", "\"Z\xC3\xBCrich \xF0\x9F\x9B\xAB\""},
      // Invalid UTF-8: a stray byte, an overlong slash, a surrogate, a
      // sequence cut short, a value over U+10FFFF.
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(JSON(c.in), c.want);
  }
}

VRSAircraft At(std::string icao, double lat, double lon) {
  return VRSAircraft{.Icao = std::move(icao), .Lat = lat, .Long = lon};
}

TEST(FeedTrackTest, KeepsThePositionsOfTheLastMessage) {
  FeedTrack track;
  const MonoClock::time_point t0 = MonoClock::now();
  VRSMessage first;
  first.AcList = {At("AAAAAA", 1, 2), At("BBBBBB", 3, 4)};
  track.Message(first, t0);

  VRSMessage second;
  VRSAircraft mlat = At("4CA2B1", 53.4, -6.2);
  mlat.Call = std::string(100, 'C');  // cut to kMaxMarkText
  mlat.Alt = 0;
  mlat.GAlt = 1200;
  mlat.Mlat = true;
  VRSAircraft sat = At("~13839A", -33.9, 151.2);
  sat.Sat = true;
  sat.Alt = 41000;
  second.AcList = {
      mlat,
      At("NOPOS0", 0, 0),        // no position
      At("NORTH1", 91, 0),       // off the globe
      At("EAST02", 10, -180.5),  // off the globe
      sat,
  };
  track.Message(second, t0 + milliseconds(100));
  EXPECT_EQ(track.positions(), 2u);

  const FeedTrack::Copy c = track.Read(t0, {.cap = 100});
  ASSERT_EQ(c.marks.size(), 2u);
  EXPECT_EQ(c.marks[0].icao, "4CA2B1");
  EXPECT_EQ(c.marks[0].call, std::string(kMaxMarkText, 'C'));
  EXPECT_EQ(c.marks[0].alt, 1200);
  EXPECT_EQ(c.marks[0].source, 1);  // MLAT
  EXPECT_EQ(c.marks[1].icao, "~13839A");
  EXPECT_DOUBLE_EQ(c.marks[1].lat, -33.9);
  EXPECT_DOUBLE_EQ(c.marks[1].lon, 151.2);
  EXPECT_EQ(c.marks[1].source, 3);  // Satellite

  track.Failed("cannot connect: refused");
  track.Failed("disconnected: end of stream");
  EXPECT_EQ(track.Read(t0, {}).last_error, "disconnected: end of stream");
}

TEST(FeedTrackTest, CountsMessagesPerSecondOverTheLastMinute) {
  FeedTrack track;
  // A whole second to start from, so that the counts are exact.
  const MonoClock::time_point t0 =
      std::chrono::ceil<seconds>(MonoClock::now()) + seconds(1);
  const VRSMessage msg;
  EXPECT_EQ(track.Read(t0, {}).messages_per_second, 0);
  // Two messages a second for 90 seconds, then silence; read as time
  // passes.
  int sent = 0;
  const struct {
    MonoClock::duration at;
    double rate;
  } cases[] = {
      {seconds(0), 0},    // no whole second yet
      {seconds(10), 2},   // ten seconds since the first message
      {seconds(90), 2},   // the last minute, full
      {seconds(120), 1},  // half of it silent
      {seconds(150), 0},  // all of it
      {seconds(1000), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration<double>(c.at).count());
    for (; sent < 180 && milliseconds(500 * sent) < c.at; ++sent) {
      track.Message(msg, t0 + milliseconds(500 * sent));
    }
    EXPECT_DOUBLE_EQ(track.Read(t0 + c.at, {}).messages_per_second, c.rate);
  }
  // The sparkline: complete ten-second buckets, oldest first, of which the
  // first 90 seconds hold the messages.
  const FeedTrack::Copy c = track.Read(t0 + seconds(100), {});
  std::array<double, kRateBuckets> want{};
  const int64_t start =
      std::chrono::duration_cast<seconds>(t0.time_since_epoch()).count();
  const int64_t now_bucket = (start + 100) / kRateBucketSeconds;
  for (size_t k = 0; k < kRateBuckets; ++k) {
    const int64_t b = now_bucket - static_cast<int64_t>(kRateBuckets) +
                      static_cast<int64_t>(k);
    const int64_t from = std::max(b * kRateBucketSeconds, start);
    const int64_t to = std::min((b + 1) * kRateBucketSeconds, start + 90);
    if (to > from) want[k] = 2.0 * static_cast<double>(to - from) / 10;
  }
  EXPECT_EQ(c.rate, want);
}

TEST(SnapshotTest, SamplesMarksEvenlyUpToTheCap) {
  // Three feeds of 10, 0 and 25 positions; caps below, at and above 35.
  std::vector<std::unique_ptr<FeedMetrics>> metrics;
  std::vector<std::unique_ptr<FeedTrack>> tracks;
  std::vector<StatusSource> sources;
  const MonoClock::time_point now = MonoClock::now();
  for (const int n : {10, 0, 25}) {
    metrics.push_back(std::make_unique<FeedMetrics>("f" + std::to_string(n)));
    tracks.push_back(std::make_unique<FeedTrack>());
    VRSMessage msg;
    for (int i = 0; i < n; ++i) msg.AcList.push_back(At("A", 1 + i, 1));
    metrics.back()->Message(msg, WallClock::now(), now);
    tracks.back()->Message(msg, now);
    sources.push_back({metrics.back().get(), tracks.back().get()});
  }
  for (const size_t cap : {0, 1, 7, 34, 35, 1000}) {
    SCOPED_TRACE(cap);
    const StatusSnapshot s =
        TakeSnapshot(sources, WallClock::now(), now, {.max_marks = cap});
    EXPECT_EQ(s.positions, 35u);
    EXPECT_EQ(s.marks, std::min<size_t>(cap, 35));
    ASSERT_EQ(s.feeds.size(), 3u);
    size_t sum = 0;
    for (const FeedStatus& f : s.feeds) sum += f.marks.size();
    EXPECT_EQ(sum, s.marks);
    // Spread in proportion: the feed of 25 holds about 25/35 of them.
    EXPECT_NEAR(static_cast<double>(s.feeds[2].marks.size()),
                static_cast<double>(s.marks) * 25 / 35, 1.0);
    EXPECT_EQ(s.feeds[0].aircraft, 10u);
    EXPECT_EQ(s.feeds[2].positioned, 25u);
  }
}

TEST(SnapshotTest, JSONOfAFeed) {
  FeedMetrics metrics("<b>home</b>");
  FeedTrack track;
  // 1.5 s later is one whole second since the message's.
  const MonoClock::time_point mono =
      std::chrono::ceil<seconds>(MonoClock::now()) + milliseconds(200);
  const WallClock::time_point wall{milliseconds(1700000000250)};
  VRSAircraft ac = At("4CA2B1", 53.42136, -6.27);
  ac.Call = "<img src=x onerror=alert(1)>";
  ac.Alt = 3000;
  ac.Tisb = true;
  VRSMessage msg;
  msg.AcList = {ac, At("NOPOS0", 0, 0)};
  metrics.Message(msg, wall, mono);
  track.Message(msg, mono);
  track.Failed("disconnected: end of stream");
  const StatusSource source{&metrics, &track};
  const StatusSnapshot s =
      TakeSnapshot({&source, 1}, wall + milliseconds(1500),
                   mono + milliseconds(1500), {.max_marks = 5});
  std::string json;
  WriteStatusJSON(s, &json);
  const std::string zeros = [] {
    std::string z;
    for (size_t i = 0; i < kRateBuckets; ++i) z += i == 0 ? "0" : ",0";
    return z;
  }();
  EXPECT_EQ(json,
            "{\"now\":1700000001.75,\"positions\":1,\"marks\":1,"
            "\"max_marks\":5,\"sources\":[\"ADS-B\",\"MLAT\",\"TIS-B\","
            "\"Satellite\"],\"rate_bucket_seconds\":10,\"feeds\":[\n"
            "{\"name\":\"\\u003cb\\u003ehome\\u003c/b\\u003e\",\"up\":false,"
            "\"last_message\":1700000000.25,\"last_message_age\":1.5,"
            "\"messages_per_second\":1,\"rate\":[" +
                zeros +
                "],\"aircraft\":2,\"positioned\":1,"
                "\"last_error\":\"disconnected: end of stream\",\"marks\":["
                "[\"4CA2B1\",\"\\u003cimg src=x onerror=alert(1)\\u003e\","
                "53.4214,-6.2700,3000,2]]}]}\n");
}

}  // namespace
}  // namespace feed_watch
