/*
 * Builds feeds' metrics by hand and checks what each reader gets from them: the /metrics page, the
 * /healthz verdict, the snapshot of one feed, and the list of feeds. Lines of JSON go through the
 * real decoder into FeedMetrics::Message, and the finished page is parsed back into families and
 * samples, so the page tests compare numbers by series rather than text. Time is mostly passed in
 * as offsets from a chosen t0, which lets minutes of silence be tested without waiting. Connected
 * and the sky's counts at a scrape read the real clock, so tests that lean on them start from
 * MonoClock::now(). A sky is declared before the feeds that join it, because each feed gives its
 * id back to the sky when it is destroyed.
 */
#include "cmd/feed-watch/metrics.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/exposition_check.h"
#include "cmd/feed-watch/fleet_sky.h"
#include "feedprobe/vrs/decode.h"

namespace feed_watch {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A line that fails to decode marks the test failed but still returns the message, since the fatal
// ASSERT macros work only in functions that return void.
std::unique_ptr<feedprobe::vrs::VRSMessage> Decode(const std::string& line) {
  auto msg = std::make_unique<feedprobe::vrs::VRSMessage>();
  EXPECT_TRUE(feedprobe::vrs::DecodeMessage(line, msg.get()).ok());
  return msg;
}

// Without a sky the page has no aircraft counts to draw on, which is enough for tests that look
// only at other families.
std::string Page(const std::vector<std::shared_ptr<FeedMetrics>>& feeds,
                 WallClock::time_point now, const FleetSky* sky = nullptr) {
  std::string page;
  WriteMetrics(feeds, now, {.version = "1.2.3"}, &page, sky);
  return page;
}

// The time-out decides how long a sighting counts, so it must be well above the time a test needs
// between its messages and its page.
std::unique_ptr<FleetSky> NewSky(std::chrono::nanoseconds timeout) {
  feedprobe::Result<std::unique_ptr<FleetSky>> sky =
      FleetSky::Start({.aircraft_timeout = timeout});
  EXPECT_TRUE(sky.err.ok()) << sky.err.message();
  return std::move(sky.value);
}

// Takes one feed through every kind of event and leaves a second one untouched, then checks the
// order of the families and the value of the samples for both.
TEST(MetricsTest, PageHasEveryFamilyInOrderAndTheFeedsFigures) {
  const std::unique_ptr<FleetSky> sky = NewSky(seconds(60));
  auto a_ptr = std::make_shared<FeedMetrics>("a");
  a_ptr->JoinSky(sky.get());
  // Bytes that are no valid UTF-8 become U+FFFD on the page.
  auto odd_ptr = std::make_shared<FeedMetrics>("\"odd\"\\name\n\xff");
  FeedMetrics& a = *a_ptr;
  // a: connected twice, one end of stream and one reset, a few lines read,
  // then one message.
  a.Connected();
  // Each connection is closed for a different reason, so that the two reason labels can be told
  // apart. The third Connected below leaves the feed up, without which its aircraft counts would
  // be zero.
  a.Disconnected(true, "end of stream");
  a.Connected();
  a.Disconnected(false, "reset");
  a.ConnectFailed("refused");
  a.Connected();
  // Bytes are counted apart from lines, so 20 need not match the lines that follow. Three skipped
  // lines and one message make the 4 expected of feed_lines_total.
  a.Read(20);
  a.Skipped(Skip::kBlank);
  a.Skipped(Skip::kUndecodable);
  a.Skipped(Skip::kNoAcList);
  // Decode times are recorded apart from messages: two of them here give a histogram count of 2
  // beside a message count of 1.
  a.Decoded(std::chrono::microseconds(1));
  a.Decoded(std::chrono::microseconds(1));
  // A fixed wall time makes the timestamp and the position age exact. The monotonic time given to
  // Message must be the real one, because the sky counts at its own time of the scrape and would
  // find an invented time outside the 60 s.
  const WallClock::time_point wall = WallClock::time_point(seconds(1700000000));
  // Aircraft 1 has only a latitude and 2 only a longitude, and both count as positioned. Aircraft
  // 3, 4 and 5 have a source flag but no position, so they count among the 5 aircraft but under no
  // source.
  std::unique_ptr<feedprobe::vrs::VRSMessage> msg = Decode(
      "{\"acList\":["
      "{\"Icao\":\"1\",\"Lat\":1,\"PosTime\":1699999990000},"
      "{\"Icao\":\"2\",\"Mlat\":true,\"Long\":2,"
      "\"PosTime\":1699999995500},"
      "{\"Icao\":\"3\",\"Tisb\":true},{\"Icao\":\"4\",\"Sat\":true},"
      "{\"Icao\":\"5\",\"Mlat\":true}]}");
  a.Message(*msg, wall, MonoClock::now());
  // Freed before the page is written, so that a figure still read through the message would touch
  // freed memory.
  msg.reset();  // nothing of it is kept but its figures

  const std::string page =
      Page({a_ptr, odd_ptr}, wall + milliseconds(1500), sky.get());
  const ExpositionCheck check = CheckExposition(page);
  EXPECT_THAT(check.problems, IsEmpty()) << page;
  // The match is exact in order and number, so a family added to the page must be added here at
  // the same place.
  EXPECT_THAT(
      check.families,
      ElementsAre(
          "feed_up", "feed_connects_total", "feed_connect_failures_total",
          "feed_disconnects_total", "feed_bytes_total", "feed_lines_total",
          "feed_lines_skipped_total", "feed_messages_total", "feed_aircraft",
          "feed_aircraft_positioned", "feed_aircraft_by_source",
          "feed_aircraft_exclusive", "feed_last_message_timestamp_seconds",
          "feed_position_age_seconds", "feed_decode_seconds",
          "feed_watch_build_info", "feed_watch_log_write_failures_total",
          "feed_watch_config_reload_failures_total", "feed_watch_aircraft",
          "feed_watch_events_dropped_total", "process_cpu_seconds_total",
          "process_resident_memory_bytes", "process_virtual_memory_bytes",
          "process_open_fds", "process_max_fds", "process_start_time_seconds"));
  const auto& s = check.samples;
  // A missing series fails the test and yields -1, a value no check here expects, so the remaining
  // checks still run and report.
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
  // Every line counted once its fate was known: the total is their sum.
  EXPECT_EQ(at("feed_lines_total{feed=\"a\"}"), 4);
  EXPECT_EQ(at("feed_lines_skipped_total{feed=\"a\",reason=\"blank\"}"), 1);
  EXPECT_EQ(at("feed_lines_skipped_total{feed=\"a\",reason=\"undecodable\"}"),
            1);
  // A reason that never occurred still has its sample, at 0; a series left out would fail in the
  // lookup.
  EXPECT_EQ(at("feed_lines_skipped_total{feed=\"a\",reason=\"oversized\"}"), 0);
  EXPECT_EQ(at("feed_lines_skipped_total{feed=\"a\",reason=\"no_aclist\"}"), 1);
  EXPECT_EQ(at("feed_messages_total{feed=\"a\"}"), 1);
  EXPECT_EQ(at("feed_aircraft{feed=\"a\"}"), 5);
  EXPECT_EQ(at("feed_aircraft_positioned{feed=\"a\"}"), 2);
  // Only the two with a position count by source.
  EXPECT_EQ(at("feed_aircraft_by_source{feed=\"a\",source=\"ADS-B\"}"), 1);
  EXPECT_EQ(at("feed_aircraft_by_source{feed=\"a\",source=\"MLAT\"}"), 1);
  EXPECT_EQ(at("feed_aircraft_by_source{feed=\"a\",source=\"TIS-B\"}"), 0);
  EXPECT_EQ(at("feed_aircraft_by_source{feed=\"a\",source=\"Satellite\"}"), 0);
  // The other feed joined no sky and saw nothing, so all 5 aircraft are exclusive to this one.
  EXPECT_EQ(at("feed_aircraft_exclusive{feed=\"a\"}"), 5);
  EXPECT_EQ(at("feed_watch_aircraft"), 5);
  EXPECT_EQ(at("feed_last_message_timestamp_seconds{feed=\"a\"}"), 1700000000);
  // Now (…01.5) minus the newest PosTime (…995.5) of a positioned aircraft.
  EXPECT_EQ(at("feed_position_age_seconds{feed=\"a\"}"), 6);
  EXPECT_EQ(at("feed_decode_seconds_count{feed=\"a\"}"), 2);
  EXPECT_EQ(at("feed_watch_build_info{version=\"1.2.3\"}"), 1);
  EXPECT_EQ(at("feed_watch_log_write_failures_total"), 0);
  // These describe the running test process, so only lower bounds can be checked.
  EXPECT_GT(at("process_resident_memory_bytes"), 0);
  EXPECT_GT(at("process_open_fds"), 2);
  EXPECT_GT(at("process_start_time_seconds"), 1.7e9);

  // The feed without anything yet, its name escaped.
  const std::string odd_label = "{feed=\"\\\"odd\\\"\\\\name\\n\xef\xbf\xbd\"}";
  EXPECT_EQ(at("feed_up" + odd_label), 0);
  EXPECT_EQ(at("feed_aircraft" + odd_label), 0);
  EXPECT_EQ(at("feed_last_message_timestamp_seconds" + odd_label), 0);
  // Without a positioned aircraft there is no age to tell, so the sample is left out: a 0 would
  // read as a position that is perfectly fresh.
  EXPECT_EQ(s.count("feed_position_age_seconds" + odd_label), 0u);
  EXPECT_EQ(at("feed_decode_seconds_count" + odd_label), 0);
}

// Two feeds that share an aircraft, one of them sending only what changed:
// the counts are of the sky within the time-out, not of the last line.
TEST(MetricsTest, AircraftCountsAreTheFeedsShareOfTheSky) {
  const std::unique_ptr<FleetSky> sky = NewSky(seconds(60));
  auto a = std::make_shared<FeedMetrics>("a");
  auto b = std::make_shared<FeedMetrics>("b");
  a->JoinSky(sky.get());
  b->JoinSky(sky.get());
  a->Connected();
  b->Connected();
  // The page counts at the real time, so the messages are dated back from it: 70 s is past the 60
  // s time-out, while 2 s and 1 s leave most of a minute for the test to run.
  const MonoClock::time_point now = MonoClock::now();
  const auto send = [](FeedMetrics* f, const std::string& line,
                       MonoClock::time_point at) {
    auto msg = Decode(line);
    f->Message(*msg, WallClock::now(), at);
  };
  // Past the time-out by the time of the page.
  send(a.get(), R"({"acList":[{"Icao":"000001","Lat":5,"Long":5}]})",
       now - seconds(70));
  // The lower-case bbbbb1 is the aircraft that b sends as BBBBB1. Were case to matter, a would
  // have 3 exclusive aircraft instead of 2 and the fleet 5 instead of 4.
  send(a.get(),
       R"({"acList":[{"Icao":"AAAAA1","Lat":1,"Long":1},{"Icao":"AAAAA2"},)"
       R"({"Icao":"bbbbb1","Lat":2,"Long":2,"Mlat":true}]})",
       now - seconds(2));
  // Only what changed: one aircraft, no position.
  send(a.get(), R"({"acList":[{"Icao":"AAAAA2","Alt":100}]})",
       now - seconds(1));
  send(b.get(),
       R"({"acList":[{"Icao":"BBBBB1","Lat":2.1,"Long":2},)"
       R"({"Icao":"BBBBB2","Lat":1,"Long":1,"Tisb":true}]})",
       now - seconds(1));

  // One row is one series with its expected value before and after b disconnects, so a row also
  // shows what must not change.
  struct Row {
    std::string series;
    double up;    // with both feeds up
    double down;  // after b went down
  };
  // For a: AAAAA1, AAAAA2 and BBBBB1 make 3, the first and last of them with a position, and
  // 000001 has timed out. The later line about AAAAA2 alone takes nothing away. The exclusive
  // count of a stays 2 once b is down, because b's sighting of BBBBB1 still lasts and keeps that
  // aircraft shared.
  const std::vector<Row> rows = {
      {"feed_aircraft{feed=\"a\"}", 3, 3},
      {"feed_aircraft_positioned{feed=\"a\"}", 2, 2},
      {"feed_aircraft_exclusive{feed=\"a\"}", 2, 2},
      {"feed_aircraft_by_source{feed=\"a\",source=\"ADS-B\"}", 1, 1},
      {"feed_aircraft_by_source{feed=\"a\",source=\"MLAT\"}", 1, 1},
      {"feed_aircraft{feed=\"b\"}", 2, 0},
      {"feed_aircraft_positioned{feed=\"b\"}", 2, 0},
      {"feed_aircraft_exclusive{feed=\"b\"}", 1, 0},
      // b's lines flag no source for the aircraft a calls MLAT.
      {"feed_aircraft_by_source{feed=\"b\",source=\"ADS-B\"}", 1, 0},
      {"feed_aircraft_by_source{feed=\"b\",source=\"TIS-B\"}", 1, 0},
      {"feed_aircraft_by_source{feed=\"b\",source=\"MLAT\"}", 0, 0},
      // Distinct over the feeds; b's sightings last their time-out.
      {"feed_watch_aircraft", 4, 4},
  };
  // The order matters: b is disconnected at the start of the second pass and does not come back.
  for (const bool b_up : {true, false}) {
    if (!b_up) b->Disconnected(true, "end of stream");
    const ExpositionCheck check =
        CheckExposition(Page({a, b}, WallClock::now(), sky.get()));
    EXPECT_THAT(check.problems, IsEmpty());
    for (const Row& row : rows) {
      SCOPED_TRACE(row.series + (b_up ? " (b up)" : " (b down)"));
      const auto it = check.samples.find(row.series);
      // Fatal, because the next line reads through the iterator.
      ASSERT_NE(it, check.samples.end());
      EXPECT_EQ(it->second, b_up ? row.up : row.down);
    }
  }
}

// The buckets are cumulative. The bound 0.00001 s is 10000 ns, so it holds 0 and 10000 but not
// 10001, which first counts under 0.000025. One second is beyond the last bound and shows only
// under +Inf. The sum is 1000020001 ns.
TEST(MetricsTest, DecodeTimesFallIntoTheirBuckets) {
  auto f_ptr = std::make_shared<FeedMetrics>("f");
  FeedMetrics& f = *f_ptr;
  for (auto took :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(10000),
        std::chrono::nanoseconds(10001),
        std::chrono::nanoseconds(std::chrono::seconds(1))}) {
    f.Decoded(took);
  }
  const ExpositionCheck check =
      CheckExposition(Page({f_ptr}, WallClock::now()));
  EXPECT_THAT(check.problems, IsEmpty());
  const auto& s = check.samples;
  // A bound holds what equals it; every bound in fixed-point notation.
  EXPECT_EQ(s.at("feed_decode_seconds_bucket{feed=\"f\",le=\"0.00001\"}"), 2);
  EXPECT_EQ(s.at("feed_decode_seconds_bucket{feed=\"f\",le=\"0.000025\"}"), 3);
  EXPECT_EQ(s.at("feed_decode_seconds_bucket{feed=\"f\",le=\"0.25\"}"), 3);
  EXPECT_EQ(s.at("feed_decode_seconds_bucket{feed=\"f\",le=\"+Inf\"}"), 4);
  EXPECT_DOUBLE_EQ(s.at("feed_decode_seconds_sum{feed=\"f\"}"), 1.000020001);
}

