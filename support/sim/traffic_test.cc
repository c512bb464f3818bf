/*
 * Tests the traffic model through its output: documents are generated, mostly decoded with the VRS
 * decoder, and checked for repeatability, size, value ranges and motion. Doc and Decode carry
 * nearly every test from an index to a string or a message. The fixture prepares one long series
 * of decoded pictures for the tests that need many flights. All seeds are fixed, so a statistical
 * check gives the same result on every run.
 */
#include "support/sim/traffic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::sim {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Generate appends, so each document gets a fresh string.
std::string Doc(Traffic& traffic, uint64_t index) {
  std::string out;
  traffic.Generate(index, &out);
  return out;
}

// A failed decode is recorded without stopping the test, and the caller goes on with whatever msg
// holds; a fatal ASSERT can't be used in a function that returns a value.
vrs::VRSMessage Decode(const std::string& doc) {
  vrs::VRSMessage msg;
  feedprobe::Error err = vrs::DecodeMessage(doc, &msg);
  EXPECT_TRUE(err.ok()) << err.message();
  return msg;
}

// Great-circle distance in nautical miles.
double DistanceNm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = 3.14159265358979323846 / 180;
  // The haversine formula, which stays accurate for the mile or so an aircraft covers between two
  // documents and is independent of the model's vector arithmetic.
  const double h = std::pow(std::sin((lat2 - lat1) * kRad / 2), 2) +
                   std::cos(lat1 * kRad) * std::cos(lat2 * kRad) *
                       std::pow(std::sin((lon2 - lon1) * kRad / 2), 2);
  return 2 * 3440.065 * std::asin(std::sqrt(h));
}

TEST(TrafficTest, SameOptionsGiveSameBytesInAnyOrder) {
  const TrafficOptions opts{.seed = 42, .aircraft = 30};
  Traffic forward(opts);
  std::vector<std::string> docs;
  for (uint64_t i = 0; i < 5; ++i) docs.push_back(Doc(forward, i));
  // Nearly 28 simulated hours on, so the slots have to step through several flights. It is stored
  // as docs[5].
  docs.push_back(Doc(forward, 100000));

  Traffic backward(opts);
  EXPECT_EQ(Doc(backward, 100000), docs[5]);
  // Counts from 4 down to 0 without the unsigned index wrapping. Going back from document 100000
  // makes the slots start over from their first flight.
  for (uint64_t i = 5; i-- > 0;) EXPECT_EQ(Doc(backward, i), docs[i]) << i;

  EXPECT_NE(docs[0], docs[1]) << "the picture moves";
  Traffic other(TrafficOptions{.seed = 43, .aircraft = 30});
  EXPECT_NE(Doc(other, 0), docs[0]);
}

TEST(TrafficTest, EveryDocumentDecodesWithTheRequestedCount) {
  struct Case {
    size_t aircraft;
    bool extra_keys;
    bool exact_floats;
  };
  // Includes no aircraft at all and a single one, where the commas between entries are easiest to
  // get wrong.
  for (const Case& c : std::vector<Case>{{0, true, false},
                                         {1, false, false},
                                         {1, true, true},
                                         {50, true, false},
                                         {50, false, true},
                                         {300, true, false}}) {
    SCOPED_TRACE(testing::Message()
                 << c.aircraft << " aircraft, extra " << c.extra_keys
                 << ", exact " << c.exact_floats);
    Traffic traffic(TrafficOptions{.seed = 7,
                                   .aircraft = c.aircraft,
                                   .extra_keys = c.extra_keys,
                                   .exact_floats = c.exact_floats,
                                   .step = minutes(3)});
    // 40 documents three minutes apart span almost two hours.
    for (uint64_t i = 0; i < 40; ++i) {
      const std::string doc = Doc(traffic, i);
      ASSERT_EQ(doc.find('\n'), std::string::npos);
      EXPECT_EQ(Decode(doc).AcList.size(), c.aircraft) << "document " << i;
      EXPECT_EQ(doc.find("\"totalAc\":") != std::string::npos, c.extra_keys);
      // "Cos" belongs to an entry, so an empty list has none even with extra keys.
      if (c.aircraft > 0) {
        EXPECT_EQ(doc.find("\"Cos\":[") != std::string::npos, c.extra_keys);
      }
    }
  }
}

