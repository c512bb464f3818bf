#include "feedprobe/vrs/sky.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/encode.h"
#include "src/vrs/fields.h"
#include "support/sim/hash.h"
#include "support/testing/thread.h"

namespace feedprobe::vrs {
namespace {

using std::chrono::seconds;

// The sky under test (by default the time-out of 60 s), at times the test
// gives.
class SkyTest : public ::testing::Test {
 protected:
  void SetUp() override { Make({}); }

  void Make(SkyOptions opts) {
    Result<std::unique_ptr<Sky>> r = Sky::Create(opts);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    sky_ = std::move(r.value);
  }

  // Decodes line ("{...},{...}": the aircraft objects) and updates the sky
  // with it at time at from feed.
  void Feed(const std::string& aircraft, SkyTime at, FeedId feed = 0) {
    VRSMessage msg;
    const std::string text = "{\"acList\":[" + aircraft + "]}";
    ASSERT_TRUE(DecodeMessage(text, &msg).ok()) << text;
    sky_->Update(msg, at, feed);
  }

  // The entry of icao's key, which must be there.
  SkyAircraft Get(const std::string& icao) {
    VRSAircraft a;
    a.Icao = icao;
    SkyAircraft e;
    EXPECT_TRUE(sky_->Find(SkyKey(a).value_or(0), &e)) << icao;
    return e;
  }

  bool Has(const std::string& icao) {
    VRSAircraft a;
    a.Icao = icao;
    SkyAircraft e;
    return sky_->Find(SkyKey(a).value_or(0), &e);
  }

