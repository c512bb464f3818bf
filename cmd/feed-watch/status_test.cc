// The status page's data: the even sample of the marks, and the JSON of
// /api/feeds, hostile text included.
#include "cmd/feed-watch/status.h"

#include "feedprobe/vrs/decode.h"
#include "support/text/number.h"

#include <chrono>
#include <cmath>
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

// Starts from an empty string, so the result is exactly what AppendJSONString adds, quotes
// included.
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
  // The trace names the input, since a failed comparison shows only the two escaped strings.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(JSON(c.in), c.want);
  }
}

// Sets only the address and position; the other fields keep their defaults, so a mark made from it
// has a null altitude unless the test sets one.
VRSAircraft At(std::string icao, double lat, double lon) {
  return VRSAircraft{.Icao = std::move(icao), .Lat = lat, .Long = lon};
}

// Passes both clocks in rather than reading them, so a test can fix the wall time that is printed
// and the monotonic time that ages and rates are counted from.
void Deliver(FeedMetrics* f, std::vector<VRSAircraft> aircraft,
             WallClock::time_point wall, MonoClock::time_point mono) {
  auto msg = std::make_unique<VRSMessage>();
  msg->AcList = std::move(aircraft);
  f->Message(*msg, wall, mono);
}

TEST(SnapshotTest, SamplesMarksEvenlyUpToTheCap) {
  // Three feeds of 10, 0 and 25 positions; caps below, at and above 35.
  // Each feed also has an aircraft without a position and one off the
  // globe, which are not marks.
  std::vector<std::shared_ptr<FeedMetrics>> sources;
  const MonoClock::time_point now = MonoClock::now();
  // The feed of 0 still delivers a message with its two unusable aircraft, so an empty share in
  // the middle of the list is sampled as well.
  for (const int n : {10, 0, 25}) {
    sources.push_back(std::make_shared<FeedMetrics>("f" + std::to_string(n)));
    std::vector<VRSAircraft> aircraft = {At("NOPOS0", 0, 0),
                                         At("NORTH1", 91, 0)};
    // Latitudes run from 1 to 25 at most, so each of these is a valid position and none is at 0,
    // 0.
    for (int i = 0; i < n; ++i) aircraft.push_back(At("A", 1 + i, 1));
    Deliver(sources.back().get(), aircraft, WallClock::now(), now);
  }
  // A cap of 0 must give no marks at all, 34 must drop exactly one, and 1000 must not invent more
  // than the 35 there are.
  for (const size_t cap : {0, 1, 7, 34, 35, 1000}) {
    SCOPED_TRACE(cap);
    const StatusSnapshot s =
        TakeSnapshot(sources, WallClock::now(), now, {.max_marks = cap});
    // The count of positions does not depend on the cap; only the marks do.
    EXPECT_EQ(s.positions, 35u);
    EXPECT_EQ(s.marks, std::min<size_t>(cap, 35));
    ASSERT_EQ(s.feeds.size(), 3u);
    size_t sum = 0;
    for (const FeedSnapshot& f : s.feeds) sum += f.positions.size();
    // The shares of the feeds must add up to the reported total, so rounding one feed's share
    // cannot lose or add a mark. With a cap of 7 the last feed's share is 7 * 25 / 35 = 5, give or
    // take one.
    EXPECT_EQ(sum, s.marks);
    // Spread in proportion: the feed of 25 holds about 25/35 of them.
    EXPECT_NEAR(static_cast<double>(s.feeds[2].positions.size()),
                static_cast<double>(s.marks) * 25 / 35, 1.0);
  }
}