TEST(TrafficTest, ExtraKeysChangeNoKnownField) {
  TrafficOptions opts{.seed = 3, .aircraft = 40, .step = seconds(30)};
  Traffic with(opts);
  opts.extra_keys = false;
  Traffic without(opts);
  for (uint64_t i : {0, 1, 250}) {
    SCOPED_TRACE(i);
    const std::string full = Doc(with, i);
    const std::string plain = Doc(without, i);
    EXPECT_GT(full.size(), 2 * plain.size());
    // The decoded messages are compared whole, so an extra key that disturbed the draws or the
    // parsing of a known one would show here.
    EXPECT_EQ(Decode(full), Decode(plain));
  }
}

// Entry by entry: the length that one aircraft adds to a document, and what
// it adds to the decoded size, never exceed those of the widest entry, over
// thousands of flights in every phase.
TEST(TrafficTest, NoEntryOutgrowsTheWidest) {
  for (const bool extra : {true, false}) {
    for (const bool exact : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "extra " << extra << ", exact " << exact);
      std::string none, one;
      GenerateWidest(
          {.aircraft = 0, .extra_keys = extra, .exact_floats = exact}, &none);
      GenerateWidest(
          {.aircraft = 1, .extra_keys = extra, .exact_floats = exact}, &one);
      // Subtracting the empty document leaves what one entry adds. The real documents below are
      // measured the same way, so the frame cancels out on both sides.
      const size_t widest = one.size() - none.size();
      const size_t widest_decoded = vrs::DecodedSize(Decode(one));
      size_t longest = 0, longest_decoded = 0;
      for (uint64_t seed = 1; seed <= 40; ++seed) {
        // 2000 documents seven minutes apart cover more than nine days for each seed.
        const TrafficOptions opts{.seed = seed,
                                  .aircraft = 1,
                                  .extra_keys = extra,
                                  .exact_floats = exact,
                                  .step = minutes(7)};
        TrafficOptions empty = opts;
        empty.aircraft = 0;
        // frame has the same step and start, so at each index its time stamps are those of the
        // document it is subtracted from.
        Traffic traffic(opts), frame(empty);
        // Some 150 flights for each seed.
        for (uint64_t i = 0; i < 2000; ++i) {
          const std::string doc = Doc(traffic, i);
          longest = std::max(longest, doc.size() - Doc(frame, i).size());
          longest_decoded =
              std::max(longest_decoded, vrs::DecodedSize(Decode(doc)));
        }
      }
      EXPECT_LE(longest, widest);
      EXPECT_LE(longest_decoded, widest_decoded);
      // Not so wide as to waste the room that limits sized by it give.
      EXPECT_GT(longest, widest * 3 / 4);
    }
  }
}

// Holds the default options to the size the header promises, with room for changes to the tables.
TEST(TrafficTest, BusyLineIsAboutFortyKilobytes) {
  Traffic traffic(TrafficOptions{});
  const size_t size = Doc(traffic, 0).size();
  EXPECT_GT(size, 30000u);
  EXPECT_LT(size, 50000u);
}

TEST(TrafficTest, ExactFloatsCarryTheUnroundedValues) {
  TrafficOptions opts{.seed = 9, .aircraft = 20};
  Traffic rounded(opts);
  opts.exact_floats = true;
  Traffic exact(opts);
  const vrs::VRSMessage r = Decode(Doc(rounded, 5));
  const vrs::VRSMessage e = Decode(Doc(exact, 5));
  ASSERT_EQ(r.AcList.size(), e.AcList.size());
  int finer = 0;
  for (size_t i = 0; i < r.AcList.size(); ++i) {
    // Rounding to six decimals is off by at most 5e-7; the small rest allows for floating-point
    // error. Speeds have one decimal, hence 0.051. A track couldn't be compared this way: 359.96
    // is written as 0.
    EXPECT_NEAR(r.AcList[i].Lat, e.AcList[i].Lat, 5.1e-7);
    EXPECT_NEAR(r.AcList[i].Long, e.AcList[i].Long, 5.1e-7);
    EXPECT_NEAR(r.AcList[i].Spd, e.AcList[i].Spd, 0.051);
    if (r.AcList[i].Lat != e.AcList[i].Lat) ++finer;
  }
  // Only about half must differ, since an aircraft at its gate reports the airport's own
  // coordinates, which rounding may leave as they are.
  EXPECT_GT(finer, 10);
}

