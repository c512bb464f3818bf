// Runs the built feed-watch against scripted feeds and reads what it makes
// of their aircraft: counts of the fleet's sky within the aircraft
// time-out (overlapping feeds, feeds of changes, expiry, a feed gone
// down), /api/aircraft, lines over the cap, and feeds that fall silent.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/exposition_check.h"
#include "cmd/feed-watch/watch_testing.h"
#include "support/testing/server.h"

namespace feed_watch {
namespace {

using testing::Occurrences;

using feedprobe::testing::TestServer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Eventually;
using ::testing::HasSubstr;
using testing::HttpGet;
using ::testing::IsEmpty;
using testing::Served;
using testing::StartWatch;
using testing::Subprocess;

// The longest any single wait may last, not a pause: a condition polled with it ends its wait once
// it holds.
constexpr milliseconds kWait = seconds(15);

// feed-watch watching scripted servers named a, b, ..., each connected.
struct Scripted {
  // Index i here is the feed named 'a' + i on the page. Members are destroyed in reverse order, so
  // watch goes before the servers it is connected to.
  std::vector<std::unique_ptr<TestServer>> servers;
  std::unique_ptr<Served> watch;

  // Servers start first because their ports go into the -feed arguments. The first failure returns
  // false and leaves what was already started to the members' destructors. The short backoff keeps
  // reconnects quick, and more is appended after these defaults.
  bool Start(size_t feeds, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-backoff-min", "20ms", "-backoff-max",
                                     "100ms"};
    for (size_t i = 0; i < feeds; ++i) {
      servers.push_back(TestServer::Start());
      if (servers.back() == nullptr) return false;
      args.push_back("-feed");
      args.push_back(std::string(1, static_cast<char>('a' + i)) +
                     "=127.0.0.1:" + std::to_string(servers.back()->port()));
    }
    args.insert(args.end(), more.begin(), more.end());
    watch = StartWatch(args);
    if (!watch->ok()) return false;
    // Each connection is taken here so that a test can call Send right after Start.
    for (auto& s : servers) {
      if (!s->Accept(kWait)) return false;
    }
    return true;
  }
  // The series of the page, which must be valid.
  std::map<std::string, double> Page() {
    const ExpositionCheck page =
        CheckExposition(HttpGet(watch->port(), "/metrics").body);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. Pages fetched while polling pass through this check too, so one malformed page fails
    // the test even if later ones are well formed.
    EXPECT_THAT(page.problems, IsEmpty());
    return page.samples;
  }
  // A series that is absent gives -1, so a wait for 0 is not met by a series missing from the
  // page. Each call fetches a new page; values that must agree with each other are taken from one
  // Page() instead.
  double At(const std::string& series) {
    const std::map<std::string, double> page = Page();
    const auto it = page.find(series);
    return it == page.end() ? -1 : it->second;
  }
};

TEST(FeedWatchSkyTest, OverlappingFeedsCountDistinctAndExclusiveAircraft) {
  Scripted s;
  ASSERT_TRUE(s.Start(2));
  // The newline that ends the message is a separate ordinary literal, because inside R"(...)" a \n
  // would stay a backslash and an n. The adjacent literals join into one line.
  s.servers[0]->Send(
      R"({"acList":[{"Icao":"AAAAA1","Lat":1,"Long":1},{"Icao":"AAAAA2"},)"
      R"({"Icao":"CCCCC1","Lat":2,"Long":2}]})"
      "\n");
  s.servers[1]->Send(
      R"({"acList":[{"Icao":"cccCC1","Lat":2,"Long":2,"Mlat":true},)"
      R"({"Icao":"BBBBB1"},{"Icao":"~AAAAA1"}]})"
      "\n");
  // The two feeds arrive over separate connections in no fixed order, so both must be counted
  // before the page is judged.
  ASSERT_TRUE(Eventually(
      [&] {
        return s.At("feed_messages_total{feed=\"a\"}") == 1 &&
               s.At("feed_messages_total{feed=\"b\"}") == 1;
      },
      kWait));
  const std::map<std::string, double> page = s.Page();
  // Each feed names 3 aircraft and CCCCC1 is in both: 3 + 3 - 1 = 5 in all, and 3 - 1 = 2
  // exclusive to each. AAAAA2, BBBBB1 and ~AAAAA1 have no position, which leaves 2 positioned for
  // a and 1 for b.
  const struct {
    std::string series;
    double want;
  } rows[] = {
      // "~AAAAA1" is another aircraft than "AAAAA1"; "cccCC1" is CCCCC1.
      {"feed_watch_aircraft", 5},
      {"feed_aircraft{feed=\"a\"}", 3},
      {"feed_aircraft{feed=\"b\"}", 3},
      {"feed_aircraft_exclusive{feed=\"a\"}", 2},
      {"feed_aircraft_exclusive{feed=\"b\"}", 2},
      {"feed_aircraft_positioned{feed=\"a\"}", 2},
      {"feed_aircraft_positioned{feed=\"b\"}", 1},
      {"feed_aircraft_by_source{feed=\"a\",source=\"ADS-B\"}", 2},
      {"feed_aircraft_by_source{feed=\"b\",source=\"MLAT\"}", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.series);
    const auto it = page.find(row.series);
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(it, page.end());
    EXPECT_EQ(it->second, row.want);
  }
  EXPECT_EQ(s.watch->Stop(), 0);
}

TEST(FeedWatchSkyTest, FeedOfChangesHoldsItsAircraftSteady) {
  Scripted s;
  ASSERT_TRUE(s.Start(1));
  s.servers[0]->Send(
      R"({"acList":[{"Icao":"400001","Lat":51,"Long":0,"Alt":3000},)"
      R"({"Icao":"400002","Lat":52,"Long":1},{"Icao":"400003"}]})"
      "\n");
  // No change carries a position, and none names more than one aircraft. The counts below
  // therefore hold only if leaving an aircraft or a field out does not remove it.
  const std::vector<std::string> changes = {
      R"({"acList":[{"Icao":"400001","Alt":3100}]})",
      R"({"acList":[{"Icao":"400002","Spd":200}]})",
      R"({"acList":[]})",
      R"({"acList":[{"Icao":"400003","Call":"RYR1"}]})",
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i]);
    s.servers[0]->Send(changes[i] + "\n");
    ASSERT_TRUE(Eventually(
        [&] {
          // The full message and changes 0 to i make i + 2, so the first pass waits for 2. The
          // empty acList counts as a message as well.
          return s.At("feed_messages_total{feed=\"a\"}") ==
                 static_cast<double>(i + 2);
        },
        kWait));
    const std::map<std::string, double> page = s.Page();
    EXPECT_EQ(page.at("feed_aircraft{feed=\"a\"}"), 3);
    EXPECT_EQ(page.at("feed_aircraft_positioned{feed=\"a\"}"), 2);
    EXPECT_EQ(page.at("feed_watch_aircraft"), 3);
  }
  // The map keeps the aircraft whose last lines left out their position.
  const testing::HttpReply r = HttpGet(s.watch->port(), "/api/aircraft");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.head, HasSubstr("Content-Type: application/json"));
  EXPECT_THAT(r.head, HasSubstr("Content-Security-Policy: "));
  EXPECT_THAT(r.body, HasSubstr("\"total\":3,\"shown\":3,"));
  // One entry merged from two messages: the altitude 3100 from the first change replaced 3000,
  // while the position is still that of the opening message. The speed of 200 went to 400002, so
  // it is null here.
  EXPECT_THAT(r.body, HasSubstr("{\"icao\":\"400001\",\"callsign\":null,"
                                "\"alt\":3100,\"speed\":null,"
                                "\"lat\":51.00000,\"long\":0.00000,"));
  EXPECT_THAT(r.body, HasSubstr("\"callsign\":\"RYR1\""));
  EXPECT_EQ(s.watch->Stop(), 0);
}