// No feed here is ever connected: health depends only on the time of the last message, and even
// one without aircraft counts as delivered.
TEST(HealthTest, EveryFeedMustHaveDeliveredWithinStale) {
  const MonoClock::time_point t0 = MonoClock::now();
  struct Case {
    const char* name;
    // When each of the feeds a, b, c last delivered, relative to t0; a
    // negative value for never.
    std::vector<int> delivered_s;
    // Also in seconds after t0. With a delivered at 0, a now of 30 is exactly the limit and still
    // fresh; at 35 a is too old, while b, delivered at 5, sits on the limit and passes.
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
    const std::vector<std::shared_ptr<FeedMetrics>> feeds = {
        std::make_shared<FeedMetrics>("a"), std::make_shared<FeedMetrics>("b"),
        std::make_shared<FeedMetrics>("c")};
    for (size_t i = 0; i < feeds.size(); ++i) {
      // The feed is left without a message, which counts as stale whatever the time.
      if (c.delivered_s[i] < 0) continue;
      auto empty = std::make_unique<feedprobe::vrs::VRSMessage>();
      feeds[i]->Message(*empty, WallClock::now(),
                        t0 + seconds(c.delivered_s[i]));
    }
    const Health h = CheckHealth(feeds, t0 + seconds(c.now_s), seconds(30));
    EXPECT_EQ(h.ok, c.ok);
    EXPECT_EQ(h.text, c.text);
  }
}

}  // namespace
}  // namespace feed_watch