// A picture of many aircraft over a long time, where every phase of flight
// and every position source shows.
class TrafficPictureTest : public testing::Test {
 protected:
  static constexpr size_t kAircraft = 400;

  // Runs anew for each test of the fixture, as GoogleTest builds a fresh object every time. 60
  // documents seven minutes apart reach 413 minutes, almost seven hours.
  void SetUp() override {
    Traffic traffic(
        TrafficOptions{.seed = 11, .aircraft = kAircraft, .step = minutes(7)});
    for (uint64_t i = 0; i < 60; ++i) docs_.push_back(Decode(Doc(traffic, i)));
  }

  std::vector<vrs::VRSMessage> docs_;
};

TEST_F(TrafficPictureTest, ValuesLieInPlausibleRanges) {
  int ground = 0, climbing = 0, descending = 0, cruising = 0;
  for (const vrs::VRSMessage& msg : docs_) {
    for (const vrs::VRSAircraft& a : msg.AcList) {
      SCOPED_TRACE(a.Icao + " " + a.Call);
      EXPECT_TRUE(a.GetICAO24().err.ok());
      // The tilde and the flag must agree both ways: no TIS-B address without it and no other
      // address with it.
      EXPECT_EQ(a.Icao[0] == '~', a.Tisb);
      EXPECT_GE(a.Lat, -90);
      EXPECT_LE(a.Lat, 90);
      EXPECT_GE(a.Long, -180);
      EXPECT_LE(a.Long, 180);
      EXPECT_TRUE(a.HasPosition());
      for (int64_t alt : {a.Alt, a.GAlt}) {
        EXPECT_GE(alt, 0);
        EXPECT_LE(alt, 45000);
      }
      EXPECT_GE(a.Trak, 0);
      EXPECT_LT(a.Trak, 360);
      EXPECT_FALSE(a.Call.empty());
      EXPECT_LE(a.Call.size(), 8u);
      EXPECT_FALSE(a.Reg.empty());
      EXPECT_FALSE(a.Type.empty());
      EXPECT_FALSE(a.From.empty());
      EXPECT_FALSE(a.To.empty());
      EXPECT_NE(a.From, a.To);
      EXPECT_EQ(a.Sqk.size(), 4u);
      EXPECT_GT(a.PosTime, 1700000000000);
      if (a.Gnd) {
        ++ground;
        EXPECT_GE(a.Spd, 0);
        EXPECT_LE(a.Spd, 20);
        EXPECT_EQ(a.Vsi, 0);
        EXPECT_LT(a.Alt, 2500) << "airports lie low";
      } else {
        EXPECT_GE(a.Spd, 120);
        EXPECT_LE(a.Spd, 520);
        EXPECT_GT(a.Alt, 0);
        if (a.Vsi > 0) ++climbing;
        if (a.Vsi < 0) ++descending;
        // Climbs are at least 1500 fpm and descents 1200, which rounding to steps of 64 can't turn
        // into 0, so an airborne entry with 0 is in cruise.
        if (a.Vsi == 0) {
          ++cruising;
          EXPECT_GE(a.Alt, 10000);
        }
      }
    }
  }
  // 60 documents of 400 aircraft are 24000 entries, so each phase must show up more than 480
  // times. Without this the checks inside the branches could pass by not being reached.
  const int total = static_cast<int>(docs_.size() * kAircraft);
  for (int phase : {ground, climbing, descending, cruising}) {
    EXPECT_GT(phase, total / 50);
  }
}