  std::unique_ptr<Sky> sky_;
};

// The aircraft of one decoded object, values and the fields set.
VRSAircraft Decoded(const std::string& object) {
  VRSMessage msg;
  EXPECT_TRUE(DecodeMessage("{\"acList\":[" + object + "]}", &msg).ok())
      << object;
  return msg.AcList.empty() ? VRSAircraft{} : msg.AcList[0];
}

std::string Describe(const VRSAircraft& a) {
  std::string out;
  AppendJSON(&out, VRSMessage{{a}});
  out += " set:";
  for (size_t i = 0; i < VRSAircraft::kFieldCount; ++i) {
    const auto f = static_cast<VRSAircraft::Field>(i);
    if (a.IsSet(f)) (out += ' ') += VRSAircraft::FieldKey(f);
  }
  return out;
}

void ExpectSame(const VRSAircraft& got, const VRSAircraft& want) {
  EXPECT_TRUE(got == want && got.set_fields == want.set_fields)
      << "got  " << Describe(got) << "\nwant " << Describe(want);
}

TEST(SkyKeyTest, IsTheAddressWithABitForTheTilde) {
  // Every case GetICAO24 takes gives its value, with kNonIcaoKey for "~";
  // every case it refuses gives no key.
  for (const char* icao : {"4ca2d1",
                           "4CA2D1",
                           "~4CA2D1",
                           "~4ca2d1",
                           "0004CA2D1",
                           "0",
                           "FFFFFF",
                           "~a",
                           "~000000",
                           "",
                           "~",
                           "~~4CA2D1",
                           "1000000",
                           "~1000000",
                           "0x4CA2D1",
                           "+4CA2D1",
                           "-1",
                           "4CA_2D1",
                           " 4CA2D1",
                           "4CA2D1 ",
                           "XYZ",
                           "4CA2D1~",
                           "FFFFFFFFFFFFFFFF1",
                           "4ca2d\xc3\xa9",
                           "4c@",
                           "4c`",
                           "4cg",
                           "4cG",
                           "0000000000FFFFFF",
                           "00000000001000000",
                           "~0000000000ABC"}) {
    SCOPED_TRACE(icao);
    VRSAircraft a;
    a.Icao = icao;
    const Result<uint32_t> want = a.GetICAO24();
    const std::optional<uint32_t> key = SkyKey(a);
    ASSERT_EQ(key.has_value(), want.err.ok());
    if (!key) continue;
    EXPECT_EQ(*key & 0xFFFFFF, want.value);
    EXPECT_EQ((*key & kNonIcaoKey) != 0, icao[0] == '~');
  }
}

TEST(SkyOptionsTest, RefusesOptionsOutOfRange) {
  struct Case {
    const char* name;
    SkyOptions opts;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"defaults", {}, nullptr},
      {"1ns and 1", {.timeout = SkyTime(1), .max_aircraft = 1}, nullptr},
      {"every key", {.max_aircraft = Sky::kMaxAircraft}, nullptr},
      {"zero timeout",
       {.timeout = SkyTime::zero()},
       "sky options: timeout must be more than 0, not 0ns"},
      {"negative timeout",
       {.timeout = SkyTime(-5)},
       "sky options: timeout must be more than 0, not -5ns"},
      {"no aircraft",
       {.max_aircraft = 0},
       "sky options: max_aircraft must be between 1 and 33554432, not 0"},
      {"more than every key",
       {.max_aircraft = Sky::kMaxAircraft + 1},
       "sky options: max_aircraft must be between 1 and 33554432, not "
       "33554433"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error err = CheckSkyOptions(c.opts);
    Result<std::unique_ptr<Sky>> r = Sky::Create(c.opts);
    if (c.error == nullptr) {
      EXPECT_TRUE(err.ok()) << err.message();
      EXPECT_TRUE(r.err.ok());
      EXPECT_NE(r.value, nullptr);
      continue;
    }
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(err.code(), std::errc::invalid_argument);
    EXPECT_EQ(r.err.message(), c.error);
    EXPECT_EQ(r.value, nullptr);
  }
}

TEST_F(SkyTest, LinesMergeFieldByField) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // one aircraft object each, in turn
    std::string want;                // the entry as one object
  };
  const Case cases[] = {
      {"a field left out keeps its value",
       {R"({"Icao":"4CA2D1","Alt":3000,"Call":"RYR1","Lat":1.5})",
        R"({"Icao":"4CA2D1","Spd":210.5})"},
       R"({"Icao":"4CA2D1","Alt":3000,"Call":"RYR1","Lat":1.5,"Spd":210.5})"},
      {"null keeps the earlier value",
       {R"({"Icao":"4CA2D1","Alt":3000,"Call":"RYR1","Gnd":true})",
        R"({"Icao":"4CA2D1","Alt":null,"Call":null,"Gnd":null,"Vsi":-64})"},
       R"({"Icao":"4CA2D1","Alt":3000,"Call":"RYR1","Gnd":true,"Vsi":-64})"},
      {"a set zero, false or empty text replaces",
       {R"({"Icao":"4CA2D1","Alt":3000,"Call":"RYR1","Gnd":true,"Lat":2})",
        R"({"Icao":"4CA2D1","Alt":0,"Call":"","Gnd":false,"Lat":0})"},
       R"({"Icao":"4CA2D1","Alt":0,"Call":"","Gnd":false,"Lat":0})"},
      {"the address in another case is the same aircraft; Icao the last",
       {R"({"Icao":"4ca2d1","Reg":"EI-ABC"})",
        R"({"Icao":"04CA2D1","Op":"An operator with a long name"})"},
       R"({"Icao":"04CA2D1","Reg":"EI-ABC",)"
       R"("Op":"An operator with a long name"})"},
      {"a text that comes back and forth takes each value, short or long",
       {R"({"Icao":"4CA2D1","Call":"RYR1","Reg":"EI-ABC",)"
        R"("Op":"An operator with a long name","Mdl":"A model name, long-1"})",
        R"({"Icao":"4CA2D1","Call":"RYR2","Reg":"EI-ABD",)"
        R"("Op":"Short","Mdl":"A model name, long-2"})",
        R"({"Icao":"4CA2D1","Call":"RYR1","Reg":"EI-ABD",)"
        R"("Op":"An operator with a long namf","Mdl":"A model name, long-1"})",
        R"({"Icao":"4CA2D1","Call":"RYR1","Reg":"EI-ABE",)"
        R"("Op":"An operator with a long namf","Mdl":"A model name, long-3"})"},
       R"({"Icao":"4CA2D1","Call":"RYR1","Reg":"EI-ABE",)"
       R"("Op":"An operator with a long namf","Mdl":"A model name, long-3"})"},
      {"a line of the address alone changes nothing else",
       {R"({"Icao":"4CA2D1","Alt":3000})", R"({"Icao":"4CA2D1"})"},
       R"({"Icao":"4CA2D1","Alt":3000})"},
  };
  SkyTime t = seconds(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make({});
    for (const std::string& line : c.lines) Feed(line, t += seconds(1));
    EXPECT_EQ(sky_->size(), 1u);
    ExpectSame(Get("4CA2D1").aircraft, Decoded(c.want));
  }
}

