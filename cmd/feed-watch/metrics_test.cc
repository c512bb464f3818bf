#include "cmd/feed-watch/metrics.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/exposition_check.h"
#include "feedprobe/vrs/decode.h"
#include "support/testing/fake_reader.h"

namespace feed_watch {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

feedprobe::vrs::VRSMessage Decode(const std::string& line) {
  feedprobe::vrs::VRSMessage msg;
  EXPECT_TRUE(feedprobe::vrs::DecodeMessage(line, &msg).ok());
  return msg;
}

TEST(MetricsTest, PageHasEveryFamilyInOrderAndTheFeedsFigures) {
  FeedMetrics a("a");
  FeedMetrics odd("\"odd\"\\name\n");
  // a: connected twice, one end of stream and one reset, a few lines read
  // through a parser, then one message.
  a.Connected();
  a.Disconnected(true);
  a.Connected();
  a.Disconnected(false);
  a.ConnectFailed();
  a.Connected();
  feedprobe::FakeReader src("\n{\"acList\":[]}\nnope\n");
  feedprobe::vrs::ParserOptions opts;
  opts.stats = &a.parser_stats();
  feedprobe::vrs::Parser parser(&src, "a", opts);
  while (parser.ReadMessage().err.ok()) {
  }
  const WallClock::time_point wall = WallClock::time_point(seconds(1700000000));
  a.Message(
      Decode("{\"acList\":["
             "{\"Icao\":\"1\",\"Lat\":1,\"PosTime\":1699999990000},"
             "{\"Icao\":\"2\",\"Mlat\":true,\"Long\":2,"
             "\"PosTime\":1699999995500},"
             "{\"Icao\":\"3\",\"Tisb\":true},{\"Icao\":\"4\",\"Sat\":true},"
             "{\"Icao\":\"5\",\"Mlat\":true}]}"),
      wall, MonoClock::now());

  std::string page;
  std::vector<FeedMetrics*> feeds = {&a, &odd};
  WriteMetrics(feeds, wall + milliseconds(1500), &page);
  const ExpositionCheck check = CheckExposition(page);
  EXPECT_THAT(check.problems, IsEmpty()) << page;
  EXPECT_THAT(check.families,
              ElementsAre("feed_up", "feed_connects_total",
                          "feed_connect_failures_total",
                          "feed_disconnects_total", "feed_bytes_total",
                          "feed_lines_total", "feed_lines_skipped_total",
                          "feed_messages_total", "feed_aircraft",
                          "feed_aircraft_positioned", "feed_aircraft_by_source",
                          "feed_last_message_timestamp_seconds",
                          "feed_position_age_seconds", "feed_decode_seconds"));
  const auto& s = check.samples;
  const auto at = [&s](const std::string& series) {
    const auto it = s.find(series);
    EXPECT_NE(it, s.end()) << series;
    return it == s.end() ? -1.0 : it->second;
  };
  EXPECT_EQ(at("feed_up{feed=\"a\"}"), 1);
  EXPECT_EQ(at("feed_connects_total{feed=\"a\"}"), 3);
  EXPECT_EQ(at("feed_connect_failures_total{feed=\"a\"}"), 1);
  EXPECT_EQ(at("feed_disconnects_total{feed=\"a\",reason=\"eof\"}"), 1);
  EXPECT_EQ(at("feed_disconnects_total{feed=\"a\",reason=\"error\"}"), 1);
  EXPECT_EQ(at("feed_bytes_total{feed=\"a\"}"), 20);
  EXPECT_EQ(at("feed_lines_total{feed=\"a\"}"), 3);
  EXPECT_EQ(at("feed_lines_skipped_total{feed=\"a\",reason=\"blank\"}"), 1);
  EXPECT_EQ(at("feed_lines_skipped_total{feed=\"a\",reason=\"undecodable\"}"),
            1);
  EXPECT_EQ(at("feed_lines_skipped_total{feed=\"a\",reason=\"oversized\"}"), 0);
  EXPECT_EQ(at("feed_messages_total{feed=\"a\"}"), 1);
  EXPECT_EQ(at("feed_aircraft{feed=\"a\"}"), 5);
  EXPECT_EQ(at("feed_aircraft_positioned{feed=\"a\"}"), 2);
  EXPECT_EQ(at("feed_aircraft_by_source{feed=\"a\",source=\"ADS-B\"}"), 1);
  EXPECT_EQ(at("feed_aircraft_by_source{feed=\"a\",source=\"MLAT\"}"), 2);
  EXPECT_EQ(at("feed_aircraft_by_source{feed=\"a\",source=\"TIS-B\"}"), 1);
  EXPECT_EQ(at("feed_aircraft_by_source{feed=\"a\",source=\"Satellite\"}"), 1);
  EXPECT_EQ(at("feed_last_message_timestamp_seconds{feed=\"a\"}"), 1700000000);
  // Now (…01.5) minus the newest PosTime (…995.5) of a positioned aircraft.
  EXPECT_EQ(at("feed_position_age_seconds{feed=\"a\"}"), 6);
  // The parser decoded two lines, one of them in vain.
  EXPECT_EQ(at("feed_decode_seconds_count{feed=\"a\"}"), 2);

  // The feed without anything yet, its name escaped.
  const std::string odd_label = "{feed=\"\\\"odd\\\"\\\\name\\n\"}";
  EXPECT_EQ(at("feed_up" + odd_label), 0);
  EXPECT_EQ(at("feed_aircraft" + odd_label), 0);
  EXPECT_EQ(at("feed_last_message_timestamp_seconds" + odd_label), 0);
  EXPECT_EQ(s.count("feed_position_age_seconds" + odd_label), 0u);
  EXPECT_EQ(at("feed_decode_seconds_count" + odd_label), 0);
}

TEST(MetricsTest, DecodeTimesFallIntoTheirBuckets) {
  FeedMetrics f("f");
  for (auto took :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(10000),
        std::chrono::nanoseconds(10001),
        std::chrono::nanoseconds(std::chrono::seconds(1))}) {
    f.Decoded(took);
  }
  std::string page;
  std::vector<FeedMetrics*> feeds = {&f};
  WriteMetrics(feeds, WallClock::now(), &page);
  const ExpositionCheck check = CheckExposition(page);
  EXPECT_THAT(check.problems, IsEmpty());
  const auto& s = check.samples;
  // A bound holds what equals it.
  EXPECT_EQ(s.at("feed_decode_seconds_bucket{feed=\"f\",le=\"1e-05\"}"), 2);
  EXPECT_EQ(s.at("feed_decode_seconds_bucket{feed=\"f\",le=\"2.5e-05\"}"), 3);
  EXPECT_EQ(s.at("feed_decode_seconds_bucket{feed=\"f\",le=\"0.25\"}"), 3);
  EXPECT_EQ(s.at("feed_decode_seconds_bucket{feed=\"f\",le=\"+Inf\"}"), 4);
  EXPECT_DOUBLE_EQ(s.at("feed_decode_seconds_sum{feed=\"f\"}"), 1.000020001);
}