namespace feed_watch {
namespace {

TEST(SnapshotTest, StateRateAndPositionsOfTheLastMessage) {
  // A whole second, so that the messages sent from t0 on fall into the per-second counts in a
  // known way.
  const MonoClock::time_point t0 = MonoClock::time_point(seconds(1000));
  // Watched for a minute already: the rate is over the whole window.
  FeedMetrics f("f", "127.0.0.1:1", t0 - seconds(kRateSeconds));
  FeedSnapshot s = f.Snapshot(t0, true);
  EXPECT_FALSE(s.up);
  EXPECT_FALSE(s.any_message);
  EXPECT_EQ(s.messages_per_second, 0);
  f.Connected();
  // A failed attempt after the connection leaves the feed up; its text stays as the last error
  // through the messages that follow.
  f.ConnectFailed("dial tcp 127.0.0.1:1: connect: connection refused");
  // 30 messages in one second, 30 in the next, then one 100 s later.
  for (int i = 0; i < 60; ++i) {
    auto msg = Decode(
        "{\"acList\":[{\"Icao\":\"A1\",\"Call\":\"<b>\",\"Lat\":1,"
        "\"Long\":2,\"Alt\":300,\"Mlat\":true},{\"Icao\":\"A2\"}]}");
    // Whole milliseconds: message 29 comes at 966 and 30 at 1000, so each of the two seconds gets
    // 30. The last, 59, comes at 1966, which is 534 ms before the snapshot at 2500.
    f.Message(*msg, WallClock::now(), t0 + milliseconds(i * 1000 / 30));
  }
  s = f.Snapshot(t0 + milliseconds(2500), true);
  EXPECT_EQ(s.name, "f");
  EXPECT_EQ(s.addr, "127.0.0.1:1");
  EXPECT_TRUE(s.up);
  EXPECT_TRUE(s.any_message);
  EXPECT_EQ(s.since_last_message, milliseconds(2500 - 59 * 1000 / 30));
  EXPECT_DOUBLE_EQ(s.messages_per_second, 60.0 / kRateSeconds);
  // The snapshot falls into the third second, which has no message yet, so the two full seconds
  // sit just before the last entry.
  EXPECT_EQ(s.per_second[kRateSeconds - 3], 30u);
  EXPECT_EQ(s.per_second[kRateSeconds - 2], 30u);
  EXPECT_EQ(s.per_second[kRateSeconds - 1], 0u);
  EXPECT_EQ(s.state, "up");
  EXPECT_EQ(s.reconnects, 0u);
  EXPECT_EQ(s.last_error, "dial tcp 127.0.0.1:1: connect: connection refused");
  // A2 has no position and gets no mark. The call sign comes out just as the feed sent it, so
  // escaping is left to whoever puts it on a page.
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].icao, "A1");
  EXPECT_EQ(s.positions[0].call, "<b>");
  EXPECT_EQ(s.positions[0].lat, 1);
  EXPECT_EQ(s.positions[0].lon, 2);
  EXPECT_EQ(s.positions[0].altitude, 300);
  EXPECT_EQ(s.positions[0].source, "MLAT");
  EXPECT_TRUE(f.Snapshot(t0, false).positions.empty());