// A random JSON value of field i's kind, as text.
std::string RandomValue(size_t i, sim::Draw* r) {
  switch (kAircraftFields[i].kind) {
    case FieldKind::kText: {
      std::string s = "\"";
      // Up to 24 letters: past a string's own buffer too.
      for (size_t n = r->Index(25); n > 0; --n) {
        s += static_cast<char>('A' + r->Index(26));
      }
      return s + "\"";
    }
    case FieldKind::kFloat:  // exact in binary, so the text is the value
      return std::to_string(static_cast<int64_t>(r->Index(100000)) - 50000) +
             "." + std::to_string(r->Index(4) * 25);
    case FieldKind::kInt:
      return std::to_string(static_cast<int64_t>(r->Index(90000)) - 1000);
    case FieldKind::kFlag:
      return r->Index(2) != 0 ? "true" : "false";
  }
  return "null";
}

// A capture of changed values: each aircraft's first line sets every field,
// the later ones a random subset, some members null, from two feeds. The
// picture the test keeps is each key's last value text: the entry must be
// the decoding of one object of those.
TEST_F(SkyTest, ACaptureOfChangesMergesToTheLastValueOfEachField) {
  const std::vector<std::string> addresses = {
      "4CA2D1", "4ca2d2", "~4CA2D1", "ABCDEF", "000001", "~000001", "FFFFFF"};
  struct Picture {
    std::string icao;
    std::map<size_t, std::string> values;  // field index to JSON text
    SkyTime updated{}, positioned = SkyTime::min();
  };
  std::map<std::string, Picture> want;  // by the address in upper case
  sim::Draw r(42);
  SkyTime t = seconds(100);
  for (int line = 0; line < 400; ++line) {
    t += std::chrono::milliseconds(1 + r.Index(500));
    std::string objects;
    for (const std::string& address : addresses) {
      if (r.Index(3) == 0) continue;
      std::string upper = address;
      for (char& c : upper) c = static_cast<char>(std::toupper(c));
      Picture& p = want[upper];
      const bool first = p.values.empty();
      // The address in either case: the same aircraft.
      p.icao = r.Index(2) != 0 ? address : upper;
      std::string object = "{\"Icao\":\"" + p.icao + "\"";
      bool positioned = false;
      for (size_t i = 1; i < kAircraftFieldCount; ++i) {
        if (!first && r.Index(3) != 0) continue;
        std::string value = RandomValue(i, &r);
        if (!first && r.Index(5) == 0) {
          value = "null";  // not set: the picture keeps its value
        } else {
          p.values[i] = value;
          positioned |= i == VRSAircraft::kLat || i == VRSAircraft::kLong;
        }
        (object += ",\"") += std::string(kAircraftFields[i].key) + "\":";
        object += value;
      }
      p.updated = t;
      if (positioned) p.positioned = t;
      if (!objects.empty()) objects += ",";
      objects += object + "}";
    }
    if (!objects.empty()) Feed(objects, t, static_cast<FeedId>(line % 2));
  }
  ASSERT_EQ(sky_->size(), want.size());
  for (const auto& [address, p] : want) {
    SCOPED_TRACE(address);
    std::string object = "{\"Icao\":\"" + p.icao + "\"";
    for (const auto& [i, value] : p.values) {
      (object += ",\"") += std::string(kAircraftFields[i].key) + "\":" + value;
    }
    const SkyAircraft e = Get(address);
    ExpectSame(e.aircraft, Decoded(object + "}"));
    EXPECT_EQ(e.updated, p.updated);
    EXPECT_EQ(e.positioned, p.positioned);
  }
  EXPECT_EQ(sky_->stats().invalid_addresses, 0u);
}