TEST_F(TrafficPictureTest, PositionSourcesHaveRealisticShares) {
  // Keyed by address so that a long flight seen in many documents counts once, like a short one.
  std::map<std::string, std::string> source;  // per address, over all docs
  for (const vrs::VRSMessage& msg : docs_) {
    for (const vrs::VRSAircraft& a : msg.AcList) {
      source[a.Icao] = a.GetPositionSource();
    }
  }
  std::map<std::string, double> share;
  // Each address adds an equal part, so the shares sum to 1. A source that doesn't occur reads as
  // 0 below and fails its check.
  for (const auto& [icao, src] : source) share[src] += 1.0 / source.size();
  EXPECT_GT(source.size(), 1000u);
  // With 1000 flights a share of 0.10 has a standard deviation of about 0.0095, so the tolerance
  // is over two and a half of them.
  EXPECT_NEAR(share["MLAT"], 0.10, 0.025);
  EXPECT_NEAR(share["TIS-B"], 0.02, 0.01);
  EXPECT_NEAR(share["Satellite"], 0.01, 0.007);
  EXPECT_NEAR(share["ADS-B"], 0.87, 0.03);
}

TEST_F(TrafficPictureTest, AircraftAppearAndLeave) {
  std::set<std::string> first, last;
  for (const vrs::VRSAircraft& a : docs_.front().AcList) first.insert(a.Icao);
  for (const vrs::VRSAircraft& a : docs_.back().AcList) last.insert(a.Icao);
  // A set drops duplicates, so a full count proves that no address occurs twice in the document.
  EXPECT_EQ(first.size(), kAircraft) << "addresses are distinct";
  EXPECT_EQ(last.size(), kAircraft);
  size_t stayed = 0;
  for (const std::string& icao : last) stayed += first.count(icao);
  EXPECT_LT(stayed, kAircraft / 4) << "seven hours later most have gone";
}

TEST(TrafficTest, AircraftKeepTheirIdentityAndMoveAtTheirSpeed) {
  constexpr double kStepS = 10;
  Traffic traffic(
      TrafficOptions{.seed = 5, .aircraft = 200, .step = seconds(int(kStepS))});
  vrs::VRSMessage prev = Decode(Doc(traffic, 0));
  int compared = 0;
  for (uint64_t i = 1; i < 30; ++i) {
    const vrs::VRSMessage cur = Decode(Doc(traffic, i));
    ASSERT_EQ(cur.AcList.size(), prev.AcList.size());
    for (size_t k = 0; k < cur.AcList.size(); ++k) {
      const vrs::VRSAircraft& a = prev.AcList[k];
      const vrs::VRSAircraft& b = cur.AcList[k];
      if (a.Icao != b.Icao) continue;  // the slot took a new flight
      SCOPED_TRACE(b.Icao);
      EXPECT_EQ(a.Call, b.Call);
      EXPECT_EQ(a.Reg, b.Reg);
      EXPECT_EQ(a.Type, b.Type);
      EXPECT_EQ(a.From, b.From);
      EXPECT_EQ(a.Sqk, b.Sqk);
      // A step that touches the ground mixes taxiing or standing with flight, so the mean of the
      // two speeds would not predict the distance.
      if (a.Gnd || b.Gnd) continue;
      const double moved = DistanceNm(a.Lat, a.Long, b.Lat, b.Long);
      // Speed changes linearly within a phase, so the mean of both ends is the mean over the step:
      // 450 kt for 10 s is 1.25 nm, with 0.125 allowed either way.
      const double expected = (a.Spd + b.Spd) / 2 * kStepS / 3600;
      EXPECT_NEAR(moved, expected, 0.1 * expected);
      ++compared;
    }
    prev = cur;
  }
  // 29 steps of 200 aircraft give 5800 pairs. More than half must get past the two skips, or the
  // motion check would prove little.
  EXPECT_GT(compared, 3000);
}

}  // namespace
}  // namespace feedprobe::sim