TEST(FeedWatchSkyTest, AircraftExpireAfterTheTimeOutAndDownFeedsCountNone) {
  Scripted s;
  ASSERT_TRUE(s.Start(2, {"-aircraft-timeout", "500ms"}));
  const std::string line = R"({"acList":[{"Icao":"400001","Lat":51,"Long":0}]})"
                           "\n";
  s.servers[0]->Send(line);
  s.servers[1]->Send(line);
  ASSERT_TRUE(Eventually(
      [&] {
        return s.At("feed_aircraft{feed=\"a\"}") == 1 &&
               s.At("feed_aircraft{feed=\"b\"}") == 1;
      },
      kWait));
  // b goes down and stays down: its count is 0 at once, while a still
  // counts the aircraft.
  s.servers[1]->StopListening();
  // Close comes after StopListening: with the port still open, feed-watch could reconnect within
  // its 100ms backoff and feed_up would return to 1.
  s.servers[1]->Close();
  ASSERT_TRUE(
      Eventually([&] { return s.At("feed_up{feed=\"b\"}") == 0; }, kWait));
  std::map<std::string, double> page = s.Page();
  EXPECT_EQ(page.at("feed_aircraft{feed=\"b\"}"), 0);
  EXPECT_EQ(page.at("feed_aircraft_positioned{feed=\"b\"}"), 0);
  EXPECT_EQ(page.at("feed_aircraft_exclusive{feed=\"b\"}"), 0);
  EXPECT_EQ(page.at("feed_aircraft_by_source{feed=\"b\",source=\"ADS-B\"}"), 0);
  // Silent past the time-out, a's aircraft goes too.
  ASSERT_TRUE(
      Eventually([&] { return s.At("feed_watch_aircraft") == 0; }, kWait));
  page = s.Page();
  // The connection is still open; only the aircraft aged out, and their series stay on the page at
  // 0.
  EXPECT_EQ(page.at("feed_up{feed=\"a\"}"), 1);
  EXPECT_EQ(page.at("feed_aircraft{feed=\"a\"}"), 0);
  EXPECT_EQ(page.at("feed_aircraft_by_source{feed=\"a\",source=\"ADS-B\"}"), 0);
  // A new line brings it back.
  s.servers[0]->Send(line);
  EXPECT_TRUE(Eventually([&] { return s.At("feed_aircraft{feed=\"a\"}") == 1; },
                         kWait));
  EXPECT_EQ(s.watch->Stop(), 0);
}