TEST_F(SkyTest, TildeAddressesAreOtherAircraft) {
  Feed(R"({"Icao":"ABC123","Alt":1000},{"Icao":"~ABC123","Alt":2000})",
       seconds(1));
  Feed(R"({"Icao":"~abc123","Spd":300})", seconds(2));
  // A record built by hand that marks only Alt: its Icao, which the key
  // comes from, is taken and marked too.
  VRSAircraft built{.Icao = "~AbC123", .Alt = 2500};
  built.MarkSet(VRSAircraft::kAlt);
  sky_->UpdateAircraft(built, seconds(3), 0);
  EXPECT_EQ(sky_->size(), 2u);
  ExpectSame(Get("ABC123").aircraft,
             Decoded(R"({"Icao":"ABC123","Alt":1000})"));
  ExpectSame(Get("~ABC123").aircraft,
             Decoded(R"({"Icao":"~AbC123","Alt":2500,"Spd":300})"));
  EXPECT_EQ(Get("~ABC123").key, 0xABC123 | kNonIcaoKey);
}

TEST_F(SkyTest, InvalidAddressesAreCountedAndLeftOut) {
  Feed(R"({"Icao":"4CA2D1"},{"Icao":""},{"Alt":5},{"Icao":"~"},)"
       R"({"Icao":"1000000"},{"Icao":"XYZ"},{"Icao":"~~4CA2D1"})",
       seconds(1));
  EXPECT_EQ(sky_->size(), 1u);
  EXPECT_EQ(sky_->stats().invalid_addresses, 6u);
  EXPECT_EQ(sky_->stats().aircraft_updates, 1u);
}

TEST_F(SkyTest, AnEntryLastsUpToTheTimeOut) {
  Feed(R"({"Icao":"000001","Alt":100,"Lat":1})", seconds(10));
  Feed(R"({"Icao":"000002","Alt":200,"Lat":2})", seconds(20), 1);
  sky_->Expire(seconds(70) - SkyTime(1));
  EXPECT_TRUE(Has("000001")) << "one nanosecond before its time-out";
  sky_->Expire(seconds(70));
  EXPECT_FALSE(Has("000001")) << "at its time-out";
  EXPECT_TRUE(Has("000002"));
  EXPECT_EQ(sky_->stats().expired, 1u);

  // An update drops what the time-out says too, before it merges: the
  // aircraft comes back as new, nothing of an old entry kept.
  Feed(R"({"Icao":"000001","Spd":5})", seconds(80));
  EXPECT_FALSE(Has("000002"));
  EXPECT_EQ(sky_->stats().expired, 2u);
  const SkyAircraft e = Get("000001");
  ExpectSame(e.aircraft, Decoded(R"({"Icao":"000001","Spd":5})"));
  EXPECT_EQ(e.positioned, SkyTime::min());
  EXPECT_EQ(e.trail_size(), 0u);
  EXPECT_EQ(e.feed_count(), 1u);

  // Time does not go back: an earlier time is the sky's latest.
  Feed(R"({"Icao":"000003"})", seconds(50));
  EXPECT_EQ(Get("000003").updated, seconds(80));
  EXPECT_EQ(sky_->now(), seconds(80));
}

TEST_F(SkyTest, TheBoundDropsTheLeastRecentlyUpdated) {
  Make({.max_aircraft = 3});
  Feed(R"({"Icao":"00000A"},{"Icao":"00000B"},{"Icao":"00000C"})", seconds(1));
  Feed(R"({"Icao":"00000A"})", seconds(2));
  Feed(R"({"Icao":"00000D"})", seconds(3));
  EXPECT_EQ(sky_->size(), 3u);
  EXPECT_FALSE(Has("00000B"));
  EXPECT_TRUE(Has("00000A") && Has("00000C") && Has("00000D"));
  Feed(R"({"Icao":"00000E"},{"Icao":"00000F"})", seconds(4));
  EXPECT_TRUE(Has("00000D") && Has("00000E") && Has("00000F"));
  EXPECT_EQ(sky_->stats().evicted, 3u);
  EXPECT_EQ(sky_->stats().expired, 0u);
}

