// The fleet's sky: feed ids that rest for the time-out before they are
// handed out again, and feeds that join and leave it.
#include "cmd/feed-watch/fleet_sky.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/vrs/decode.h"

namespace feed_watch {
namespace {

using std::chrono::seconds;

TEST(FleetSkyTest, IdsRestForTheTimeOutBeforeTheyAreReused) {
  feedprobe::Result<std::unique_ptr<FleetSky>> made =
      FleetSky::Start({.aircraft_timeout = seconds(60)});
  ASSERT_TRUE(made.err.ok());
  FleetSky& sky = *made.value;
  const MonoClock::time_point t0 = MonoClock::now();
  EXPECT_EQ(sky.Acquire(t0), 0);
  EXPECT_EQ(sky.Acquire(t0), 1);
  EXPECT_EQ(sky.Acquire(t0), 2);
  sky.Release(0, t0);
  sky.Release(1, t0 + seconds(10));
  // Within the time-out of their going, the ids stay unused: a feed that
  // came now would count what the one before saw.
  EXPECT_EQ(sky.Acquire(t0 + seconds(59)), 3);
  // Then the lowest rested one.
  EXPECT_EQ(sky.Acquire(t0 + seconds(70)), 0);
  EXPECT_EQ(sky.Acquire(t0 + seconds(70)), 1);
  EXPECT_EQ(sky.Acquire(t0 + seconds(70)), 4);
}

TEST(FleetSkyTest, FeedsTakeAnIdAndGiveItBack) {
  feedprobe::Result<std::unique_ptr<FleetSky>> made =
      FleetSky::Start({.aircraft_timeout = std::chrono::milliseconds(1)});
  ASSERT_TRUE(made.err.ok());
  FleetSky& sky = *made.value;
  {
    FeedMetrics a("a"), b("b");
    a.JoinSky(&sky);
    b.JoinSky(&sky);
    EXPECT_EQ(a.sky(), &sky);
    EXPECT_NE(a.sky_id(), b.sky_id());
  }
  // Given back when they went, and rested past the short time-out.
  const MonoClock::time_point later = MonoClock::now() + seconds(1);
  EXPECT_EQ(sky.Acquire(later), 0);
  EXPECT_EQ(sky.Acquire(later), 1);
}

// A line of the aircraft with keys first to last (hex Icao).
std::unique_ptr<feedprobe::vrs::VRSMessage> Line(int first, int last) {
  std::string line = R"({"acList":[)";
  for (int k = first; k <= last; ++k) {
    char icao[16];
    std::snprintf(icao, sizeof icao, "%06X", k);
    line += std::string(k == first ? "" : ",") + R"({"Icao":")" + icao +
            R"(","Lat":1,"Long":2})";
  }
  line += "]}";
  auto msg = std::make_unique<feedprobe::vrs::VRSMessage>();
  EXPECT_TRUE(feedprobe::vrs::DecodeMessage(line, msg.get()).ok());
  return msg;
}

// Two feeds of 100 aircraft that share 10, and a sky that holds fewer than
// their 190: it drops and takes again aircraft line after line, yet each
// feed's exclusive ones stay the 90 it alone told of, whichever feed's line
// came last, and the part never exceeds the whole.
TEST(FleetSkyTest, ExclusiveCountsStayExactPastTheSkysBound) {
  struct Case {
    const char* name;
    size_t max_aircraft;
  };
  for (const Case& c : {Case{"room for all", 1000}, Case{"below union", 150},
                        Case{"below one feed", 50}}) {
    SCOPED_TRACE(c.name);
    feedprobe::Result<std::unique_ptr<FleetSky>> made = FleetSky::Start(
        {.aircraft_timeout = seconds(60), .max_aircraft = c.max_aircraft});
    ASSERT_TRUE(made.err.ok());
    FleetSky& sky = *made.value;
    const std::vector<std::shared_ptr<FeedMetrics>> feeds = {
        std::make_shared<FeedMetrics>("x"), std::make_shared<FeedMetrics>("y")};
    for (const auto& f : feeds) {
      f->JoinSky(&sky);
      f->Connected();
    }
    const std::unique_ptr<feedprobe::vrs::VRSMessage> x = Line(0, 99);
    const std::unique_ptr<feedprobe::vrs::VRSMessage> y = Line(90, 189);
    const MonoClock::time_point t0 = MonoClock::now();
    for (int round = 0; round < 3; ++round) {
      feeds[0]->Message(*x, WallClock::now(), t0 + seconds(2 * round));
      feeds[1]->Message(*y, WallClock::now(), t0 + seconds(2 * round + 1));
    }
    const MonoClock::time_point now = t0 + seconds(6);
    feedprobe::vrs::SkyCounts counts;
    sky.Counts(now, feeds, &counts);
    EXPECT_LE(counts.aircraft, c.max_aircraft);
    for (const auto& f : feeds) {
      SCOPED_TRACE(f->name());
      const FeedMetrics::Aircraft a = f->AircraftAt(now, counts);
      EXPECT_EQ(a.aircraft, 100u);
      EXPECT_EQ(a.exclusive, 90u);
    }
    // A feed gone down still counts as another that told of the shared.
    feeds[1]->Disconnected(true, "end of stream");
    sky.Counts(now, feeds, &counts);
    EXPECT_EQ(feeds[0]->AircraftAt(now, counts).exclusive, 90u);
    EXPECT_EQ(feeds[1]->AircraftAt(now, counts).exclusive, 0u);
  }
}

TEST(FleetSkyTest, OptionsOutOfRangeAreRefused) {
  EXPECT_FALSE(FleetSky::Start({.aircraft_timeout = seconds(0)}).err.ok());
  EXPECT_FALSE(FleetSky::Start({.stale = seconds(0)}).err.ok());
  EXPECT_FALSE(FleetSky::Start({.max_aircraft = 0}).err.ok());
}

}  // namespace
}  // namespace feed_watch