TEST(FeedWatchSkyTest, LineOverTheCapCountsWhenItPassesIt) {
  Scripted s;
  ASSERT_TRUE(s.Start(1));
  // 70 MiB without a newline: past the 64 MiB cap, so its fate is known.
  s.servers[0]->Send(std::string(size_t{70} << 20, 'x'));
  ASSERT_TRUE(Eventually(
      [&] {
        // All 73400320 bytes have been read once this holds. A double represents that number
        // exactly, so comparing with == is sound.
        return s.At("feed_bytes_total{feed=\"a\"}") ==
               static_cast<double>(size_t{70} << 20);
      },
      kWait));
  std::map<std::string, double> page = s.Page();
  EXPECT_EQ(page.at("feed_lines_total{feed=\"a\"}"), 1);
  EXPECT_EQ(
      page.at("feed_lines_skipped_total{feed=\"a\",reason=\"oversized\"}"), 1);
  // Its newline at last, then a message: the line is not counted twice.
  s.servers[0]->Send("xx\n{\"acList\":[]}\n");
  ASSERT_TRUE(Eventually(
      [&] { return s.At("feed_messages_total{feed=\"a\"}") == 1; }, kWait));
  page = s.Page();
  // The oversized line and the message make 2. Had the "xx" tail been taken for a line of its own,
  // this would be 3.
  EXPECT_EQ(page.at("feed_lines_total{feed=\"a\"}"), 2);
  EXPECT_EQ(
      page.at("feed_lines_skipped_total{feed=\"a\",reason=\"oversized\"}"), 1);
  EXPECT_EQ(s.watch->Stop(), 0);
}

TEST(FeedWatchSkyTest, SilentFeedIsStaleAndLoggedOnceEachWay) {
  Scripted s;
  ASSERT_TRUE(s.Start(1, {"-stale", "1s"}));
  // Reads the first state in the body, which is enough with one feed. The searched text is 9
  // characters long, so with at = 20 the value starts at 29, and for "stale" the closing quote at
  // 34 gives a length of 34 - 20 - 9 = 5. If nothing is found the empty string matches neither
  // state and polling goes on.
  const auto state = [&] {
    const std::string body = HttpGet(s.watch->port(), "/api/feeds").body;
    const size_t at = body.find("\"state\":\"");
    return at == std::string::npos
               ? std::string()
               : body.substr(at + 9, body.find('"', at + 9) - at - 9);
  };
  s.servers[0]->Send("{\"acList\":[]}\n");
  ASSERT_TRUE(Eventually([&] { return state() == "stale"; }, kWait));
  s.servers[0]->Send("{\"acList\":[]}\n");
  ASSERT_TRUE(Eventually([&] { return state() == "up"; }, kWait));
  ASSERT_TRUE(Eventually([&] { return state() == "stale"; }, kWait));
  // The keeper looks a few times per stale age: give it one more look.
  s.watch->proc().CollectFor(milliseconds(500));
  EXPECT_EQ(s.watch->Stop(), 0);
  const std::string& log = s.watch->proc().err();
  // Two silences give two stale lines, but only the second message ended a stale spell, hence one
  // "messages again". A line repeated at each look would raise these counts.
  EXPECT_EQ(Occurrences(log, "feed a: stale: no message within 1s\n"), 2u)
      << log;
  EXPECT_EQ(Occurrences(log, "feed a: messages again after "), 1u) << log;
}

TEST(FeedWatchSkyTest, AircraftTimeOutMustBePositive) {
  // Started directly, since this process is expected to exit with 2 instead of listening. "0s"
  // parses as a duration, so it is the value that is refused.
  std::unique_ptr<Subprocess> p =
      Subprocess::Start({FP_BIN_DIR "/feed-watch", "-feed", "127.0.0.1:1",
                         "-aircraft-timeout", "0s"});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Wait(seconds(10)).code, 2);
  EXPECT_THAT(p->err(),
              ::testing::StartsWith("invalid value \"0s\" for flag "
                                    "-aircraft-timeout: want a positive "
                                    "duration\n"));
}

}  // namespace
}  // namespace feed_watch