// A sky too large for the caches merges a message with its slots and
// entries asked for ahead: the same sky as aircraft merged one by one,
// entries dropped by the bound in the middle of a message included.
TEST(SkyLargeTest, AMessageMergesAsItsAircraftOneByOne) {
  constexpr size_t kBound = 9000;
  Result<std::unique_ptr<Sky>> whole = Sky::Create({.max_aircraft = kBound});
  Result<std::unique_ptr<Sky>> single = Sky::Create({.max_aircraft = kBound});
  ASSERT_TRUE(whole.err.ok() && single.err.ok());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    VRSMessage msg;
    // 12,000 aircraft, a stride apart so that rounds overlap in part, with
    // a "~" twin, a repeat and an address that is none now and then.
    for (int i = 0; i < 12000; ++i) {
      VRSAircraft& a = msg.AcList.emplace_back();
      char icao[16];
      std::snprintf(icao, sizeof(icao), "%s%06X", i % 97 == 0 ? "~" : "",
                    static_cast<unsigned>((i * 7 + round * 3001) % 16000));
      a.Icao = i % 501 == 0 ? "none" : icao;
      a.Lat = round + i * 1e-3;
      a.set_fields.insert(VRSAircraft::kIcao);
      a.set_fields.insert(VRSAircraft::kLat);
      if (i % 1000 == 0) msg.AcList.push_back(a);
    }
    const SkyTime at = seconds(round + 1);
    whole.value->Update(msg, at, static_cast<FeedId>(round));
    for (const VRSAircraft& a : msg.AcList) {
      single.value->UpdateAircraft(a, at, static_cast<FeedId>(round));
    }
    std::vector<SkyAircraft> got, want;
    (void)whole.value->Snapshot(&got);
    (void)single.value->Snapshot(&want);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size(), kBound);
    std::map<uint32_t, const SkyAircraft*> by_key;
    for (const SkyAircraft& e : want) by_key[e.key] = &e;
    for (const SkyAircraft& e : got) {
      const auto it = by_key.find(e.key);
      ASSERT_NE(it, by_key.end()) << e.aircraft.Icao;
      ExpectSame(e.aircraft, it->second->aircraft);
      EXPECT_EQ(e.updated, it->second->updated);
      EXPECT_EQ(e.trail_size(), it->second->trail_size());
      EXPECT_EQ(e.feed_count(), it->second->feed_count());
    }
    EXPECT_EQ(whole.value->stats().evicted, single.value->stats().evicted);
  }
}

// The table behind the entries, against a model: many aircraft come and go
// (the time-out and the bound), each found exactly while the model has it.
TEST_F(SkyTest, EntriesComeAndGoAsAModelSays) {
  constexpr size_t kBound = 300;
  Make({.timeout = seconds(1), .max_aircraft = kBound});
  // Key to its last update: the time and the update's number, which orders
  // updates at the same time.
  std::map<uint32_t, std::pair<SkyTime, int>> model;
  std::vector<uint32_t> keys;
  for (uint32_t block = 0; block < 4; ++block) {
    for (uint32_t k = 0; k < 600; ++k) {
      keys.push_back(block << 20 | k);
      keys.push_back(block << 20 | k | kNonIcaoKey);
    }
  }
  sim::Draw r(7);
  SkyTime t{};
  for (int step = 0; step < 20000; ++step) {
    // Mostly a busy feed, which the bound holds; now and then a pause,
    // after which the time-out drops some.
    t += std::chrono::milliseconds(r.Index(100) == 0 ? r.Index(1500)
                                                     : r.Index(3));
    // Addresses in a few blocks, as states allocate them.
    const uint32_t key = keys[r.Index(keys.size())];
    VRSAircraft a;
    char icao[16];
    std::snprintf(icao, sizeof icao, "%s%06X",
                  (key & kNonIcaoKey) != 0 ? "~" : "", key & 0xFFFFFF);
    a.Icao = icao;
    a.MarkSet(VRSAircraft::kIcao);
    std::erase_if(model, [&](const auto& kv) {
      return kv.second.first + seconds(1) <= t;
    });
    if (!model.contains(key) && model.size() == kBound) {
      auto oldest = model.begin();
      for (auto it = model.begin(); it != model.end(); ++it) {
        if (it->second.second < oldest->second.second) oldest = it;
      }
      model.erase(oldest);
    }
    model[key] = {t, step};
    sky_->UpdateAircraft(a, t, 0);
    if (step % 500 != 499) continue;
    ASSERT_EQ(sky_->size(), model.size()) << "step " << step;
    for (uint32_t k : keys) {
      SkyAircraft e;
      ASSERT_EQ(sky_->Find(k, &e), model.contains(k))
          << "step " << step << " key " << k;
    }
  }
  EXPECT_GT(sky_->stats().evicted, 0u);
  EXPECT_GT(sky_->stats().expired, 0u);
}