TEST(SnapshotTest, JSONOfAFeed) {
  // 1.5 s later is one whole second since the message's.
  const MonoClock::time_point mono =
      std::chrono::ceil<seconds>(MonoClock::now()) + milliseconds(200);
  // Watched for a minute: the rate is over the whole window.
  auto metrics = std::make_shared<FeedMetrics>("<b>home</b>", "[::1]:33005",
                                               mono - seconds(kRateSeconds));
  // 250 ms past a whole second, so the JSON shows fractions: the message is at 1700000000.25 and
  // the snapshot, 1.5 s later, at 1700000001.75.
  const WallClock::time_point wall{milliseconds(1700000000250)};
  VRSAircraft tisb = At("4CA2B1", 53.42136, -6.27);
  tisb.Call = "<img src=x onerror=alert(1)>";
  tisb.Alt = 3000;
  // Makes the last number of this mark 2, the index of "TIS-B" in the "sources" list; the other
  // mark has 0, "ADS-B".
  tisb.Tisb = true;
  // Both texts of this aircraft are too long: the address is 40 ASCII bytes and the call sign 60
  // bytes, so one is cut at the limit itself and the other just before it, at a whole character.
  VRSAircraft long_text = At(std::string(40, 'I'), -33.9, 151.2);
  // 20 characters of three bytes each: cut to the ten whole ones that fit.
  std::string planes;
  for (int i = 0; i < 20; ++i) planes += "\xE2\x9C\x88";  // U+2708
  long_text.Call = planes;
  // The aircraft without a position stands between the other two, and only those two are counted
  // and drawn.
  Deliver(metrics.get(), {tisb, At("NOPOS0", 0, 0), long_text}, wall, mono);
  // A feed that is down still lists its marks, as the expected JSON shows.
  metrics->Disconnected(true, "end of stream");
  // No sky is given here, so "aircraft", "aircraft_timeout" and the feed's own counts are 0 in the
  // expected JSON.
  const StatusSnapshot s =
      TakeSnapshot({&metrics, 1}, wall + milliseconds(1500),
                   mono + milliseconds(1500), {.max_marks = 5});
  std::string json;
  WriteStatusJSON(s, &json);
  std::string rate;
  // Builds the expected counts, one for each second, oldest first. The message came 0.2 s into a
  // second and the snapshot is 1.7 s after that second began, so one boundary lies between them
  // and the 1 stands second from last. Without the rounding up of mono, 1.5 s could cross two
  // boundaries.
  for (size_t i = 0; i < kRateSeconds; ++i) {
    rate += i == 0 ? "" : ",";
    rate += i == kRateSeconds - 2 ? "1" : "0";
  }
  // Disconnected() is given no time, so "since" cannot be known beforehand; it and the error text
  // are read back from the feed.
  const FeedSnapshot state = metrics->Snapshot(mono, false);
  const std::string last_error = state.last_error;
  std::string want_error;
  AppendJSONString(&want_error, last_error);
  std::string since;
  // The page gives "since" in whole milliseconds, so the value is rounded the same way before it
  // is written.
  feedprobe::text::AppendJSONFloat(&since,
                                   std::round(state.since_unix * 1e3) / 1e3);
  EXPECT_EQ(json,
            "{\"now\":1700000001.75,\"positions\":2,\"marks\":2,"
            "\"max_marks\":5,\"aircraft\":0,\"aircraft_timeout\":0,"
            "\"sources\":[\"ADS-B\",\"MLAT\",\"TIS-B\","
            "\"Satellite\"],\"feeds\":[\n"
            "{\"name\":\"\\u003cb\\u003ehome\\u003c/b\\u003e\","
            "\"addr\":\"[::1]:33005\",\"up\":false,\"state\":\"down\","
            "\"since\":" +
                since +
                ",\"passed_over\":0,\"reconnects\":0,\"exclusive\":0,"
                "\"last_message\":1700000000.25,\"last_message_age\":1.5,"
                "\"messages_per_second\":0.017,\"rate\":[" +
                rate +
                "],\"aircraft\":0,\"positioned\":0,"
                "\"last_error\":" +
                want_error +
                ",\"marks\":["
                "[\"4CA2B1\",\"\\u003cimg src=x onerror=alert(1)\\u003e\","
                "53.4214,-6.2700,3000,2],[\"" +
                std::string(kMaxMarkText, 'I') + "\",\"" +
                planes.substr(0, 30) + "\",-33.9000,151.2000,null,0]]}]}\n");
  // The expected JSON was built from last_error itself and would match whatever it held; this
  // checks its content.
  EXPECT_THAT(last_error, ::testing::HasSubstr("end of stream"));
}

// The limit is in bytes, and a character that would straddle it is dropped whole. "abc" and a
// two-byte character make 5 bytes; cutting at 4 would leave half of it, so 3 remain. Text that
// ends exactly at the limit stays as it is.
TEST(CutTextTest, CutsAtACharacterBoundary) {
  const struct {
    const char* name;
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"short enough", "RYR123", 32, "RYR123"},
      {"ASCII", std::string(40, 'I'), 32, std::string(32, 'I')},
      // U+2708 is three bytes: 32 bytes hold ten of them and two bytes.
      {"inside a three-byte character", "\xE2\x9C\x88\xE2\x9C\x88", 4,
       "\xE2\x9C\x88"},
      {"at a boundary", "ab\xC3\xBC", 4, "ab\xC3\xBC"},
      {"inside a two-byte character", "abc\xC3\xBC", 4, "abc"},
      {"inside a four-byte character", "a\xF0\x9F\x9B\xAB", 4, "a"},
      // No valid sequence to keep whole: cut where the count says.
      {"stray continuation bytes", "a\x80\x80\x80\x80\x80", 4, "a\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CutText changes its argument in place, so it works on a copy of the const case.
    std::string text = c.in;
    CutText(&text, c.max);
    EXPECT_EQ(text, c.want);
  }
}