  auto late = Decode("{\"acList\":[]}");
  // The counts are kept by second modulo 60. The earlier messages lie in slots 40 and 41 (seconds
  // 1000 and 1001), this one in slot 20 (second 1100), so those two must be cleared when time
  // jumps past them or the rate would still include 60 old messages.
  f.Message(*late, WallClock::now(), t0 + seconds(100));
  s = f.Snapshot(t0 + seconds(100), true);
  EXPECT_DOUBLE_EQ(s.messages_per_second, 1.0 / kRateSeconds);
  EXPECT_EQ(s.per_second[kRateSeconds - 1], 1u);
  // The marks are those of the last message alone, and this one has no aircraft.
  EXPECT_TRUE(s.positions.empty());
}

TEST(SnapshotTest, RateInTheFirstMinuteIsOverTheTimeWatched) {
  const MonoClock::time_point t0 = MonoClock::time_point(seconds(1000));
  struct Case {
    const char* name;
    milliseconds watched;  // when the snapshot is taken, after t0
    double want;
  };
  // Two messages a second from t0 on (the first at t0 + 250 ms).
  const Case cases[] = {
      {"half a second: over a second at least", milliseconds(500), 1},
      {"ten seconds", milliseconds(10000), 2},
      {"past the minute: over the window", milliseconds(90000), 2},
  };
  // At 500 ms one message has come, and dividing by a full second gives 1 rather than 2. At 10 s,
  // 20 messages over 10 s give 2. At 90 s the current second has only begun and holds none, so 118
  // messages over 60 s give about 1.97, which the tolerance allows for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedMetrics f("f", "", t0);
    for (milliseconds at(250); at <= c.watched; at += milliseconds(500)) {
      auto msg = Decode("{\"acList\":[]}");
      f.Message(*msg, WallClock::now(), t0 + at);
    }
    EXPECT_NEAR(f.Snapshot(t0 + c.watched, false).messages_per_second, c.want,
                0.05);
  }
}