TEST_F(SkyTest, FeedsCountWhatTheySawAloneAndTogether) {
  // Feed 0 sees A, B, C; feed 1 sees C, D; positions from feed 0 for A and
  // from feed 1 for C.
  Feed(R"({"Icao":"00000A","Lat":1},{"Icao":"00000B"},{"Icao":"00000C"})",
       seconds(1), 0);
  Feed(R"({"Icao":"00000C","Long":2},{"Icao":"00000D"})", seconds(2), 1);
  SkyCounts counts;
  sky_->Counts(&counts);
  EXPECT_EQ(counts.aircraft, 4u);
  EXPECT_EQ(counts.positioned, 2u);
  ASSERT_EQ(counts.feeds.size(), 2u);
  struct Want {
    FeedId feed;
    FeedCounts counts;
  };
  const auto check = [&](const std::vector<Want>& wants) {
    sky_->Counts(&counts);
    for (const Want& w : wants) {
      SCOPED_TRACE(::testing::Message() << "feed " << w.feed);
      const FeedCounts one = sky_->CountsOf(w.feed);
      const FeedCounts all =
          w.feed < counts.feeds.size() ? counts.feeds[w.feed] : FeedCounts{};
      for (const FeedCounts& c : {all, one}) {
        EXPECT_EQ(c.aircraft, w.counts.aircraft);
        EXPECT_EQ(c.positioned, w.counts.positioned);
        EXPECT_EQ(c.exclusive, w.counts.exclusive);
      }
    }
  };
  check({{0, {3, 1, 2}}, {1, {2, 1, 1}}});

  // Feed 1 falls silent; feed 0 goes on seeing A, B and C, without
  // positions. At 61 s A's position is past; at 62 s feed 1's sights are:
  // D is gone, C is feed 0's alone.
  Feed(R"({"Icao":"00000C"},{"Icao":"00000A"},{"Icao":"00000B"})", seconds(40),
       0);
  sky_->Expire(seconds(62) - SkyTime(1));
  check({{0, {3, 0, 2}}, {1, {2, 1, 1}}});
  sky_->Expire(seconds(62));
  EXPECT_FALSE(Has("00000D"));
  EXPECT_TRUE(Has("00000C"));
  check({{0, {3, 0, 3}}, {1, {0, 0, 0}}});
  sky_->Counts(&counts);
  EXPECT_EQ(counts.aircraft, 3u);
  EXPECT_EQ(counts.positioned, 0u) << "A's and C's positions are past";
  EXPECT_EQ(counts.feeds.size(), 1u) << "feed 1 sees nothing";
  std::vector<SkyAircraft> snap;
  sky_->Snapshot(&snap);
  for (const SkyAircraft& e : snap) {
    ASSERT_EQ(e.feed_count(), 1u);
    EXPECT_EQ(e.feed(0).feed, 0);
    EXPECT_EQ(e.feed(0).seen, seconds(40));
  }

  // A feed id far from the others: the counts reach it.
  Feed(R"({"Icao":"00000A"})", seconds(63), 500);
  check({{0, {3, 0, 2}}, {500, {1, 0, 0}}, {7, {0, 0, 0}}});
}

TEST_F(SkyTest, PastEightFeedsTheLeastRecentSightGoes) {
  for (FeedId f = 0; f < 9; ++f) {
    Feed(R"({"Icao":"00000A"})", seconds(1 + f), f);
  }
  EXPECT_EQ(sky_->stats().feed_slots_reused, 1u);
  SkyCounts counts;
  sky_->Counts(&counts);
  EXPECT_EQ(counts.feeds[0].aircraft, 0u) << "feed 0 saw it first";
  for (FeedId f = 1; f < 9; ++f) EXPECT_EQ(counts.feeds[f].aircraft, 1u);

  // Feed 8 keeps the aircraft; the others' sights pass, and a sight past
  // the time-out is free for another feed, not counted as reused.
  Feed(R"({"Icao":"00000A"})", seconds(50), 8);
  Feed(R"({"Icao":"00000A"})", seconds(100), 8);
  Feed(R"({"Icao":"00000A"})", seconds(100), 20);
  EXPECT_EQ(sky_->stats().feed_slots_reused, 1u);
  sky_->Counts(&counts);
  for (FeedId f = 0; f < 8; ++f) EXPECT_EQ(counts.feeds[f].aircraft, 0u);
  EXPECT_EQ(counts.feeds[8].aircraft, 1u);
  EXPECT_EQ(counts.feeds[20].aircraft, 1u);
  EXPECT_EQ(counts.feeds[20].exclusive, 0u);
  EXPECT_EQ(Get("00000A").feed_count(), 2u) << "a snapshot of live sights";
}