TEST(HealthTest, EveryFeedMustHaveDeliveredWithinStale) {
  const MonoClock::time_point t0 = MonoClock::now();
  const feedprobe::vrs::VRSMessage empty;
  struct Case {
    const char* name;
    // When each of the feeds a, b, c last delivered, relative to t0; a
    // negative value for never.
    std::vector<int> delivered_s;
    int now_s;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"none yet",
       {-1, -1, -1},
       0,
       false,
       "stale: a, b, c (no message within 30s)"},
      {"all fresh",
       {0, 5, 10},
       30,
       true,
       "ok: every feed delivered a message within 30s"},
      {"at the edge is fresh",
       {0, 0, 0},
       30,
       true,
       "ok: every feed delivered a message within 30s"},
      {"one stale", {0, 5, 10}, 35, false, "stale: a (no message within 30s)"},
      {"one never",
       {20, -1, 20},
       30,
       false,
       "stale: b (no message within 30s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedMetrics a("a"), b("b"), cc("c");
    std::vector<FeedMetrics*> feeds = {&a, &b, &cc};
    for (size_t i = 0; i < feeds.size(); ++i) {
      if (c.delivered_s[i] < 0) continue;
      feeds[i]->Message(empty, WallClock::now(),
                        t0 + seconds(c.delivered_s[i]));
    }
    const Health h = CheckHealth(feeds, t0 + seconds(c.now_s), seconds(30));
    EXPECT_EQ(h.ok, c.ok);
    EXPECT_EQ(h.text, c.text);
  }
}

}  // namespace
}  // namespace feed_watch
