// The fleet's sky: feed ids that rest for the time-out before they are
// handed out again, and feeds that join and leave it.
#include "cmd/feed-watch/fleet_sky.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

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

TEST(FleetSkyTest, OptionsOutOfRangeAreRefused) {
  EXPECT_FALSE(FleetSky::Start({.aircraft_timeout = seconds(0)}).err.ok());
  EXPECT_FALSE(FleetSky::Start({.stale = seconds(0)}).err.ok());
}

}  // namespace
}  // namespace feed_watch