// The tests below count on these times: they look just before and just after 60 s without an
// update.
std::unique_ptr<FleetSky> NewSky() {
  feedprobe::Result<std::unique_ptr<FleetSky>> sky =
      FleetSky::Start({.aircraft_timeout = seconds(60), .stale = seconds(30)});
  EXPECT_TRUE(sky.err.ok());
  return std::move(sky.value);
}

// Goes through the real decoder, so fields absent from the line are absent from the message. A
// failed ASSERT leaves only this function; the test then runs on without the message.
void Send(FeedMetrics* f, const std::string& line, MonoClock::time_point at) {
  auto msg = std::make_unique<VRSMessage>();
  ASSERT_TRUE(feedprobe::vrs::DecodeMessage(line, msg.get()).ok()) << line;
  f->Message(*msg, WallClock::now(), at);
}

// Feed a (up) and b (down after its line) over one sky, both a second ago
// and more.
struct TwoFeeds {
  // Declared before feeds so that it is destroyed after them: the feeds are joined to it by a
  // plain pointer.
  std::unique_ptr<FleetSky> sky = NewSky();
  std::vector<std::shared_ptr<FeedMetrics>> feeds = {
      std::make_shared<FeedMetrics>("a"), std::make_shared<FeedMetrics>("b")};
  MonoClock::time_point now = MonoClock::now();

  TwoFeeds() {
    for (const auto& f : feeds) {
      // Joined before the first message, so that the sky sees every line sent below.
      f->JoinSky(sky.get());
      f->Connected();
    }
    Send(feeds[0].get(),
         R"({"acList":[{"Icao":"4CA2B1","Call":"RYR123","Alt":35000,)"
         R"("Spd":451.5,"Lat":51.5,"Long":-0.12}]})",
         now - seconds(2));
    // This line omits the call sign, altitude and speed, which must survive from the first, and
    // adds a second position to the trail.
    Send(feeds[0].get(),
         R"({"acList":[{"Icao":"4CA2B1","Lat":51.6,"Long":-0.12},)"
         R"({"Icao":"~00AB12"}]})",
         now - seconds(1));
    // "00ab12" and a's "~00AB12" are different aircraft, and b sees 4CA2B1 without a position.
    Send(feeds[1].get(),
         R"({"acList":[{"Icao":"00ab12","Lat":1,"Long":2},)"
         R"({"Icao":"4CA2B1"}]})",
         now - seconds(1));
  }
};

TEST(SnapshotTest, FeedsCountTheirShareOfTheSkyAndNothingWhileDown) {
  TwoFeeds t;
  StatusSnapshot s =
      TakeSnapshot(t.feeds, WallClock::now(), t.now, {}, t.sky.get());
  // The feeds see two aircraft each, but 4CA2B1 is shared, so the sky holds 3 and not 4.
  EXPECT_EQ(s.aircraft, 3u);
  EXPECT_EQ(s.aircraft_timeout, 60);
  ASSERT_EQ(s.feeds.size(), 2u);
  // a: 4CA2B1 (with b), ~00AB12 (alone); b: 00ab12 (alone), 4CA2B1.
  EXPECT_EQ(s.feeds[0].aircraft, 2u);
  EXPECT_EQ(s.feeds[0].positioned, 1u);
  EXPECT_EQ(s.feeds[0].exclusive, 1u);
  EXPECT_EQ(s.feeds[1].aircraft, 2u);
  // Only 00ab12 counts: b never sent a position for 4CA2B1, and the one a sent is not credited to
  // b.
  EXPECT_EQ(s.feeds[1].positioned, 1u);
  EXPECT_EQ(s.feeds[1].exclusive, 1u);
  t.feeds[1]->Disconnected(true, "end of stream");
  s = TakeSnapshot(t.feeds, WallClock::now(), t.now, {}, t.sky.get());
  EXPECT_EQ(s.feeds[1].state, "down");
  EXPECT_EQ(s.feeds[1].aircraft, 0u);
  EXPECT_EQ(s.feeds[1].positioned, 0u);
  EXPECT_EQ(s.feeds[1].exclusive, 0u);
  // Losing b takes nothing from a, which still sees the shared aircraft.
  EXPECT_EQ(s.feeds[0].aircraft, 2u);
}