TEST_F(SkyTest, TheTrailKeepsTheLastPositionsThatDiffer) {
  for (int i = 0; i < 11; ++i) {
    Feed(R"({"Icao":"00000A","Lat":)" + std::to_string(i) + "}", seconds(i));
    Feed(R"({"Icao":"00000A","Alt":5})", seconds(i) + SkyTime(1));
  }
  Feed(R"({"Icao":"00000A","Lat":10})", seconds(20));  // the same place
  Feed(R"({"Icao":"00000A","Long":-3.5})", seconds(21));
  const SkyAircraft e = Get("00000A");
  ASSERT_EQ(e.trail_size(), SkyAircraft::kTrailSize);
  // Lat 4 to 10 (Long 0), then Lat 10, Long -3.5.
  for (size_t i = 0; i + 1 < e.trail_size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.trail(i).Lat, static_cast<double>(i + 4));
    EXPECT_EQ(e.trail(i).Long, 0);
    EXPECT_EQ(e.trail(i).at, seconds(i + 4));
  }
  EXPECT_EQ(e.trail(7).Lat, 10);
  EXPECT_EQ(e.trail(7).Long, -3.5);
  EXPECT_EQ(e.trail(7).at, seconds(21));
  EXPECT_EQ(e.positioned, seconds(21));
  EXPECT_EQ(e.updated, seconds(21));
}

// Snapshots and counts from other threads while one updates: each sees
// whole entries, every key once (run under ThreadSanitizer too).
TEST_F(SkyTest, SnapshotsWhileAnotherThreadUpdates) {
  Make({.timeout = seconds(5), .max_aircraft = 500});
  std::atomic<bool> done{false};
  sync::Thread updater = testing::StartThread([&] {
    VRSMessage msg;
    msg.AcList.resize(20);
    for (int line = 0; line < 3000; ++line) {
      for (size_t i = 0; i < msg.AcList.size(); ++i) {
        VRSAircraft& a = msg.AcList[i];
        a.Icao = std::to_string(100000 + (line * 7 + i * 13) % 1000);
        a.Alt = line;
        a.Lat = static_cast<double>(line);
        a.set_fields = VRSAircraft::FieldSet::FromBits(
            (1u << VRSAircraft::kIcao) | (1u << VRSAircraft::kAlt) |
            (1u << VRSAircraft::kLat));
      }
      sky_->Update(msg, std::chrono::milliseconds(line * 10),
                   static_cast<FeedId>(line % 3));
    }
    done = true;
  });
  std::vector<SkyAircraft> snap;
  SkyCounts counts;
  int rounds = 0;
  while (!done || rounds < 10) {
    ++rounds;
    sky_->Snapshot(&snap);
    sky_->Counts(&counts);
    ASSERT_LE(snap.size(), 500u);
    std::set<uint32_t> keys;
    for (const SkyAircraft& e : snap) {
      ASSERT_TRUE(keys.insert(e.key).second) << "key " << e.key << " twice";
      // Each line sets Alt and Lat to its number together.
      ASSERT_EQ(static_cast<double>(e.aircraft.Alt), e.aircraft.Lat);
      ASSERT_GE(e.feed_count(), 1u);
    }
    size_t sightings = 0;
    for (const FeedCounts& c : counts.feeds) sightings += c.aircraft;
    ASSERT_GE(sightings, counts.aircraft);
  }
  updater.Join();
  EXPECT_EQ(sky_->stats().aircraft_updates, 3000u * 20);
}

}  // namespace
}  // namespace feedprobe::vrs
