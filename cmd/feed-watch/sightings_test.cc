// One feed's sightings: what it told of within the time-out, sources kept
// across lines of changes, lines in any order, and memory that follows the
// aircraft of one time-out.
#include "cmd/feed-watch/sightings.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/vrs/decode.h"

namespace feed_watch {
namespace {

using feedprobe::vrs::VRSAircraft;
using feedprobe::vrs::VRSMessage;

std::vector<VRSAircraft> Line(const std::string& text) {
  VRSMessage msg;
  EXPECT_TRUE(feedprobe::vrs::DecodeMessage(text, &msg).ok()) << text;
  return msg.AcList;
}

constexpr int64_t kTimeout = 60;

TEST(SightingsTest, CountsWhatTheLinesToldWithinTheTimeOut) {
  Sightings s;
  // At 0: four aircraft; "~" makes another one; no address, none.
  s.Update(Line(R"({"acList":[{"Icao":"400001","Lat":1,"Long":1,"Mlat":true},)"
                R"({"Icao":"400002"},{"Icao":"~400001","Lat":1,"Tisb":true},)"
                R"({"Icao":"nope"},{"Icao":"400003","Long":3,"Sat":true}]})"),
           0, kTimeout);
  // At 30: changes only. 400001 keeps its MLAT flag, 400003 loses Sat,
  // 400002 gets a position.
  s.Update(
      Line(R"({"acList":[{"Icao":"400001","Lat":2},)"
           R"({"Icao":"400003","Sat":false},{"Icao":"400002","Long":5}]})"),
      30, kTimeout);
  struct Row {
    const char* name;
    int64_t cutoff;
    Sightings::Counts want;
  };
  const Row rows[] = {
      {"all within", -1, {4, 4, {2, 1, 1, 0}}},
      // ~400001 was told of at 0 only, 400003's position too.
      {"past the first line", 0, {3, 2, {1, 1, 0, 0}}},
      {"past both", 30, {0, 0, {0, 0, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Sightings::Counts c = s.Count(row.cutoff);
    EXPECT_EQ(c.aircraft, row.want.aircraft);
    EXPECT_EQ(c.positioned, row.want.positioned);
    EXPECT_EQ(c.by_source, row.want.by_source);
  }
}

TEST(SightingsTest, LinesInAnyOrderCountEachAircraftOnce) {
  std::vector<std::string> icaos;
  for (int i = 0; i < 200; ++i) icaos.push_back(std::to_string(100000 + i));
  std::mt19937 rng(7);
  Sightings s;
  for (int64_t t = 0; t < 50; ++t) {
    // Most of the aircraft, a different order and subset each line.
    std::shuffle(icaos.begin(), icaos.end(), rng);
    std::vector<VRSAircraft> line;
    for (size_t i = 0; i < 150; ++i) {
      VRSAircraft a;
      a.Icao = icaos[i];
      a.set_fields.insert(VRSAircraft::kIcao);
      line.push_back(a);
    }
    s.Update(line, t, kTimeout);
  }
  const Sightings::Counts c = s.Count(-1);
  EXPECT_EQ(c.aircraft, 200u);
  EXPECT_EQ(c.positioned, 0u);
  EXPECT_LE(s.size(), 200u);
}

TEST(SightingsTest, MemoryFollowsTheAircraftOfOneTimeOut) {
  // Ten new aircraft a second for an hour; 600 within any time-out.
  Sightings s;
  int next = 0;
  for (int64_t t = 0; t < 3600; ++t) {
    std::vector<VRSAircraft> line(10);
    for (VRSAircraft& a : line) a.Icao = std::to_string(100000 + next++);
    s.Update(line, t, kTimeout);
    ASSERT_LE(s.size(), 2 * 600u + 64) << t;
  }
  EXPECT_EQ(s.Count(3599 - kTimeout).aircraft, 600u);
}

TEST(SightingsTest, AFloodOfAddressesStaysWithinTheBound) {
  // 50,000 new addresses a second: past the bound within three seconds.
  Sightings s;
  uint32_t next = 0;
  const auto line = [&next](size_t n) {
    std::vector<VRSAircraft> aircraft(n);
    for (VRSAircraft& a : aircraft) {
      char icao[8];
      std::snprintf(icao, sizeof(icao), "%06X", next++ % 0xFFFFFF);
      a.Icao = icao;
    }
    return aircraft;
  };
  for (int64_t t = 0; t < 10; ++t) {
    s.Update(line(50000), t, kTimeout);
    ASSERT_LE(s.size(), Sightings::kMaxEntries) << t;
  }
  EXPECT_EQ(s.Count(-1).aircraft, Sightings::kMaxEntries);
  // Once the flood is past the time-out, new aircraft count again.
  s.Update(line(10), 10 + kTimeout, kTimeout);
  EXPECT_EQ(s.Count(9 + kTimeout).aircraft, 10u);
}

}  // namespace
}  // namespace feed_watch