// Connected takes the real time itself, so t0 is read before it and the connection counts from
// slightly after t0. The limits below leave about a second for that gap.
TEST(SnapshotTest, ConnectedButSilentIsStaleOnceUntilAMessage) {
  FeedMetrics f("f");
  const MonoClock::time_point t0 = MonoClock::now();
  // A feed that is down does not go stale, however long it has been silent.
  EXPECT_FALSE(f.GoneStale(t0 + seconds(60), seconds(30)));  // down
  EXPECT_EQ(f.Snapshot(t0, false, seconds(30)).state, "down");
  f.Connected();
  // Silent since it connected.
  EXPECT_FALSE(f.GoneStale(t0 + seconds(29), seconds(30)));
  EXPECT_EQ(f.Snapshot(t0 + seconds(29), false, seconds(30)).state, "up");
  // Asking changes the feed: the first true marks it stale, and later calls return false until a
  // message or a disconnect ends that.
  EXPECT_TRUE(f.GoneStale(t0 + seconds(31), seconds(30)));
  EXPECT_FALSE(f.GoneStale(t0 + seconds(40), seconds(30)));  // once
  EXPECT_EQ(f.Snapshot(t0 + seconds(31), false, seconds(30)).state, "stale");
  // The message that ends it tells how long the silence was.
  auto msg = Decode("{\"acList\":[]}");
  // No message came before this one, so the silence is measured from the connection, a moment
  // after t0.
  const std::chrono::nanoseconds silence =
      f.Message(*msg, WallClock::now(), t0 + seconds(45));
  EXPECT_GE(silence, seconds(44));
  EXPECT_LE(silence, seconds(45));
  EXPECT_EQ(f.Snapshot(t0 + seconds(46), false, seconds(30)).state, "up");
  // A message that ends no staleness tells nothing.
  msg = Decode("{\"acList\":[]}");
  EXPECT_EQ(f.Message(*msg, WallClock::now(), t0 + seconds(50)).count(), 0);
  // The last message was at 50 s, so 81 s is 31 s of silence, and a new silence is reported anew.
  EXPECT_TRUE(f.GoneStale(t0 + seconds(81), seconds(30)));
  // Going down ends it without a message.
  f.Disconnected(true, "end of stream");
  EXPECT_EQ(f.Snapshot(t0 + seconds(82), false, seconds(30)).state, "down");
  f.Connected();
  EXPECT_EQ(f.Snapshot(MonoClock::now(), false, seconds(30)).state, "up");
  // The first connection is not a reconnect, so two connections give 1.
  EXPECT_EQ(f.Snapshot(MonoClock::now(), false, seconds(30)).reconnects, 1u);
}

// Set puts a new list in place and leaves the old one as it was, so a reader in the middle of a
// scrape keeps both its list and the feeds in it.
TEST(FeedSetTest, ReadersKeepTheListTheyGot) {
  FeedSet set;
  // A set that was never filled gives an empty list, not a null pointer, so readers need no check.
  EXPECT_TRUE(set.Get()->empty());
  auto a = std::make_shared<FeedMetrics>("a");
  set.Set({a});
  const std::shared_ptr<const FeedSet::List> held = set.Get();
  set.Set({});
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0]->name(), "a");
  EXPECT_TRUE(set.Get()->empty());
}

}  // namespace
}  // namespace feed_watch
