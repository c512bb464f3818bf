// The status page's data: the even sample of the marks, and the JSON of
// /api/feeds, hostile text included.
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

void Deliver(FeedMetrics* f, std::vector<VRSAircraft> aircraft,
             WallClock::time_point wall, MonoClock::time_point mono) {
  auto msg = std::make_unique<VRSMessage>();
  msg->AcList = std::move(aircraft);
  f->Message(&msg, wall, mono);
}

TEST(SnapshotTest, SamplesMarksEvenlyUpToTheCap) {
  // Three feeds of 10, 0 and 25 positions; caps below, at and above 35.
  // Each feed also has an aircraft without a position and one off the
  // globe, which are not marks.
  std::vector<std::shared_ptr<FeedMetrics>> sources;
  const MonoClock::time_point now = MonoClock::now();
  for (const int n : {10, 0, 25}) {
    sources.push_back(std::make_shared<FeedMetrics>("f" + std::to_string(n)));
    std::vector<VRSAircraft> aircraft = {At("NOPOS0", 0, 0),
                                         At("NORTH1", 91, 0)};
    for (int i = 0; i < n; ++i) aircraft.push_back(At("A", 1 + i, 1));
    Deliver(sources.back().get(), aircraft, WallClock::now(), now);
  }
  for (const size_t cap : {0, 1, 7, 34, 35, 1000}) {
    SCOPED_TRACE(cap);
    const StatusSnapshot s =
        TakeSnapshot(sources, WallClock::now(), now, {.max_marks = cap});
    EXPECT_EQ(s.positions, 35u);
    EXPECT_EQ(s.marks, std::min<size_t>(cap, 35));
    ASSERT_EQ(s.feeds.size(), 3u);
    size_t sum = 0;
    for (const FeedSnapshot& f : s.feeds) sum += f.positions.size();
    EXPECT_EQ(sum, s.marks);
    // Spread in proportion: the feed of 25 holds about 25/35 of them.
    EXPECT_NEAR(static_cast<double>(s.feeds[2].positions.size()),
                static_cast<double>(s.marks) * 25 / 35, 1.0);
    EXPECT_EQ(s.feeds[0].aircraft, 12u);
    EXPECT_EQ(s.feeds[2].positioned, 26u);  // as the gauge counts them
  }
}

TEST(SnapshotTest, JSONOfAFeed) {
  auto metrics = std::make_shared<FeedMetrics>("<b>home</b>", "[::1]:33005");
  // 1.5 s later is one whole second since the message's.
  const MonoClock::time_point mono =
      std::chrono::ceil<seconds>(MonoClock::now()) + milliseconds(200);
  const WallClock::time_point wall{milliseconds(1700000000250)};
  VRSAircraft tisb = At("4CA2B1", 53.42136, -6.27);
  tisb.Call = "<img src=x onerror=alert(1)>";
  tisb.Alt = 3000;
  tisb.Tisb = true;
  VRSAircraft long_text = At(std::string(40, 'I'), -33.9, 151.2);
  long_text.Call = std::string(40, 'C');
  Deliver(metrics.get(), {tisb, At("NOPOS0", 0, 0), long_text}, wall, mono);
  metrics->Disconnected(true, "end of stream");
  const StatusSnapshot s =
      TakeSnapshot({&metrics, 1}, wall + milliseconds(1500),
                   mono + milliseconds(1500), {.max_marks = 5});
  std::string json;
  WriteStatusJSON(s, &json);
  std::string rate;
  for (size_t i = 0; i < kRateSeconds; ++i) {
    rate += i == 0 ? "" : ",";
    rate += i == kRateSeconds - 2 ? "1" : "0";
  }
  const std::string last_error = metrics->Snapshot(mono, false).last_error;
  std::string want_error;
  AppendJSONString(&want_error, last_error);
  EXPECT_EQ(json,
            "{\"now\":1700000001.75,\"positions\":2,\"marks\":2,"
            "\"max_marks\":5,\"sources\":[\"ADS-B\",\"MLAT\",\"TIS-B\","
            "\"Satellite\"],\"feeds\":[\n"
            "{\"name\":\"\\u003cb\\u003ehome\\u003c/b\\u003e\","
            "\"addr\":\"[::1]:33005\",\"up\":false,"
            "\"last_message\":1700000000.25,\"last_message_age\":1.5,"
            "\"messages_per_second\":0.017,\"rate\":[" +
                rate +
                "],\"aircraft\":3,\"positioned\":2,"
                "\"last_error\":" +
                want_error +
                ",\"marks\":["
                "[\"4CA2B1\",\"\\u003cimg src=x onerror=alert(1)\\u003e\","
                "53.4214,-6.2700,3000,2],[\"" +
                std::string(kMaxMarkText, 'I') + "\",\"" +
                std::string(kMaxMarkText, 'C') +
                "\",-33.9000,151.2000,null,0]]}]}\n");
  EXPECT_THAT(last_error, ::testing::HasSubstr("end of stream"));
}

}  // namespace
}  // namespace feed_watch