// Addresses sort by their bytes, so "~" comes after the digits.
TEST(AircraftJSONTest, EveryAircraftOfTheSkyByAddress) {
  TwoFeeds t;
  t.feeds[1]->Disconnected(true, "end of stream");
  const WallClock::time_point wall{milliseconds(1700000000250)};
  std::string json;
  // The wall time only fills "now"; the ages come from t.now, against the monotonic times the
  // lines were sent with.
  WriteAircraftJSON(*t.sky, t.feeds, wall, t.now, &json);
  EXPECT_EQ(json,
            "{\"now\":1700000000.25,\"aircraft_timeout\":60,\"total\":3,"
            "\"shown\":3,\"max_shown\":10000,\"aircraft\":[\n"
            // Only a feed that is down sees it: stale.
            "{\"icao\":\"00ab12\",\"callsign\":null,\"alt\":null,"
            "\"speed\":null,\"lat\":1.00000,\"long\":2.00000,\"age\":1,"
            "\"position_age\":1,\"stale\":true,\"feeds\":[\"b\"],"
            "\"trail\":[[1.00000,2.00000,1]]},\n"
            // What the first line set and the later ones left alone.
            "{\"icao\":\"4CA2B1\",\"callsign\":\"RYR123\",\"alt\":35000,"
            "\"speed\":451.5,\"lat\":51.60000,\"long\":-0.12000,"
            "\"age\":1,\"position_age\":1,\"stale\":false,"
            "\"feeds\":[\"a\",\"b\"],\"trail\":[[51.50000,-0.12000,2],"
            "[51.60000,-0.12000,1]]},\n"
            "{\"icao\":\"~00AB12\",\"callsign\":null,\"alt\":null,"
            "\"speed\":null,\"lat\":null,\"long\":null,\"age\":1,"
            "\"position_age\":null,\"stale\":false,\"feeds\":[\"a\"],"
            "\"trail\":[]}]}\n");

  // Capped: an even sample, still by address.
  json.clear();
  // The cap lowers "shown" but not "total".
  WriteAircraftJSON(*t.sky, t.feeds, wall, t.now, &json, 2);
  EXPECT_THAT(json, ::testing::HasSubstr("\"total\":3,\"shown\":2,"
                                         "\"max_shown\":2,"));
  EXPECT_EQ(json.find("\"00ab12\""), std::string::npos);
  EXPECT_LT(json.find("\"4CA2B1\""), json.find("\"~00AB12\""));

  // Past the time-out the sky is empty.
  json.clear();
  // The newest line came at now - 1 s, so it is 62 s old here, past the 60 s.
  WriteAircraftJSON(*t.sky, t.feeds, wall, t.now + seconds(61), &json);
  EXPECT_THAT(json, ::testing::HasSubstr("\"total\":0,\"shown\":0,"));
  EXPECT_THAT(json, ::testing::EndsWith("\"aircraft\":[]}\n"));
}

TEST(AircraftJSONTest, APositionPastTheTimeOutIsNeitherDrawnNorCounted) {
  TwoFeeds t;
  // Updated within the time-out, its last position (at now - 1 s) not.
  Send(t.feeds[0].get(), R"({"acList":[{"Icao":"4CA2B1","Alt":36000}]})",
       t.now + seconds(30));
  // The last position is 60.5 s old here and the altitude 29.5 s. Call sign and speed stay, though
  // older still, because the aircraft itself was updated in time.
  const MonoClock::time_point later = t.now + milliseconds(59500);
  std::string json;
  WriteAircraftJSON(*t.sky, t.feeds, WallClock::time_point{}, later, &json);
  EXPECT_THAT(json, ::testing::HasSubstr(
                        "{\"icao\":\"4CA2B1\",\"callsign\":\"RYR123\","
                        "\"alt\":36000,\"speed\":451.5,\"lat\":null,"
                        "\"long\":null,\"age\":29.5,\"position_age\":null,"));
  // b's sighting of the aircraft is also 60.5 s old, so b is no longer listed.
  EXPECT_THAT(json, ::testing::HasSubstr("\"feeds\":[\"a\"],\"trail\":[]}"));
  const StatusSnapshot s =
      TakeSnapshot(t.feeds, WallClock::now(), later, {}, t.sky.get());
  // ~00AB12 was last seen 60.5 s ago and has gone, which leaves a with 4CA2B1 alone.
  EXPECT_EQ(s.feeds[0].aircraft, 1u);
  EXPECT_EQ(s.feeds[0].positioned, 0u);
}

}  // namespace
}  // namespace feed_watch
